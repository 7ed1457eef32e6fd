/*
 * Reads, writes and removes the 128-byte ID3v1 block at the end of a stream, and converts its
 * fields between UTF-16 and single-byte ISO-8859-1 text. A block counts only when it starts with
 * the tag marker and lies at or after the end of any ID3v2 area read at the stream's current
 * position. Load, save and remove all restore that position. A value that a field cannot hold is
 * refused by showing a message and throwing EMortelSaveException, while Assign from other frames
 * instead returns false and leaves the tag unchanged. The setters mark the tag modified only when
 * a value changes.
 */
#include "id3/ID3v1Tag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "id3/CommentFrames.h"
#include "id3/ID3GenreData.h"
#include "id3/TagHeader.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {
// Reads the last 128 bytes; false when the stream is shorter or the read comes up short.
bool ReadLastBlock(TStream& stream, uint8_t block[128]) {
    // The caller's position is saved and restored whether or not the read succeeds, so the ID3v2
    // header check that follows still reads at that position.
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

const char16_t* FieldName(TV1Field field) {
    switch (field) {
        case TV1Field::Title: return u"title";
        case TV1Field::Artist: return u"artist";
        case TV1Field::Album: return u"album";
        case TV1Field::Year: return u"year";
        case TV1Field::Comment: return u"comment";
        case TV1Field::Track: return u"track";
    }
    return u"field";
}

// Shows the message before throwing, so the user sees why a save stops even when a caller catches
// the exception.
[[noreturn]] void Refuse(const std::u16string& message) {
    ShowMessage(message);
    throw EMortelSaveException(message);
}

// The first character of the text that ISO-8859-1 cannot hold, a surrogate pair as
// one character, with its code point ("\"€\" (U+20AC)").
std::u16string FirstForeignCharacter(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] <= 0xFF) ++i;
    if (i == text.size()) return {};
    char32_t cp = text[i];
    size_t n = 1;
    // A high surrogate followed by a low one is combined. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, and both units are quoted.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        n = 2;
    }
    char hex[16];
    // %04X pads to at least four digits, so 0x20AC prints U+20AC and a supplementary code point
    // prints five or six digits.
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    // A lone surrogate cannot be shown; its code point says what it is.
    const bool lone = cp >= 0xD800 && cp <= 0xDFFF;
    return (lone ? std::u16string() : u"\"" + std::u16string(text.substr(i, n)) + u"\" ") + u"(" + U16(hex) + u")";
}

bool IsTag(const uint8_t block[128]) { return TID3v1Tag::HoldsBlock(block, 128); }

// Trimmed where the bytes lie, so that a field costs one string at most.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

std::string Field(const uint8_t* p, size_t len) {
    // A field ends at its first NUL within len bytes and is then trimmed at both ends; a field
    // filled to len without a NUL keeps all len bytes.
    size_t n = 0;
    while (n < len && p[n] != 0) ++n;
    return Trim(std::string_view(reinterpret_cast<const char*>(p), n));
}

void Put(uint8_t* block, size_t offset, const std::string& text, size_t len) {
    // At most len bytes are copied and nothing terminates them. A longer text is cut at save time,
    // and a shorter one relies on the zero-filled block for its padding.
    std::memcpy(block + offset, text.data(), std::min(len, text.size()));
}

template <typename T>
void SetIfChanged(T& field, const T& value, bool& modified) {
    // Modified is raised only on a real change, so assigning the same value keeps an unmodified
    // tag unmodified.
    if (field == value) return;
    field = value;
    modified = true;
}
}  // namespace

std::u16string V1FieldText(std::string_view bytes) {
    // Each byte becomes the UTF-16 unit of the same value, which is the ISO-8859-1 to Unicode
    // mapping: byte 0xE9 gives U+00E9.
    std::u16string text(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

bool TryV1FieldBytes(std::u16string_view text, std::string& bytes) {
    // Built in a separate string, so that bytes stays as it was when a unit above 0xFF is met.
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] > 0xFF) return false;
        out[i] = static_cast<char>(text[i]);
    }
    bytes = std::move(out);
    return true;
}

