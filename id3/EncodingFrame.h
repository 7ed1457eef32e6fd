// Text encodings on the wire, encoded strings and the base of every frame whose
// body starts with an encoding byte.
#pragma once
#include <string>

#include "id3/BaseFrame.h"

TTextEncoding ByteToEncoding(uint8_t b);
uint8_t EncodingToByte(TTextEncoding e);
int32_t EncodingCharSize(TTextEncoding e);
// Bytes WriteEncodedString writes for the text (mark and terminator included).
int32_t EncodedSize(const std::u16string& text, TTextEncoding e);
// Reads one string at the stream's position within a budget of maxBytes; returns
// the bytes consumed. byteOrder is reset to little-endian and set by a mark.
int32_t ReadEncodedString(TStream& stream, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder);
void WriteEncodedString(TStream& stream, const std::u16string& text, TTextEncoding e, TUTF16Type byteOrder);
void WriteTerminator(TStream& stream, TTextEncoding e);

// ISO-8859-1 <-> UTF-16 for the 8-bit strings of frames (byte n is U+00nn;
// characters above U+00FF become '?').
std::u16string Latin1ToUtf16(const std::string& s);
std::string Utf16ToLatin1(const std::u16string& s);
// Reads/writes an ISO-8859-1 string of a frame body (URLs, owners, MIME types).
int32_t ReadLatin1String(TStream& stream, int32_t maxBytes, std::string& text);
void WriteLatin1String(TStream& stream, const std::string& text);

class TEncodingFrame : public TBaseFrame {
public:
    TEncodingFrame();
    TTextEncoding Encoding = teUTF16_BOM;
    TUTF16Type ByteOrder = utf16BigEndian;

    // 1 (the encoding byte); box 5 and EMortelTextEncodingInvalid for teUnknown.
    uint32_t GetDataSize(uint16_t version) override;
    // The teUnknown check and AdjustEncoding; writes nothing.
    bool SaveToStream(TStream& stream, uint16_t version) override;
    // Below 2.4, UTF-16BE and UTF-8 become UTF-16 with a byte-order mark.
    virtual void AdjustEncoding(uint16_t version);

protected:
    void CheckEncoding();
    // Reads the encoding byte (sets Encoding); returns false for an empty body.
    bool ReadEncodingByte(TStream& stream);
    // Reads a string with the frame's byte order and the budget left in the body.
    int32_t ReadString(TStream& stream, int32_t budget, std::u16string& text);
    void WriteString(TStream& stream, const std::u16string& text);
};
