#include "id3/ID3v1Tag.h"

#include <algorithm>
#include <cstring>

#include "id3/CommentFrames.h"
#include "id3/ID3GenreData.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"

namespace {
// Reads the last 128 bytes; false when the stream is shorter or the read comes up short.
bool ReadLastBlock(TStream& stream, uint8_t block[128]) {
    int64_t pos = stream.Position();
    bool ok = false;
    int64_t size = stream.Size();
    if (size >= 128) {
        stream.Seek(size - 128, SeekOrigin::Begin);
        ok = stream.Read(block, 128) == 128;
    }
    stream.Seek(pos, SeekOrigin::Begin);
    return ok;
}

bool IsTag(const uint8_t block[128]) { return block[0] == 'T' && block[1] == 'A' && block[2] == 'G'; }

std::string Trim(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string Field(const uint8_t* p, size_t len) {
    size_t n = 0;
    while (n < len && p[n] != 0) ++n;
    return Trim(std::string(reinterpret_cast<const char*>(p), n));
}

void Put(uint8_t* block, size_t offset, const std::string& text, size_t len) {
    std::memcpy(block + offset, text.data(), std::min(len, text.size()));
}

template <typename T>
void SetIfChanged(T& field, const T& value, bool& modified) {
    if (field == value) return;
    field = value;
    modified = true;
}
}  // namespace

TID3v1Tag::TID3v1Tag() {
    FrameID = {'T', 'A', 'G', 0};
    FrameDescription = "ID3v1 Tag";
    ShortDescription = "ID3v1 Tag";
    ValidVersions = vvAll;
}

bool TID3v1Tag::LoadFromStream(TStream& stream, uint16_t) {
    uint8_t block[128];
    bool found = ReadLastBlock(stream, block) && IsTag(block);
    if (found) {
        Title = Field(block + 3, 30);
        Artist = Field(block + 33, 30);
        Album = Field(block + 63, 30);
        Year = Field(block + 93, 4);
        Comment = Field(block + 97, 30);
        Genre = block[127];
        if (block[125] == 0 && block[126] != 0) {
            Comment = Trim(Comment.substr(0, 28));
            Track = block[126];
            Version11 = 1;
        } else {
            Track = 0;
            Version11 = 0;
        }
        Loaded = true;
    }
    Modified = false;
    return found;
}

bool TID3v1Tag::SaveToStream(TStream& stream, uint16_t) {
    int64_t pos = stream.Position();
    uint8_t old[128];
    int64_t size = stream.Size();
    bool over = ReadLastBlock(stream, old) && IsTag(old);
    uint8_t block[128] = {};
    block[0] = 'T';
    block[1] = 'A';
    block[2] = 'G';
    Put(block, 3, Title, 30);
    Put(block, 33, Artist, 30);
    Put(block, 63, Album, 30);
    Put(block, 93, Year, 4);
    Put(block, 97, Comment, 30);
    block[127] = Genre;
    if (Version11 == 1) {
        block[125] = 0;
        block[126] = Track;
    }
    stream.Seek(over ? size - 128 : size, SeekOrigin::Begin);
    bool ok = stream.Write(block, 128) == 128;
    Modified = false;
    stream.Seek(pos, SeekOrigin::Begin);
    return ok;
}

bool TID3v1Tag::RemoveFromStream(TStream& stream) {
    int64_t pos = stream.Position();
    uint8_t block[128];
    if (ReadLastBlock(stream, block) && IsTag(block)) {
        int64_t newSize = stream.Size() - 128;
        stream.SetSize(newSize);
        if (pos > newSize) pos = newSize;
    }
    stream.Seek(pos, SeekOrigin::Begin);
    return true;
}

namespace {
std::u16string TrimBlanks(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.substr(b, e - b);
}
}  // namespace

bool TID3v1Tag::Assign(TBaseFrame* source) {
    if (auto* v1 = dynamic_cast<TID3v1Tag*>(source)) {
        Artist = v1->Artist;
        Title = v1->Title;
        Album = v1->Album;
        Year = v1->Year;
        Comment = v1->Comment;
        Genre = v1->Genre;
        Track = v1->Track;
        Version11 = v1->Version11;
        Modified = true;
        return true;
    }
    if (auto* text = dynamic_cast<TBaseTxxxFrame*>(source)) {
        const std::string id = text->GetFrameID();
        if (id == "TIT1" || id == "TIT3" || id == "TPE2") return true;
        if (id == "TIT2") SetTitle(Utf16ToSys(text->GetText()));
        else if (id == "TPE1") SetArtist(Utf16ToSys(text->GetText()));
        else if (id == "TALB") SetAlbum(Utf16ToSys(text->GetText()));
        else if (id == "TYER") SetYear(Utf16ToSys(text->GetText()));
        else if (id == "TRCK") {
            // The leading digits of the trimmed text ("12/15" gives 12). A number that
            // does not fit the track byte gives no value instead of wrapping around.
            std::u16string t = TrimBlanks(text->GetText());
            size_t n = 0;
            while (n < t.size() && t[n] >= u'0' && t[n] <= u'9') ++n;
            int64_t track;
            if (!TryIntOfText(std::u16string_view(t).substr(0, n), track, 0, 255)) return false;
            if (Version11 == 0) SetVersion11(1);
            SetTrack(static_cast<uint8_t>(track));
        } else if (id == "TCON") {
            std::string t = Utf16ToSys(TrimBlanks(text->GetText()));
            uint8_t genre = GenreData ? GenreData->GenreTextToIndex(t, 255) : TID3GenreData().GenreTextToIndex(t, 255);
            if (genre == 255) return false;
            SetGenre(genre);
        } else {
            return false;
        }
        return true;
    }
    if (auto* comm = dynamic_cast<TCOMMFrame*>(source)) {
        SetComment(Utf16ToSys(comm->Text));
        return true;
    }
    return false;
}

void TID3v1Tag::SetTitle(const std::string& text) { SetIfChanged(Title, text, Modified); }
void TID3v1Tag::SetArtist(const std::string& text) { SetIfChanged(Artist, text, Modified); }
void TID3v1Tag::SetAlbum(const std::string& text) { SetIfChanged(Album, text, Modified); }
void TID3v1Tag::SetYear(const std::string& text) { SetIfChanged(Year, text, Modified); }
void TID3v1Tag::SetComment(const std::string& text) { SetIfChanged(Comment, text, Modified); }
void TID3v1Tag::SetGenre(uint8_t genre) { SetIfChanged(Genre, genre, Modified); }

void TID3v1Tag::SetTrack(uint8_t track) {
    if (track == Track) return;
    if (track != 0) Version11 = 1;
    Track = track;
    Modified = true;
}

void TID3v1Tag::SetVersion11(int32_t value) {
    if (value == Version11) return;
    Version11 = value;
    Modified = true;
    if (value != 0 && Comment.size() > 28) Comment.resize(28);
}
