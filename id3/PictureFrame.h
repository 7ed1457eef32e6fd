// The attached picture frame: "APIC" in 2.3/2.4 tags and "PIC" (held as "APIC")
// in 2.2 tags. The picture is either embedded (its bytes are in the frame) or
// linked (the frame holds a URL).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "id3/EncodingFrame.h"
#include "id3/EnhancedStreams.h"
#include "id3/ID3v2APICTypes.h"

class TAPICFrame : public TEncodingFrame {
public:
    TAPICFrame();

    // 8-bit text in the system code page; stored in lower case when set through
    // SetMIMEType, as read when loaded. Empty for a linked picture.
    std::string MIMEType;
    TAPICPictureType PictureType = ptOther;
    // Written in the frame's Encoding.
    std::u16string Description;
    // The picture bytes once read; empty for a linked picture. A large picture of a
    // loaded file stays in the file until GetPicture, a save or a copy asks for it
    // (PictureDeferred); FetchPicture reads it in.
    TMemoryStream PictureData;
    TAPICDataPosition DataPosition = dpInternal;
    // 8-bit text in the system code page: the URL of a linked picture.
    std::string LinkURL;

    void SetMIMEType(const std::string& text);
    void SetPictureType(TAPICPictureType type);
    void SetDescription(const std::u16string& text);
    // Moving to dpExternal drops the picture bytes and the MIME type.
    void SetDataPosition(TAPICDataPosition position);
    void SetLinkURL(const std::string& url);
    // Replaces the picture bytes with all bytes of the source (from its start).
    void SetPicture(TStream& source);
    // A copy of the picture bytes; the caller owns it. Reads a picture left in the
    // file first (see FetchPicture).
    std::unique_ptr<TMemoryStream> GetPicture();
    // True while the picture bytes are still only in the file.
    bool PictureDeferred() const { return DeferredPicture.IsSet(); }
    // The picture's bytes while they are still in the file (unset otherwise).
    const TDeferredBytes& DeferredPictureBytes() const { return DeferredPicture; }
    // Reads a picture left in the file into PictureData: opens the file with a shared
    // lock, or reads through the given handle (a save's, under its exclusive lock).
    // Raises EMortelLoadException when the file is no longer the one loaded, and
    // the stream's errors when it cannot be opened or read; the picture then stays
    // in the file.
    void FetchPicture();
    void FetchPicture(THandleStream& file);
    std::string GetPictureTypeName() const;
    // Takes the picture and its MIME type from a picture file of a recognised
    // format; false (and nothing changed) when there is no such file or its
    // format is not recognised.
    bool LoadPictureFromFile(const std::string& path);
    // 0 none recognised, 1 BMP, 2 JPEG, 3 GIF, 4 TIFF, 5 PNG. A file with fewer
    // than 20 bytes shows box 8 and raises.
    uint8_t TryIdentifyPicture(const std::string& path);

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    // SaveToStream for a save that holds the file open: a picture still in the file
    // goes from the file to the stream through that handle and stays where it is.
    bool SaveToStreamFrom(TStream& stream, uint16_t version, THandleStream& file);
    // A picture still in the file lies now at bytes (a save wrote it there).
    void PictureNowAt(TDeferredBytes bytes);
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The body up to the picture bytes or the link.
    void SaveFieldsBeforePicture(TStream& stream, uint16_t version);

    TDeferredBytes DeferredPicture;
};

// The format recognition on the first 20 bytes of a picture file of the given
// size: 0 none, 1 BMP, 2 JPEG, 3 GIF, 4 TIFF, 5 PNG.
uint8_t IdentifyPictureBytes(const uint8_t b[20], uint32_t fileSize);
