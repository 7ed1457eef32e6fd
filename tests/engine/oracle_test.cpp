// Files saved by the engine, read back by an independent reader (mutagen): the same
// frame ids, encodings and texts, and the audio unchanged behind the tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Encoded strings with their terminators.
Bytes Latin1(const std::u16string& s) {
    // Each UTF-16 unit is cut to its low byte, so this only holds for characters up to U+00FF,
    // which is why kLatin1Title and kNewTitle use nothing higher; one zero byte ends the string.
    Bytes r;
    for (char16_t c : s) r.push_back(static_cast<uint8_t>(c));
    return Cat({r, B({0})});
}
// The mark follows the byte order of the units, so u"A" with a mark in little-endian gives FF FE
// 41 00 and then the two-byte terminator 00 00.
Bytes Utf16(const std::u16string& s, bool bom, bool bigEndian) {
    Bytes r;
    if (bom) r = bigEndian ? B({0xFE, 0xFF}) : B({0xFF, 0xFE});
    for (char16_t c : s) {
        if (bigEndian) r.insert(r.end(), {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c & 0xFF)});
        else r.insert(r.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
    }
    return Cat({r, B({0, 0})});
}
// Goes through the platform's UTF-16 to UTF-8 conversion and ends the string with one zero byte.
Bytes Utf8(const std::u16string& s) { return Cat({Str(Utf16ToUtf8(s)), B({0})}); }

// One frame as the independent reader must report it: the encoding byte, the description (empty
// for every frame but TXXX) and its single text value.
struct Expected {
    int encoding;
    std::u16string description;
    std::u16string text;
};
using ExpectedTag = std::map<std::string, Expected>;  // keyed by frame id

// The two titles stay within one byte per character so they fit encoding 0, while the other
// strings hold characters beyond U+00FF and therefore need UTF-16 or UTF-8.
const std::u16string kLatin1Title = u"Caf\u00e9 \u00ff";
const std::u16string kNewTitle = u"Neuer Titel \u00df\u00e4";
const std::u16string kArtist = u"\u00dcn\u00efc\u00f6d\u00e9 \u20ac";
const std::u16string kAlbum = u"\u65e5\u672c\u8a9e \u00fc";
const std::u16string kComposer = u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";
const std::u16string kDesc = u"Beschreibung \u00e4";
const std::u16string kValue = u"Wert \u00f6 \u2713";

// Only encodings 0 and 1 are used, with TPE1 little-endian and TALB big-endian, so both byte
// orders behind a mark are read and have to survive the save.
Bytes Frames23() {
    return Cat({Frame(3, "TIT2", Cat({B({0}), Latin1(kLatin1Title)})),
                Frame(3, "TPE1", Cat({B({1}), Utf16(kArtist, true, false)})),
                Frame(3, "TALB", Cat({B({1}), Utf16(kAlbum, true, true)})),
                Frame(3, "TXXX", Cat({B({1}), Utf16(kDesc, true, false), Utf16(kValue, true, false)}))});
}

// Every encoding byte from 0 to 3 appears: TALB uses 2, big-endian without a mark, and TCOM and
// TXXX use 3, UTF-8.
Bytes Frames24() {
    return Cat({Frame(4, "TIT2", Cat({B({0}), Latin1(kLatin1Title)})),
                Frame(4, "TPE1", Cat({B({1}), Utf16(kArtist, true, false)})),
                Frame(4, "TALB", Cat({B({2}), Utf16(kAlbum, false, true)})),
                Frame(4, "TCOM", Cat({B({3}), Utf8(kComposer)})),
                Frame(4, "TXXX", Cat({B({3}), Utf8(kDesc), Utf8(kValue)}))});
}

// major is the version of the tag written before the save, saveAs is passed to Save (the cases
// with 0 keep their own version, as writtenMajor shows), and writtenMajor is the version the
// reader must report afterwards.
struct Scenario {
    const char* name;
    int major;
    uint32_t padding;  // small: the longer title goes through the temporary file
    uint16_t saveAs;
    ExpectedTag expected;
    int writtenMajor;
};