std::string V1FieldBytes(std::u16string_view text, TV1Field field) {
    std::string bytes;
    if (!TryV1FieldBytes(text, bytes))
        Refuse(u"The ID3v1 " + std::u16string(FieldName(field)) + u" cannot hold the character " +
               FirstForeignCharacter(text) + u": an ID3v1 tag holds ISO-8859-1 (Latin-1) characters only.");
    // Four characters are written; a longer year would be stored as another one.
    if (field == TV1Field::Year && bytes.size() > 4)
        Refuse(u"The ID3v1 year \"" + std::u16string(text) + u"\" does not fit: the field holds 4 characters.");
    return bytes;
}

std::string V1YearBytes(int64_t year) {
    // Zero or a negative year means no year and gives an empty field rather than a refusal; 12345
    // is refused.
    if (year <= 0) return {};
    if (year > 9999) Refuse(u"The ID3v1 year " + U16(year) + u" does not fit: the field holds 0 to 9999.");
    return std::to_string(year);
}

uint8_t V1TrackByte(int64_t track) {
    // The range is the single track byte of ID3v1.1: 256 is refused rather than stored as 0.
    if (track < 0 || track > 255)
        Refuse(u"The ID3v1 track " + U16(track) + u" does not fit: the field holds 0 to 255.");
    return static_cast<uint8_t>(track);
}

TID3v1Tag::TID3v1Tag() {
    // The id "TAG" with a zero fourth byte mirrors the block's marker, and the tag is accepted for
    // every version.
    FrameID = {'T', 'A', 'G', 0};
    FrameDescription = TStaticText("ID3v1 Tag");
    ShortDescription = TStaticText("ID3v1 Tag");
    ValidVersions = vvAll;
}

bool TID3v1Tag::LoadFromStream(TStream& stream, uint16_t) {
    uint8_t block[128];
    // ReadLastBlock runs first, so IsTag only ever tests a block that was fully read.
    bool found = ReadLastBlock(stream, block) && IsTag(block);
    if (found) {
        // The block layout is: marker at 0-2, title at 3, artist at 33 and album at 63 (30 bytes
        // each), year at 93 (4 bytes), comment at 97 (30 bytes) and the genre byte at 127.
        Title = Field(block + 3, 30);
        Artist = Field(block + 33, 30);
        Album = Field(block + 63, 30);
        Year = Field(block + 93, 4);
        Comment = Field(block + 97, 30);
        Genre = block[127];
        // ID3v1.1 is recognised by a zero at byte 125 followed by a nonzero track at 126. A zero
        // track byte leaves the block read as plain ID3v1 with a 30-byte comment.
        if (block[125] == 0 && block[126] != 0) {
            // The comment's last two bytes hold the zero and the track, so only its first 28 bytes
            // are kept.
            Comment = Trim(std::string_view(Comment).substr(0, 28));
            Track = block[126];
            Version11 = 1;
        } else {
            Track = 0;
            Version11 = 0;
        }
        Loaded = true;
    }
    // Also cleared when no block is found; the earlier field values then stay as they were.
    Modified = false;
    return found;
}

// Reads an ID3v2 header at the current position only. The result is 0 when no header is there, and
// any block at the end then counts.
int64_t ID3v2AreaEnd(TStream& stream) {
    const int64_t pos = stream.Position();
    TTagHeader header;
    const int64_t end = header.ReadBare(stream) ? header.AreaEnd(stream) : 0;
    stream.Seek(pos, SeekOrigin::Begin);
    return end;
}

namespace {
// The last 128 bytes hold an ID3v1 block: they begin with "TAG" and lie after the ID3v2 area.
bool HasBlockAfterTheTag(TStream& stream, uint8_t block[128]) {
    // A "TAG" in the last 128 bytes of a stream that is mostly ID3v2 area is not taken as a v1
    // block. With an area ending at 150 in a 200-byte stream, the block would start at 72 and is
    // rejected.
    return ReadLastBlock(stream, block) && IsTag(block) && stream.Size() - 128 >= ID3v2AreaEnd(stream);
}
}  // namespace

