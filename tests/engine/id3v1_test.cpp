/*
 * Tests the ID3v1 tag class: reading the 128-byte block at a stream's end, telling 1.0 from 1.1 by
 * bytes 125 and 126, trimming fields, writing fields cut to size with the track and genre bytes,
 * removing the block, the setters, and Assign to and from ID3v2 frames. The text tests write
 * ISO-8859-1 under every test locale, compare against the lines mutagen reads from the same file,
 * and check that characters, years and tracks a field cannot hold are refused with one recorded
 * message. The last tests check that a block counts only after the ID3v2 tag and its footer, and
 * that saves never write into that tag.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "id3/CommentFrames.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/V1Oracle.h"

namespace {

// Turns UTF-16 text into UTF-8 for trace messages and for comparing with mutagen's output lines.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Copies len bytes starting at offset, with no bounds check: the caller keeps offset + len within
// b. For example, Slice(block, 3, 30) is the title field, bytes 3 to 32.
Bytes Slice(const Bytes& b, size_t offset, size_t len) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(offset), b.begin() + static_cast<ptrdiff_t>(offset + len));
}

// A field as written: the bytes followed by zero bytes up to the field's size.
Bytes Padded(const Bytes& bytes, size_t len) {
    // Bytes longer than len are cut to len, because resize shrinks as well as pads.
    Bytes r = bytes;
    r.resize(len, 0);
    return r;
}

}  // namespace

// Byte 125 decides the version: zero means a track may follow in byte 126. Row 1 gives 1.1, track
// 7 and a 28-byte comment. In row 2, byte 126 is also zero, so the version is 1.0, but the comment
// still stops at 28. In row 3, with 'x' in byte 125, the comment runs 29 bytes because the
// trailing 7 is trimmed. Row 4 keeps all 30 bytes.
TEST(ID3v1, LoadVersionDetection) {
    struct Case { int b125; int b126; int version11; int track; size_t commentLen; } cases[] = {
        {0, 7, 1, 7, 28},      // ID3v1.1
        {0, 0, 0, 0, 28},      // ID3v1.0: the comment stops at the zero byte anyway
        {'x', 7, 0, 0, 29},    // a letter in byte 125: ID3v1.0; the trailing control byte is trimmed
        {'x', 'y', 0, 0, 30},  // the whole 30-character comment
    };
    for (const auto& c : cases) {
        // The comment field spans bytes 97 to 126, so the two bytes each case writes fall inside
        // it.
        Bytes block = V1Block("t", "a", "al", "1999", std::string(30, 'c'), 0, 17);
        block[125] = static_cast<uint8_t>(c.b125);
        block[126] = static_cast<uint8_t>(c.b126);
        TMemoryStream m = Mem(Cat({FakeAudio(50), block}));
        // The test then checks that loading puts the stream position back at 10.
        m.SetPosition(10);
        TID3v1Tag t;
        ASSERT_TRUE(t.LoadFromStream(m, 0));
        EXPECT_EQ(m.Position(), 10);
        EXPECT_EQ(t.Version11, c.version11);
        EXPECT_EQ(t.Track, c.track);
        EXPECT_EQ(t.Comment.size(), c.commentLen);
        EXPECT_EQ(t.Genre, 17);
        EXPECT_EQ(t.Year, "1999");
        EXPECT_TRUE(t.Loaded);
        EXPECT_FALSE(t.Modified);
    }
}

// Blanks are trimmed from both ends. An all-blank field becomes empty. A leading tab and a
// trailing control byte are trimmed too, leaving "x".
TEST(ID3v1, LoadTrimsBlanksAndControls) {
    Bytes block = V1Block("  Abc  ", std::string(5, ' '), "\tx\x01", "", "", 0, 0);
    TMemoryStream m = Mem(block);
    TID3v1Tag t;
    ASSERT_TRUE(t.LoadFromStream(m, 0));
    EXPECT_EQ(t.Title, "Abc");
    EXPECT_EQ(t.Artist, "");
    EXPECT_EQ(t.Album, "x");
}

// 100 bytes are too short to hold a block, and the fake audio has none. A failed load leaves
// Version11 at 1, the new tag's value.
TEST(ID3v1, NoBlock) {
    for (const Bytes& content : {Bytes(100, 'T'), FakeAudio(500)}) {
        TMemoryStream m = Mem(content);
        TID3v1Tag t;
        EXPECT_FALSE(t.LoadFromStream(m, 0));
        EXPECT_EQ(t.Version11, 1);
        EXPECT_FALSE(t.Loaded);
    }
}

// The 35-character title comes out as 30 bytes at offset 3. "99" is zero-padded in bytes 93 to 96.
// Because a track is set, the comment is cut to 28 bytes, byte 125 is zero, byte 126 holds the
// track and byte 127 the genre. The size is 200 + 128 = 328.
TEST(ID3v1, SaveCutsFieldsAndPlacesTrack) {
    TID3v1Tag t;
    t.SetTitle(std::string(35, 'T'));
    t.SetYear("99");
    t.SetComment(std::string(30, 'c'));
    t.SetTrack(9);
    t.SetGenre(3);
    TMemoryStream m = Mem(FakeAudio(200));
    ASSERT_TRUE(t.SaveToStream(m, 0));
    EXPECT_FALSE(t.Modified);
    ASSERT_EQ(m.Size(), 328);
    const uint8_t* b = m.Memory() + 200;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 3), 30), std::string(30, 'T'));
    EXPECT_EQ(Bytes(b + 93, b + 97), B({'9', '9', 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 97), 28), std::string(28, 'c'));
    EXPECT_EQ(b[125], 0);
    EXPECT_EQ(b[126], 9);
    EXPECT_EQ(b[127], 3);
    // Saving again overwrites the block: the size stays.
    t.SetTitle("x");
    // The block already at the end is overwritten in place, not followed by a second one.
    ASSERT_TRUE(t.SaveToStream(m, 0));
    EXPECT_EQ(m.Size(), 328);
}

// A new tag reports Version11 as 1, but with track 0 it writes zeros in bytes 125 and 126. That
// reads back as 1.0, as in the second version-detection row.
TEST(ID3v1, NewTagRoundTripsAsV10) {
    TID3v1Tag t;
    TMemoryStream m;
    ASSERT_TRUE(t.SaveToStream(m, 0));
    ASSERT_EQ(m.Size(), 128);
    EXPECT_EQ(m.Bytes()[125], 0);
    EXPECT_EQ(m.Bytes()[126], 0);
    TID3v1Tag back;
    ASSERT_TRUE(back.LoadFromStream(m, 0));
    EXPECT_EQ(back.Version11, 0);
    EXPECT_EQ(back.Track, 0);
    EXPECT_EQ(back.Genre, 0);
}

// Removing from a stream without a block succeeds and changes nothing. With a block, the stream is
// truncated to 300, and a position inside the cut block (420) moves to the new end.
TEST(ID3v1, Remove) {
    TMemoryStream without = Mem(FakeAudio(300));
    TID3v1Tag t;
    EXPECT_TRUE(t.RemoveFromStream(without));
    EXPECT_EQ(without.Size(), 300);
    TMemoryStream with = Mem(Cat({FakeAudio(300), V1Block("a", "b", "c", "d", "e", 1, 2)}));
    with.SetPosition(420);
    EXPECT_TRUE(t.RemoveFromStream(with));
    EXPECT_EQ(with.Size(), 300);
    EXPECT_EQ(with.Position(), 300);
}

// Setting the empty title on a new tag leaves Modified false, so an unchanged value is no change.
TEST(ID3v1, Setters) {
    TID3v1Tag t;
    EXPECT_EQ(t.GetFrameID(), "TAG");
    EXPECT_EQ(t.FrameDescription, "ID3v1 Tag");
    t.SetTitle("");
    EXPECT_FALSE(t.Modified);
    t.Version11 = 0;
    t.SetComment(std::string(30, 'c'));
    // SetTrack switches the tag to 1.1, but the 30-byte comment is not cut until it is saved.
    t.SetTrack(5);
    EXPECT_EQ(t.Version11, 1);
    EXPECT_EQ(t.Comment.size(), 30u);  // cut only when saved
    TID3v1Tag u;
    u.Version11 = 0;
    u.SetComment(std::string(30, 'c'));
    // SetVersion11 cuts the comment to 28 bytes at once, unlike SetTrack.
    u.SetVersion11(1);
    EXPECT_EQ(u.Comment.size(), 28u);
}

// TRCK takes the number before '/' and ignores surrounding blanks. It refuses a missing number and
// 300, which would not fit the track byte. TCON accepts a "(n)" reference or a known genre name;
// both rows map to 17. Unknown names and numbers over 255 are refused. TIT1 is accepted without
// touching track, genre or version, while TCOM is refused.
TEST(ID3v1Assign, FromTextFrames) {
    EnsureEngine();
    struct Case { const char* id; std::u16string text; bool ok; int track; int genre; int version11; } cases[] = {
        {"TRCK", u"12/15", true, 12, 0, 1}, {"TRCK", u" 7 ", true, 7, 0, 1}, {"TRCK", u"/15", false, 0, 0, 0},
        {"TRCK", u"", false, 0, 0, 0},      {"TRCK", u"300", false, 0, 0, 0},  // no wrap into the byte
        {"TCON", u"(17)", true, 0, 17, 0},  {"TCON", u"Rock", true, 0, 17, 0}, {"TCON", u"Eurodisco", false, 0, 0, 0},
        {"TCON", u"(300)", false, 0, 0, 0}, {"TIT1", u"x", true, 0, 0, 0},     {"TCOM", u"x", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TDefaultTxxxFrame f;
        f.SetFrameID(c.id);
        f.Text = c.text;
        TID3v1Tag t;
        t.Version11 = 0;
        // An accepted TRCK also sets Version11 back to 1; a refusal leaves it at 0.
        EXPECT_EQ(t.Assign(&f), c.ok) << c.id << " " << Utf16ToUtf8(c.text);
        EXPECT_EQ(t.Track, c.track) << c.id;
        EXPECT_EQ(t.Genre, c.genre) << c.id;
        EXPECT_EQ(t.Version11, c.version11) << c.id;
    }
    TDefaultTxxxFrame title;
    title.SetFrameID("TIT2");
    title.Text = u"M\u00FCde";
    TID3v1Tag t;
    EXPECT_TRUE(t.Assign(&title));
    // U+00FC is stored as the single byte 0xFC.
    EXPECT_EQ(t.Title, "M\xFC" "de");  // ISO-8859-1, whatever the locale
    EXPECT_TRUE(t.Modified);
}

// Assigning one ID3v1 tag to another copies the fields and marks the target Modified. A COMM frame
// sets the comment. An empty TCON frame is refused and leaves Modified as it was.
TEST(ID3v1Assign, FromTagCommentAndGenreFrame) {
    EnsureEngine();
    TID3v1Tag src;
    src.Title = "t";
    src.Comment = "c";
    src.Genre = 9;
    src.Track = 4;
    src.Version11 = 1;
    TID3v1Tag dst;
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.Title, "t");
    EXPECT_EQ(dst.Track, 4);
    EXPECT_TRUE(dst.Modified);
    TCOMMFrame comm;
    comm.Text = u"hello";
    EXPECT_TRUE(dst.Assign(&comm));
    EXPECT_EQ(dst.Comment, "hello");
    TTCONFrame tcon;
    dst.Modified = false;
    EXPECT_FALSE(dst.Assign(&tcon));
    EXPECT_FALSE(dst.Modified);
}

// --- ISO-8859-1 texts ---

TEST(ID3v1Text, WrittenAsIso88591AndReadBackInEveryLocale) {
    // A 35-character title is cut to 30 characters, a 30-character comment to 28
    // beside the track: one character is one byte, so no cut splits a character.
    struct Case { std::u16string title, artist, album, comment; Bytes titleBytes, artistBytes, albumBytes, commentBytes; };
    // In the second case, 35 copies of U+00E9 become 30 bytes of 0xE9. The 30 copies of U+00FC
    // become 28 bytes of 0xFC, because the track takes the last two comment bytes.
    const Case cases[] = {
        {u"Bj\u00F6rk", u"Sigur R\u00F3s", u"\u00A1Ol\u00E9! \u00ABx\u00BB \u00D7\u00F7 \u00DF\u00FF", u"Caf\u00E9",
         B({0x42, 0x6A, 0xF6, 0x72, 0x6B}), Cat({Str("Sigur R"), B({0xF3}), Str("s")}),
         B({0xA1, 'O', 'l', 0xE9, '!', ' ', 0xAB, 'x', 0xBB, ' ', 0xD7, 0xF7, ' ', 0xDF, 0xFF}), B({'C', 'a', 'f', 0xE9})},
        {std::u16string(35, u'\u00E9'), u"A", u"", std::u16string(30, u'\u00FC'), Bytes(30, 0xE9), B({'A'}), Bytes(),
         Bytes(28, 0xFC)},
    };
    TempDir dir;
    for (const std::string& locale : TestLocales(dir.Path())) {
        // Switches the process locale for this scope; the bytes written must not depend on it.
        TProcessLocale switched(locale);
        ASSERT_TRUE(switched.Ok()) << locale;
        for (const auto& c : cases) {
            SCOPED_TRACE(locale + " " + U8(c.title));
            TID3v1Tag t;
            t.SetTitle(V1FieldBytes(c.title, TV1Field::Title));
            t.SetArtist(V1FieldBytes(c.artist, TV1Field::Artist));
            t.SetAlbum(V1FieldBytes(c.album, TV1Field::Album));
            t.SetComment(V1FieldBytes(c.comment, TV1Field::Comment));
            t.SetYear(V1YearBytes(1999));
            t.SetTrack(V1TrackByte(5));
            TMemoryStream m = Mem(FakeAudio(200));
            ASSERT_TRUE(t.SaveToStream(m, 0));
            const Bytes block = Slice(m.Bytes(), 200, 128);
            EXPECT_EQ(Slice(block, 3, 30), Padded(c.titleBytes, 30));
            EXPECT_EQ(Slice(block, 33, 30), Padded(c.artistBytes, 30));
            EXPECT_EQ(Slice(block, 63, 30), Padded(c.albumBytes, 30));
            // Comment bytes 97 to 126: 28 text bytes, then the zero marker and track 5.
            EXPECT_EQ(Slice(block, 97, 30), Cat({Padded(c.commentBytes, 28), B({0, 5})}));

            // What we write is what another reader reads, and what we read back.
            const std::u16string title = c.title.substr(0, 30), comment = c.comment.substr(0, 28);
            WriteFile(dir / "v1.mp3", m.Bytes());
            // The lines are in frame-ID order, so index 1 is TALB. It is dropped for the empty
            // album, and TCON=0 appears because no genre was set.
            std::vector<std::string> expected = {"COMM=" + U8(comment), "TALB=" + U8(c.album), "TCON=0",
                                                 "TDRC=1999", "TIT2=" + U8(title), "TPE1=" + U8(c.artist),
                                                 "TRCK=5"};
            if (c.album.empty()) expected.erase(expected.begin() + 1);
            EXPECT_EQ(MutagenV1Lines(dir / "v1.mp3"), expected);
            TID3v1Tag back;
            ASSERT_TRUE(back.LoadFromStream(m, 0));
            EXPECT_EQ(V1FieldText(back.Title), title);
            EXPECT_EQ(V1FieldText(back.Artist), c.artist);
            EXPECT_EQ(V1FieldText(back.Album), c.album);
            EXPECT_EQ(V1FieldText(back.Comment), comment);
        }
    }
}

// run(from, n) gives n consecutive byte values. The title is 0xC0 to 0xDD, the artist 0xDE to
// 0xFB, the album 0xA0 to 0xBD and the 28-byte comment 0xE4 to 0xFF.
TEST(ID3v1Text, ALatin1BlockReadsAsWritten) {
    // Every character from U+00A0 to U+00FF and a few ASCII ones, as other programs
    // write them.
    auto run = [](int from, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(from + i);
        return s;
    };
    const std::string title = run(0xC0, 30), artist = run(0xDE, 30), album = run(0xA0, 30), comment = run(0xE4, 28);
    TempDir dir;
    WriteFile(dir / "latin1.mp3", Cat({FakeAudio(100), V1Block(title, artist, album, "2001", comment, 3, 17)}));
    TMemoryStream m = Mem(ReadFile(dir / "latin1.mp3"));
    TID3v1Tag t;
    ASSERT_TRUE(t.LoadFromStream(m, 0));
    const std::vector<std::string> mutagen = MutagenV1Lines(dir / "latin1.mp3");
    ASSERT_EQ(mutagen.size(), 7u);
    // Mutagen's lines are in frame-ID order: COMM at 0, TALB at 1, TIT2 at 4, TPE1 at 5. substr(5)
    // drops the "XXXX=" prefix.
    for (const auto& [bytes, line] : {std::pair{&t.Comment, mutagen[0]}, std::pair{&t.Album, mutagen[1]},
                                      std::pair{&t.Title, mutagen[4]}, std::pair{&t.Artist, mutagen[5]}}) {
        const std::u16string text = V1FieldText(*bytes);
        EXPECT_EQ(line.substr(5), U8(text));  // "TIT2=…": the same characters as mutagen reads
        std::string again;
        // Converting the text back must give the very bytes that were loaded.
        ASSERT_TRUE(TryV1FieldBytes(text, again));
        EXPECT_EQ(again, *bytes);
    }
    EXPECT_EQ(V1FieldText(t.Title), u"\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C6\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC"
                                     u"\u00CD\u00CE\u00CF\u00D0\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6\u00D7\u00D8\u00D9"
                                     u"\u00DA\u00DB\u00DC\u00DD");
    // Saving the untouched tag writes the same block.
    TMemoryStream again = Mem(ReadFile(dir / "latin1.mp3"));
    // The loaded tag was not modified, so saving over a copy of the same file must leave every
    // byte as it was.
    ASSERT_TRUE(t.SaveToStream(again, 0));
    EXPECT_EQ(again.Bytes(), ReadFile(dir / "latin1.mp3"));
}

// Each character outside ISO-8859-1 throws EMortelSaveException and records exactly one message
// naming the field and the first such character with its code point. A lone surrogate (U+D800) is
// named by code point only. Only the message's start is compared.
TEST(ID3v1Text, WhatAFieldCannotHoldIsRefusedNamingTheField) {
    struct Case { std::u16string text; TV1Field field; std::string message; };
    const Case cases[] = {
        {u"Euro \u20AC", TV1Field::Title,
         "The ID3v1 title cannot hold the character \"\u20AC\" (U+20AC): an ID3v1 tag holds ISO-8859-1 (Latin-1) "
         "characters only."},
        {u"\u0150r\u00FClt", TV1Field::Artist, "The ID3v1 artist cannot hold the character \"\u0150\" (U+0150)"},
        {u"\u65E5\u672C", TV1Field::Album, "The ID3v1 album cannot hold the character \"\u65E5\" (U+65E5)"},
        {u"smile \U0001F600", TV1Field::Comment, "The ID3v1 comment cannot hold the character \"\U0001F600\" (U+1F600)"},
        {std::u16string(1, char16_t(0xD800)), TV1Field::Title, "The ID3v1 title cannot hold the character (U+D800)"},
        {u"12345", TV1Field::Year, "The ID3v1 year \"12345\" does not fit: the field holds 4 characters."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        MessageRecorder rec;
        EXPECT_THROW(V1FieldBytes(c.text, c.field), EMortelSaveException);
        ASSERT_EQ(rec.texts.size(), 1u);
        EXPECT_EQ(rec.Utf8()[0].substr(0, c.message.size()), c.message);
        // Year has no TryV1FieldBytes row. For the others, a refusal returns false and leaves the
        // output string untouched.
        if (c.field != TV1Field::Year) {
            std::string bytes = "kept";
            EXPECT_FALSE(TryV1FieldBytes(c.text, bytes));
            EXPECT_EQ(bytes, "kept");
        }
    }
}

// Years of zero or less become an empty field, 1 to 9999 become their digits, and 10000 or more
// throw. The track byte takes 0 to 255; 256, 300 and -1 throw with the matching message.
TEST(ID3v1Text, YearAndTrackOutsideTheirFieldsAreRefused) {
    struct Year { int64_t value; const char* text; } years[] = {
        {-5, ""}, {0, ""}, {1, "1"}, {1999, "1999"}, {9999, "9999"}, {10000, nullptr}, {12345, nullptr},
        {int64_t(1) << 40, nullptr},
    };
    for (const auto& y : years) {
        SCOPED_TRACE(y.value);
        MessageRecorder rec;
        if (y.text) {
            EXPECT_EQ(V1YearBytes(y.value), y.text);
            EXPECT_TRUE(rec.texts.empty());
        } else {
            EXPECT_THROW(V1YearBytes(y.value), EMortelSaveException);
            EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"The ID3v1 year " + std::to_string(y.value) +
                                                            " does not fit: the field holds 0 to 9999."});
        }
    }
    struct Track { int64_t value; int byte; } tracks[] = {{0, 0}, {1, 1}, {255, 255}, {256, -1}, {300, -1}, {-1, -1}};
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.value);
        MessageRecorder rec;
        if (t.byte >= 0) {
            EXPECT_EQ(V1TrackByte(t.value), t.byte);
        } else {
            EXPECT_THROW(V1TrackByte(t.value), EMortelSaveException);
            EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"The ID3v1 track " + std::to_string(t.value) +
                                                            " does not fit: the field holds 0 to 255."});
        }
    }
}

// A refused frame leaves Modified false and the title "old". A five-digit year is refused rather
// than cut to 1234. Latin-1 comment text becomes single bytes.
TEST(ID3v1Text, CopyFromFramesRefusesWhatTheFieldCannotHold) {
    EnsureEngine();
    struct Case { const char* id; std::u16string text; bool ok; std::string title, year, comment; } cases[] = {
        {"TIT2", u"Bj\u00F6rk", true, "Bj\xF6rk", "", ""},
        {"TIT2", u"\u20AC", false, "old", "", ""},  // no '?' and no UTF-8 in its place
        {"TYER", u"2004", true, "old", "2004", ""},
        {"TYER", u"12345", false, "old", "", ""},  // not cut into the year 1234
        {"COMM", u"\u00E0 bient\u00F4t", true, "old", "", "\xE0 bient\xF4t"},
        {"COMM", u"\u65E5", false, "old", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + U8(c.text));
        TID3v1Tag t;
        t.Title = "old";
        TDefaultTxxxFrame text;
        TCOMMFrame comm;
        TBaseFrame* source = &text;
        if (std::string(c.id) == "COMM") {
            comm.Text = c.text;
            source = &comm;
        } else {
            text.SetFrameID(c.id);
            text.Text = c.text;
        }
        EXPECT_EQ(t.Assign(source), c.ok);
        EXPECT_EQ(t.Modified, c.ok);
        if (std::string(c.id) == "TIT2") {
            EXPECT_EQ(t.Title, c.title);
        }
        EXPECT_EQ(t.Year, c.year);
        EXPECT_EQ(t.Comment, c.comment);
    }
    // The other way: the ID3v1 bytes are ISO-8859-1 characters in the new frames.
    TID3v1Tag v1;
    v1.Title = "Bj\xF6rk";
    v1.Comment = "\xE0 bient\xF4t";
    TDefaultTxxxFrame title;
    title.SetFrameID("TIT2");
    ASSERT_TRUE(title.Assign(&v1));
    EXPECT_EQ(title.GetText(), u"Bj\u00F6rk");
    TCOMMFrame comm;
    ASSERT_TRUE(comm.Assign(&v1));
    EXPECT_EQ(comm.Text, u"\u00E0 bient\u00F4t");
}

// ---------------------------------------------------------------- where an ID3v1 block lives

namespace {

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A PRIV frame that ends a file which is only a tag, with "TAG" 128 bytes before the
// file's end: inside the frame.
Bytes PrivEndingInTag() {
    // "TAG" sits at data offsets 172 to 174, exactly 128 bytes before the data's end. When this
    // frame ends the file, those bytes look like the start of a block.
    Bytes data(300, 'd');
    data[300 - 128] = 'T', data[301 - 128] = 'A', data[302 - 128] = 'G';
    return Frame(3, "PRIV", Cat({Str("owner"), B({0}), data}));
}

}  // namespace

// The last 128 bytes are an ID3v1 block only when they lie after the ID3v2 tag and
// its footer.
TEST(ID3v1InAFile, OnlyAfterTheID3v2Tag) {
    EnsureEngine();
    const Bytes title = Frame(4, "TIT2", Cat({B({0}), Str("Title"), B({0})}));
    const Bytes v1 = V1Block("v1 title", "", "", "", "", 0, 1);
    // A 2.4 footer whose flags and size bytes read "TAG" five bytes in.
    const Bytes footerSpellingTag = Cat({Str("3DI"), B({4, 0, 'T', 'A', 'G', 0, 0})});
    struct Case {
        const char* name;
        Bytes file;
        bool v1Found;
    } cases[] = {
        {"a file that is only a tag, \"TAG\" inside its last frame", Tag(3, PrivEndingInTag()), false},
        {"a tag and the block right after it", Cat({Tag(3, PrivEndingInTag()), v1}), true},
        {"a tag, its footer and the block", Cat({Tag(4, title, 0, 0x10), Str("3DI"), B({4, 0, 0x10, 0, 0, 0, 0}), v1}),
         true},
        {"\"TAG\" inside the footer", Cat({Tag(4, title, 0, 0x10), footerSpellingTag, FakeAudio(123)}), false},
        {"a footer flag without a footer", Cat({Tag(4, title, 0, 0x10), v1}), true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "song.mp3";
        WriteFile(path, c.file);
        TID3v2Class tag(U16Path(path));
        EXPECT_EQ(tag.V1TagFound, c.v1Found);
        EXPECT_EQ(tag.GetV1Tag() != nullptr, c.v1Found);
        TMemoryStream stream = Mem(c.file);
        // The engine's own end of the ID3v2 area must agree: a block is found only when that end
        // is at most 128 bytes before the stream's end.
        EXPECT_EQ(ID3v2AreaEnd(stream) <= stream.Size() - 128, c.v1Found);
    }
}

// Saves of a file that is only a tag keep every byte of its last frame: no block is
// written over it, a new block is appended after the tag, and removing it cuts only
// the block.
TEST(ID3v1InAFile, SavesNeverWriteIntoTheID3v2Tag) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "tagonly.mp3";
    const Bytes priv = PrivEndingInTag();
    const Bytes original = Tag(3, Cat({Frame(3, "TIT2", Cat({B({0}), Str("Title"), B({0})})), priv}));
    WriteFile(path, original);
    CurrentFile = U16Path(path);
    MessageRecorder rec;
    {
        TID3v2Class tag(U16Path(path));
        tag.Save(0);  // unchanged: in place
    }
    EXPECT_TRUE(ReadFile(path) == original);
    {
        TID3v2Class tag(U16Path(path));
        // This assumes the TIT2 frame exists and is a TBaseTxxxFrame; otherwise the dynamic_cast
        // gives null.
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"A longer title");  // a new file
        tag.Save(0);
    }
    Bytes saved = ReadFile(path);
    EXPECT_TRUE(Contains(saved, priv));
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_EQ(tag.GetV1Tag(), nullptr);
        auto v1 = CreateFrameByName("TAG");
        dynamic_cast<TID3v1Tag&>(*v1).SetTitle("Added");
        tag.AddFrame(std::move(v1));
        tag.Save(0);
    }
    const Bytes withV1 = ReadFile(path);
    ASSERT_EQ(withV1.size(), saved.size() + 128);
    EXPECT_TRUE(Slice(withV1, 0, saved.size()) == saved);
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_NE(tag.GetV1Tag(), nullptr);
        EXPECT_EQ(tag.GetV1Tag()->Title, "Added");
        // Marking the block Deleted makes the next save cut it, leaving the file as before the
        // block was added.
        tag.GetV1Tag()->Deleted = true;
        tag.Save(0);
    }
    EXPECT_TRUE(ReadFile(path) == saved);
    // The block's own operations on a stream that is only a tag: appended, nothing cut.
    TMemoryStream stream = Mem(original);
    TID3v1Tag t;
    // The stream holds only the tag, and its apparent "TAG" lies inside it, so removal cuts
    // nothing and a save appends a fresh 128-byte block.
    EXPECT_TRUE(t.RemoveFromStream(stream));
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(original.size()));
    EXPECT_TRUE(t.SaveToStream(stream, 0));
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(original.size() + 128));
    EXPECT_TRUE(rec.texts.empty());
}
