// Editing a tag object from plain page values, without a window: the year rule,
// the genre rendering, the encoding rule and the changed-fields rule that Update
// and Mass tag share, each applied to a tag read from bytes built here, saved, and
// read back by an independent reader.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "MainState.h"
#include "TagEditing.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v2Class.h"
#include "support/Oracle.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

Bytes Latin1(const std::string& text) { return Cat({B({0}), Str(text)}); }

Texts TextsOf(const OracleTag& t, const std::string& id) {
    for (const auto& f : t.Frames)
        if (f.Id == id) return f.Texts;
    return {"<none>"};
}

const OracleFrame* FrameOf(const OracleTag& t, const std::string& id) {
    for (const auto& f : t.Frames)
        if (f.Id == id) return &f;
    return nullptr;
}

class TagEditingTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    fs::path Put(const std::string& name, const Bytes& bytes) {
        WriteFile(tmp.Path() / name, bytes);
        return tmp.Path() / name;
    }
    // Loads the file, lets edit change the tag, and saves it with the word.
    template <typename F>
    void Edit(const fs::path& p, uint16_t word, F&& edit) {
        TID3v2Class tag(U16Path(p));
        edit(tag, TagEditing::SavedMajor(tag, word == 0xFFFF ? tag.Version : word));
        tag.NormalizeFrames();
        tag.Save(word == 0xFFFF ? tag.Version : word);
    }
    TempDir tmp;
};

constexpr uint16_t kOwnVersion = 0xFFFF;  // Update: the tag's own version word

TEST_F(TagEditingTest, SavedMajorOfEachVersionAndWord) {
    const struct {
        Bytes file;
        uint16_t word;
        int major;
    } cases[] = {
        {FakeAudio(100), 0, 4},
        {Cat({Tag(2, Frame(2, "TP1", Latin1("A"))), FakeAudio(100)}), 0, 3},
        {Cat({Tag(3, Frame(3, "TPE1", Latin1("A"))), FakeAudio(100)}), 0, 3},
        {Cat({Tag(4, Frame(4, "TPE1", Latin1("A"))), FakeAudio(100)}), 0, 4},
        {Cat({Tag(2, Frame(2, "TP1", Latin1("A"))), FakeAudio(100)}), 0x0200, 2},
        {Cat({Tag(3, Frame(3, "TPE1", Latin1("A"))), FakeAudio(100)}), 0x0400, 4},
    };
    for (const auto& c : cases) {
        TID3v2Class tag(U16Path(Put("v.mp3", c.file)));
        EXPECT_EQ(TagEditing::SavedMajor(tag, c.word), c.major) << c.word;
    }
}

// A 2.4 frame whose body is stored compressed (the 2.4 data length indicator, then
// the zlib stream).
Bytes Compressed24(const std::string& id, const Bytes& body) {
    uLongf size = compressBound(body.size());
    Bytes packed(size);
    compress(packed.data(), &size, body.data(), body.size());
    packed.resize(size);
    return Frame(4, id, Cat({Syncsafe(static_cast<uint32_t>(body.size())), packed}), 0, 0x09);
}

