// The ID3v1/ID3v1.1 block in the last 128 bytes of the file, kept in the tag
// object's frame list as a frame with the id "TAG".
#pragma once
#include "id3/BaseFrame.h"

class TID3v1Tag : public TBaseFrame {
public:
    TID3v1Tag();
    std::string Artist;
    std::string Title;
    std::string Album;
    std::string Year;
    std::string Comment;
    uint8_t Genre = 0;
    uint8_t Track = 0;
    int32_t Version11 = 1;

    uint32_t GetDataSize(uint16_t) override { return 128; }
    uint32_t GetHeaderSize(uint16_t) override { return 0; }
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4&) { return false; }
    bool Assign(TBaseFrame* source) override;

    void SetTitle(const std::string& text);
    void SetArtist(const std::string& text);
    void SetAlbum(const std::string& text);
    void SetYear(const std::string& text);
    void SetComment(const std::string& text);
    void SetGenre(uint8_t genre);
    void SetTrack(uint8_t track);
    void SetVersion11(int32_t value);
    // Cuts a trailing "TAG" block off the stream; true also when there was none.
    bool RemoveFromStream(TStream& stream);
};