TEST(OracleTest, SavedFilesReadTheSameInMutagen) {
    EnsureEngine();
    TempDir dir;
    // Only TIT2 is changed, so every other frame must keep the encoding it was read with.
    const ExpectedTag after23 = {{"TIT2", {0, u"", kNewTitle}},
                                 {"TPE1", {1, u"", kArtist}},
                                 {"TALB", {1, u"", kAlbum}},
                                 {"TXXX", {1, kDesc, kValue}}};
    const ExpectedTag after24 = {{"TIT2", {0, u"", kNewTitle}},
                                 {"TPE1", {1, u"", kArtist}},
                                 {"TALB", {2, u"", kAlbum}},
                                 {"TCOM", {3, u"", kComposer}},
                                 {"TXXX", {3, kDesc, kValue}}};
    // Encodings 2 and 3 do not exist in 2.3, so TALB, TCOM and TXXX are expected to come out as
    // encoding 1, while TIT2 stays at 0.
    const ExpectedTag after24as23 = {{"TIT2", {0, u"", kNewTitle}},
                                     {"TPE1", {1, u"", kArtist}},
                                     {"TALB", {1, u"", kAlbum}},
                                     {"TCOM", {1, u"", kComposer}},
                                     {"TXXX", {1, kDesc, kValue}}};
    // A padding of 2000 leaves room for the longer title, while 0 does not; the expected inPlace
    // vector below depends on this order of cases.
    const std::vector<Scenario> scenarios = {
        {"2.3 in place", 3, 2000, 0, after23, 3},
        {"2.3 through the temporary file", 3, 0, 0, after23, 3},
        {"2.4 in place", 4, 2000, 0, after24, 4},
        {"2.4 through the temporary file", 4, 0, 0, after24, 4},
        {"2.4 saved as 2.3", 4, 0, 0x0300, after24as23, 3},
        {"2.3 saved as 2.4", 3, 2000, 0x0400, after23, 4},
    };

    std::vector<fs::path> files;
    std::vector<Bytes> audios;
    std::vector<bool> inPlace;
    for (size_t i = 0; i < scenarios.size(); ++i) {
        const auto& s = scenarios[i];
        SCOPED_TRACE(s.name);
        // Each scenario keeps its own audio bytes so the check after the reader compares every
        // file against exactly what was written behind its tag.
        const Bytes audio = Cat({B({0xFF, 0xFB, 0x90, 0x64}), FakeAudio(5000, static_cast<uint32_t>(i + 1))});
        const fs::path p = dir / ("song" + std::to_string(i) + ".mp3");
        WriteFile(p, Cat({Tag(s.major, s.major == 3 ? Frames23() : Frames24(), s.padding), audio}));
        // The file size is what tells the two save paths apart: an unchanged size counts as an
        // in-place save.
        const size_t sizeBefore = ReadFile(p).size();
        {
            CurrentFile = U16Path(p);
            TID3v2Class tag(CurrentFile);
            auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
            // ASSERT_NE returns from the whole test, not just from this loop pass, so the
            // remaining scenarios are skipped.
            ASSERT_NE(title, nullptr);
            title->SetText(kNewTitle);
            tag.NormalizeFrames();
            tag.Save(s.saveAs);
        }
        inPlace.push_back(ReadFile(p).size() == sizeBefore);
        files.push_back(p);
        audios.push_back(audio);
    }
    // Both roads are really taken.
    EXPECT_EQ(inPlace, (std::vector<bool>{true, false, true, false, false, true}));

    // All files go to the reader in one call, and the results are indexed in the same order as
    // scenarios.
    const auto tags = ReadTagsWithOracle(files);
    ASSERT_EQ(tags.size(), scenarios.size());
    for (size_t i = 0; i < scenarios.size(); ++i) {
        SCOPED_TRACE(scenarios[i].name);
        const auto& t = tags[i];
        ASSERT_TRUE(t.Ok) << t.Error;
        EXPECT_EQ(t.Major, scenarios[i].writtenMajor);
        // Each frame must carry exactly one text and each id may appear once, so a duplicated
        // frame fails here rather than being overwritten in the map.
        std::map<std::string, Expected> seen;
        for (const auto& f : t.Frames) {
            ASSERT_EQ(f.Texts.size(), 1u) << f.Id;
            EXPECT_EQ(seen.count(f.Id), 0u) << f.Id;
            seen[f.Id] = {f.Encoding, Utf8ToUtf16(f.Description), Utf8ToUtf16(f.Texts[0])};
        }
        // Equal sizes together with the lookup of every expected id mean the reader saw exactly
        // the expected frames, no more and no fewer.
        ASSERT_EQ(seen.size(), scenarios[i].expected.size());
        for (const auto& [id, e] : scenarios[i].expected) {
            SCOPED_TRACE(id);
            ASSERT_EQ(seen.count(id), 1u);
            EXPECT_EQ(seen[id].encoding, e.encoding);
            EXPECT_EQ(Utf16ToUtf8(seen[id].description), Utf16ToUtf8(e.description));
            EXPECT_EQ(Utf16ToUtf8(seen[id].text), Utf16ToUtf8(e.text));
        }
        const Bytes file = ReadFile(files[i]);
        // t.Size is taken as the tag length reported by the reader; the four-iterator std::equal
        // also demands equal lengths, so any byte added to or lost from the audio fails.
        ASSERT_LE(static_cast<size_t>(t.Size), file.size());
        EXPECT_TRUE(std::equal(file.begin() + t.Size, file.end(), audios[i].begin(), audios[i].end()));
    }
}

}  // namespace

// The second reader answers the same shape: every value of a 2.4 text list and a
// picture's size.
TEST(TagLibOracle, ReadsTextListsAndPictures) {
    TempDir dir;
    // The APIC body holds encoding 0, the MIME type with its terminator, type byte 3, the
    // description "cover" with its terminator, and 300 bytes of value 7, which the reader reports
    // as type:description:size.
    const Bytes apic = Cat({B({0}), Str("image/png"), B({0, 3}), Str("cover"), B({0}), Bytes(300, 7)});
    // The two UTF-8 values are separated by a zero byte and come back joined with a slash.
    WriteFile(dir / "a.mp3", Cat({Tag(4, Cat({Frame(4, "TPE1", Cat({B({3}), Str("A"), B({0}), Str("B")})),
                                              Frame(4, "APIC", apic)})),
                                  FakeAudio(400)}));
    EXPECT_EQ(TagLibLines(dir / "a.mp3"), "version=2.4\nAPIC=3:cover:300\nTPE1=A/B\n");
    // A file with no tag gives a single ERROR line instead of failing the call.
    WriteFile(dir / "b.mp3", FakeAudio(400));
    EXPECT_EQ(TagLibLines(dir / "b.mp3"), "ERROR=no ID3v2 tag\n");
}