bool TID3v1Tag::SaveToStream(TStream& stream, uint16_t) {
    int64_t pos = stream.Position();
    uint8_t old[128];
    int64_t size = stream.Size();
    // An existing block is overwritten in place at size - 128; otherwise the new block is appended
    // at the end.
    bool over = HasBlockAfterTheTag(stream, old);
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
    // Writing the zero and the track replaces comment bytes 28 and 29, so a longer comment is cut
    // there. In plain ID3v1 those bytes stay comment text.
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
    if (HasBlockAfterTheTag(stream, block)) {
        // The stream is shortened by exactly one block, and a position that lay inside that block
        // is moved back to the new end.
        int64_t newSize = stream.Size() - 128;
        stream.SetSize(newSize);
        if (pos > newSize) pos = newSize;
    }
    stream.Seek(pos, SeekOrigin::Begin);
    // Also returns true when there was no block to remove.
    return true;
}

namespace {
// Only U+0020 is trimmed here, unlike the byte trims, which treat every byte up to 32 as blank.
std::u16string TrimBlanks(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.substr(b, e - b);
}
}  // namespace

bool TID3v1Tag::Assign(TBaseFrame* source) {
    // A whole ID3v1 tag is copied field by field and always marks this tag modified, even when
    // nothing differs.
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
        // These ids have no ID3v1 field; they report success without changing anything.
        if (id == "TIT1" || id == "TIT3" || id == "TPE2") return true;
        // A text the field cannot hold is not copied: no character is replaced and
        // no year is cut into another one.
        std::string bytes;
        const bool fits = TryV1FieldBytes(text->GetText(), bytes);
        if (id == "TIT2" || id == "TPE1" || id == "TALB" || id == "TYER") {
            // A Latin-1 title, artist or album is accepted at any length here and Put cuts it to
            // 30 bytes on save. Only the year is refused above 4 characters.
            if (!fits || (id == "TYER" && bytes.size() > 4)) return false;
            if (id == "TIT2") SetTitle(bytes);
            else if (id == "TPE1") SetArtist(bytes);
            else if (id == "TALB") SetAlbum(bytes);
            else SetYear(bytes);
        } else if (id == "TRCK") {
            // The leading digits of the trimmed text ("12/15" gives 12). A number that
            // does not fit the track byte gives no value instead of wrapping around.
            std::u16string t = TrimBlanks(text->GetText());
            size_t n = 0;
            while (n < t.size() && t[n] >= u'0' && t[n] <= u'9') ++n;
            int64_t track;
            // TryIntOfText gets only the leading digits and the range 0 to 255; when it refuses
            // them, nothing is changed.
            if (!TryIntOfText(std::u16string_view(t).substr(0, n), track, 0, 255)) return false;
            // Version 1.1 is switched on through SetVersion11, so the comment is cut to 28 bytes
            // before the track takes bytes 125 and 126.
            if (Version11 == 0) SetVersion11(1);
            SetTrack(static_cast<uint8_t>(track));
        } else if (id == "TCON") {
            std::string t = Utf16ToSys(TrimBlanks(text->GetText()));
            // Without the engine's shared object a temporary one is used, so the lookup works
            // before start-up. Since 255 is the def value, an unmatched text and a text naming 255
            // itself are both refused.
            uint8_t genre = GenreData ? GenreData->GenreTextToIndex(t, 255) : TID3GenreData().GenreTextToIndex(t, 255);
            if (genre == 255) return false;
            SetGenre(genre);
        } else {
            return false;
        }
        return true;
    }
    if (auto* comm = dynamic_cast<TCOMMFrame*>(source)) {
        std::string bytes;
        // Only the comment text is taken; a comment longer than the field is cut when the block is
        // saved.
        if (!TryV1FieldBytes(comm->Text, bytes)) return false;
        SetComment(bytes);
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
    // A nonzero track turns Version11 on directly, without the comment cut of SetVersion11, and
    // the save then overwrites comment bytes 28 and 29. Track 0 leaves the version as it is.
    if (track == Track) return;
    if (track != 0) Version11 = 1;
    Track = track;
    Modified = true;
}

void TID3v1Tag::SetVersion11(int32_t value) {
    if (value == Version11) return;
    Version11 = value;
    Modified = true;
    // Turning 1.1 on cuts the comment to 28 bytes, since comment bytes 28 and 29 then hold the
    // zero and the track.
    if (value != 0 && Comment.size() > 28) Comment.resize(28);
}