// The year goes into the frame the saved version holds years in, keeping the month,
// day and time the tag held; date frames of the other version take the year or go.
// Whatever the version and whichever frames other taggers left, both readers show
// the new year and nothing else of the old date changes.
TEST_F(TagEditingTest, YearRuleForUpdateAndMassTag) {
    const struct Case {
        std::string name;
        Bytes frames;
        int major;      // of the file, and of the save
        uint16_t word;  // kOwnVersion for Update, 0 for Mass tag
        std::vector<std::string> mutagen, taglib;  // date lines after the edit, sorted
    } cases[] = {
        {"u23", Frame(3, "TYER", Latin1("1999")), 3, kOwnVersion, {"TYER=2011"}, {"TDRC=2011"}},
        {"u24", Frame(4, "TDRC", Latin1("1980-02-03")), 4, kOwnVersion, {"TDRC=2011-02-03"}, {"TDRC=2011-02-03"}},
        // Picard and foobar2000 write a TDRC into 2.3 tags: it becomes the 2.3
        // frames, with the new year.
        {"u23tdrc", Frame(3, "TDRC", Latin1("2010-05-06")), 3, kOwnVersion, {"TDAT=0605", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06"}},
        {"m23tdrc", Cat({Frame(3, "TYER", Latin1("2010")), Frame(3, "TDRC", Latin1("2010-05-06T10:20"))}), 3, 0,
         {"TDAT=0605", "TIME=1020", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06T10:20", "TIME=<6 bytes>"}},
        // A 2.4 tag whose only date is in 2.3 frames: one recording time, keeping
        // their day, month and time.
        {"u24tyer", Frame(4, "TYER", Latin1("1994")), 4, kOwnVersion, {"TDRC=2011"}, {"TDRC=2011"}},
        {"m24tyer",
         Cat({Frame(4, "TYER", Latin1("1994")), Frame(4, "TDAT", Latin1("0605")), Frame(4, "TIME", Latin1("1020"))}), 4,
         0, {"TDRC=2011-05-06 10:20"}, {"TDRC=2011-05-06T10:20"}},
        {"m24both", Cat({Frame(4, "TDRC", Latin1("2010-05-06")), Frame(4, "TYER", Latin1("2010"))}), 4, 0,
         {"TDRC=2011-05-06"}, {"TDRC=2011-05-06"}},
        // A date held as stored bytes (compressed): its month and day stay.
        {"u24zip", Compressed24("TDRC", Latin1("2004-05-06")), 4, kOwnVersion, {"TDRC=2011-05-06"},
         {"TDRC=2011-05-06"}},
        {"mnone", {}, 4, 0, {"TDRC=2011"}, {"TDRC=2011"}},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = Put(c.name + ".mp3", c.frames.empty() ? FakeAudio(200) : Cat({Tag(c.major, c.frames), FakeAudio(200)}));
        MessageRecorder rec;
        ASSERT_NO_THROW(Edit(p, c.word, [](TID3v2Class& tag, int major) { TagEditing::PutYear(tag, 2011, major); }));
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
        files.push_back(p);
    }
    ExpectDatesBothReadersShow(files, cases);
}

TEST_F(TagEditingTest, ShownYearFrameIsTheVersionsOwn) {
    const Bytes both4 = Cat({Tag(4, Cat({Frame(4, "TYER", Latin1("1999")), Frame(4, "TDRC", Latin1("2004"))})),
                             FakeAudio(100)});
    const Bytes both3 = Cat({Tag(3, Cat({Frame(3, "TDRC", Latin1("2004")), Frame(3, "TYER", Latin1("1999"))})),
                             FakeAudio(100)});
    const Bytes only = Cat({Tag(4, Frame(4, "TYER", Latin1("1999"))), FakeAudio(100)});
    TID3v2Class a(U16Path(Put("a.mp3", both4))), b(U16Path(Put("b.mp3", both3))), c(U16Path(Put("c.mp3", only)));
    EXPECT_EQ(TagEditing::ShownYearFrame(a), a.FindFrame("TDRC", 1));
    EXPECT_EQ(TagEditing::ShownYearFrame(b), b.FindFrame("TYER", 1));
    EXPECT_EQ(TagEditing::ShownYearFrame(c), c.FindFrame("TYER", 1));
}

TEST_F(TagEditingTest, GenreRowsBecomeTheEntriesOfOneFrame) {
    // A 2.4 tag: 2.3 holds one free text at most, after its references, so a refined
    // genre followed by a free text reads back there as one refinement.
    const fs::path three = Put("three.mp3", Cat({Tag(4, Frame(4, "TCON", Latin1("(17)(13)Jazz"))), FakeAudio(100)}));
    const fs::path none = Put("none.mp3", Cat({Tag(4, Frame(4, "TIT2", Latin1("T"))), FakeAudio(100)}));
    const fs::path removed = Put("removed.mp3", Cat({Tag(3, Frame(3, "TCON", Latin1("(17)"))), FakeAudio(100)}));
    QString shown;
    // Fewer rows than entries: the rest go; a refined genre of the table keeps its
    // two parts; a user-defined text is the content as shown.
    Edit(three, kOwnVersion, [&](TID3v2Class& tag, int) {
        shown = TagEditing::PutGenres(tag, {{"Rock:Live", true}, {"My Style", false}});
    });
    EXPECT_EQ(shown.toStdString(), "Rock:Live/My Style");
    // More rows than entries (none): each row appended; text beyond ISO-8859-1
    // switches the frame's encoding.
    Edit(none, kOwnVersion, [&](TID3v2Class& tag, int) {
        shown = TagEditing::PutGenres(tag, {{"Pop", true}, {QString::fromUtf8("\xD0\x9F\xD0\xB0"), false}});
    });
    EXPECT_EQ(shown.toStdString(), "Pop/\xD0\x9F\xD0\xB0");
    // No row: the frame goes.
    Edit(removed, kOwnVersion, [&](TID3v2Class& tag, int) { shown = TagEditing::PutGenres(tag, {}); });
    EXPECT_EQ(shown.toStdString(), "");

    TID3v2Class a(U16Path(three)), b(U16Path(none)), c(U16Path(removed));
    auto entries = [](TID3v2Class& t) {
        Texts r;
        if (auto* f = dynamic_cast<TTCONFrame*>(t.FindFrame("TCON", 1)))
            for (int i = 0; i < f->GetEntryCount(); ++i)
                r.push_back(Utf16ToUtf8(f->GetEntry(i)->Content) + "|" + Utf16ToUtf8(f->GetEntry(i)->Refinement));
        return r;
    };
    EXPECT_EQ(entries(a), (Texts{"Rock|Live", "My Style|"}));
    EXPECT_EQ(entries(b), (Texts{"Pop|", "\xD0\x9F\xD0\xB0|"}));
    EXPECT_EQ(c.FindFrame("TCON", 1), nullptr);
    const auto tags = ReadTagsWithOracle({none});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    ASSERT_NE(FrameOf(tags[0], "TCON"), nullptr);
    EXPECT_NE(FrameOf(tags[0], "TCON")->Encoding, 0);
}

// Only the changed fields of the V2 page are written; the texts the file list
// shows afterwards come back.
TEST_F(TagEditingTest, OnlyChangedFieldsOfThePageAreWritten) {
    const fs::path p = Put("p.mp3", Cat({Tag(4, Cat({Frame(4, "TPE1", Latin1("Old")), Frame(4, "TIT2", Latin1("Keep")),
                                                     Frame(4, "TALB", Latin1("Disc"))}),
                                             64),
                                         FakeAudio(300)}));
    TV2PageValues page;
    page.artist = QStringLiteral("  A / B ");
    page.title = QStringLiteral("Not written");
    page.album = QString();
    page.track = 5;
    page.tracks = 12;
    TChangedFields changed;
    changed.Set(1);   // artist
    changed.Set(4);   // album
    changed.Set(6);   // track total
    changed.Set(99);  // no field
    std::vector<TListCell> cells;
    Edit(p, kOwnVersion, [&](TID3v2Class& tag, int major) { cells = TagEditing::ApplyV2Page(tag, page, changed, major); });
    EXPECT_EQ(cells, (std::vector<TListCell>{{ColArtist, "A / B"}, {ColAlbum, ""}}));
    const auto tags = ReadTagsWithOracle({p});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    // A 2.4 tag takes the shown list back as a list; a cleared album goes.
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), (Texts{"A", "B"}));
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"Keep"});
    EXPECT_EQ(TextsOf(tags[0], "TALB"), Texts{"<none>"});
    EXPECT_EQ(TextsOf(tags[0], "TRCK"), Texts{"05/12"});
}

TEST_F(TagEditingTest, MassTagWritesOnlyTheFilledFields) {
    const fs::path p = Put("m.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1("Old")), Frame(3, "TCON", Latin1("(17)(13)"))})),
                                         FakeAudio(300)}));
    bool changed = true;
    Edit(p, 0, [&](TID3v2Class& tag, int major) { changed = TagEditing::ApplyMassTag(tag, {}, major); });
    EXPECT_FALSE(changed);
    Edit(p, 0, [&](TID3v2Class& tag, int major) {
        changed = TagEditing::ApplyMassTag(tag, {.artist = {}, .album = "Disc", .genre = "Jazz", .year = 0}, major);
    });
    EXPECT_TRUE(changed);
    const auto tags = ReadTagsWithOracle({p});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"Old"});
    EXPECT_EQ(TextsOf(tags[0], "TALB"), Texts{"Disc"});
    EXPECT_EQ(TextsOf(tags[0], "TCON"), Texts{"(8)"});  // a 2.3 tag names a genre of the table by number
    EXPECT_EQ(TextsOf(tags[0], "TYER"), Texts{"<none>"});
}

}  // namespace
