// The ID3v1/ID3v1.1 block in the last 128 bytes of the file, kept in the tag
// object's frame list as a frame with the id "TAG".
#pragma once
#include <string>
#include <string_view>

#include "id3/BaseFrame.h"

// ID3v1 texts are ISO-8859-1 on the wire, as every other reader reads them, in
// every locale: one byte is one character U+0000..U+00FF. The tag's text fields hold
// those bytes; what the user sees and types crosses over only through these.
enum class TV1Field { Title, Artist, Album, Year, Comment, Track };

// The characters a field's bytes stand for.
std::u16string V1FieldText(std::string_view bytes);
// The bytes of a text; false, and `bytes` untouched, when a character lies outside
// ISO-8859-1 (no '?' and no UTF-8 stand in for it).
bool TryV1FieldBytes(std::u16string_view text, std::string& bytes);
// For what the user gave a field, the refusals below show a message naming the
// field and raise EMortelSaveException, so that a save stops before it writes
// anything. A text: refused for a character outside ISO-8859-1, and a year text
// for more than four characters (the cut would store another year).
std::string V1FieldBytes(std::u16string_view text, TV1Field field);
// The year text of a year number; 0 and below give no year, above 9999 is refused.
std::string V1YearBytes(int64_t year);
// The track byte; outside 0..255 is refused instead of wrapping into the byte.
uint8_t V1TrackByte(int64_t track);

// Where the ID3v2 area at the start of the stream ends: after its header and the
// size the header gives, and after a 2.4 footer that is really there; 0 when the
// stream does not begin with "ID3". An ID3v1 block exists only from there on (the
// last 128 bytes of a file that is only a tag belong to the tag).
int64_t ID3v2AreaEnd(TStream& stream);

class TID3v1Tag : public TBaseFrame {
public:
    TID3v1Tag();
    // The texts as their ISO-8859-1 bytes; the save cuts them to their field's size.
    std::string Artist;
    std::string Title;
    std::string Album;
    std::string Year;
    std::string Comment;
    uint8_t Genre = 0;
    uint8_t Track = 0;
    int32_t Version11 = 1;

    uint32_t GetDataSize(uint16_t) override { return 128; }
    uint32_t GetHeaderSize(uint16_t) const override { return 0; }
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    // Writes over a trailing "TAG" block after the ID3v2 area, or appends the block.
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4&) { return false; }
    // Whether the last bytes of a file (count of them, at most 128) hold a block: the
    // load makes no tag object for a song that has none.
    static bool HoldsBlock(const uint8_t* tail, int64_t count) {
        return count == 128 && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G';
    }
    bool Assign(TBaseFrame* source) override;

    void SetTitle(const std::string& text);
    void SetArtist(const std::string& text);
    void SetAlbum(const std::string& text);
    void SetYear(const std::string& text);
    void SetComment(const std::string& text);
    void SetGenre(uint8_t genre);
    void SetTrack(uint8_t track);
    void SetVersion11(int32_t value);
    // Cuts a trailing "TAG" block after the ID3v2 area off the stream; true also when
    // there was none.
    bool RemoveFromStream(TStream& stream);
};
