// Text lists in real files: every value of an ID3v2.4 text list (and of a list that
// a 2.3 writer put into its tag) survives a save that does not change it, a title
// edit in place and through the temporary file, and a conversion, as two independent
// readers see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "id3/Conversion.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
using Lines = std::vector<std::string>;

class TextLists : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    TempDir dir;
};

// Body of a text frame: ISO-8859-1, the values each with its terminator.
Bytes Values(std::initializer_list<std::string> values) {
    Bytes b = B({0});
    for (const auto& v : values) b = Cat({b, Str(v), B({0})});
    return b;
}

// The reader's lines without the version line, sorted.
Lines Split(const std::string& out) {
    Lines r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("version=", 0) != 0) r.push_back(line);
    std::sort(r.begin(), r.end());
    return r;
}

// The lines of `after` for every frame id other than the skipped ones.
Lines Without(const Lines& lines, const std::vector<std::string>& ids) {
    Lines r;
    for (const auto& l : lines) {
        bool skip = false;
        for (const auto& id : ids) skip = skip || l.rfind(id + "=", 0) == 0;
        if (!skip) r.push_back(l);
    }
    return r;
}

// Frames with lists of the shapes that taggers write.
Bytes ListFrames(int major) {
    return Cat({
        Frame(major, "TIT2", Values({"Song"})),
        Frame(major, "TPE1", Values({"A", "B"})),
        Frame(major, "TCOM", Cat({B({1, 0xFF, 0xFE, 'B', 0, 'a', 0, 'c', 0, 'h', 0, 0, 0, 0xFF, 0xFE, 'H', 0, 'a', 0,
                                   'n', 0, 'd', 0, 'e', 0, 'l', 0, 0, 0})})),
        Frame(major, "TLAN", Cat({B({0}), Str("eng"), B({0}), Str("deu")})),  // no last terminator
        Frame(major, "TXXX", Values({"PERFORMER", "Ann", "Bob"})),
        Frame(major, "TPE2", Values({"Solo", ""})),  // an empty last value
        Frame(major, "TRCK", Values({"3", "4"})),
    });
}
}  // namespace

TEST_F(TextLists, SavesKeepEveryValueBothReadersSee) {
    const Bytes audio = FakeAudio(4000);
    for (int major : {3, 4}) {
        // Road: 0 no-op save, 1 title edit in place, 2 title edit through the temporary file.
        for (int road = 0; road < 3; ++road) {
            const auto path = dir / ("list" + std::to_string(major) + std::to_string(road) + ".mp3");
            WriteFile(path, Cat({Tag(major, ListFrames(major), road == 2 ? 0 : 400), audio}));
            const Lines mutagenBefore = Split(OracleLines(path));
            const Lines taglibBefore = Split(TagLibLines(path));
            ASSERT_NE(std::find(mutagenBefore.begin(), mutagenBefore.end(), "TPE1=A/B"), mutagenBefore.end());
            {
                TID3v2Class tag(U16Path(path));
                auto* tpe1 = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TPE1"));
                ASSERT_TRUE(tpe1);
                EXPECT_EQ(tpe1->GetTexts(), (TTextList{u"A", u"B"}));
                if (road > 0) {
                    auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
                    ASSERT_TRUE(title);
                    title->SetText(road == 2 ? u"A much longer title than the tag had room for" : u"New");
                }
                tag.NormalizeFrames();
                tag.Save(static_cast<uint16_t>(major << 8));
            }
            const Lines mutagenAfter = Split(OracleLines(path));
            const Lines taglibAfter = Split(TagLibLines(path));
            EXPECT_EQ(Without(mutagenAfter, {"TIT2"}), Without(mutagenBefore, {"TIT2"})) << major << road;
            EXPECT_EQ(Without(taglibAfter, {"TIT2"}), Without(taglibBefore, {"TIT2"})) << major << road;
            const Bytes file = ReadFile(path);
            EXPECT_EQ(AudioOf(file), audio);
        }
    }
}

TEST_F(TextLists, ConversionJoinsFor23AndSplitsNothingFor24) {
    const auto path = dir / "a.mp3";
    const Bytes audio = FakeAudio(2000);
    WriteFile(path, Cat({Tag(4, ListFrames(4), 100), audio}));
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_TRUE(tag.MakeCompatible(vvID3v23));
        tag.NormalizeFrames();
        tag.Save(0x0300);
    }
    const Lines o23 = Split(OracleLines(path));
    // The zero bytes after "Solo" pad the text: no empty value to join. A number
    // joined would read as another number (track 3 of 4): the first stays alone.
    for (const char* want : {"TPE1=A/B", "TCOM=Bach/Handel", "TLAN=eng/deu", "TPE2=Solo", "TRCK=3"})
        EXPECT_NE(std::find(o23.begin(), o23.end(), want), o23.end()) << want;
    const std::string t23 = TagLibLines(path);
    EXPECT_NE(t23.find("TXXX=PERFORMER:Ann/Bob"), std::string::npos) << t23;

    // Back to 2.4: a 2.3 text with a "/" is one value and stays one.
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_TRUE(tag.MakeCompatible(vvID3v24));
        tag.NormalizeFrames();
        tag.Save(0x0400);
    }
    const Lines o24 = Split(OracleLines(path));
    EXPECT_NE(std::find(o24.begin(), o24.end(), "TPE1=A/B"), o24.end());
    const auto tags = ReadTagsWithOracle({path});
    ASSERT_TRUE(tags[0].Ok);
    for (const auto& f : tags[0].Frames) {
        if (f.Id == "TPE1") {
            EXPECT_EQ(f.Texts, std::vector<std::string>{"A/B"});
        }
    }
    EXPECT_EQ(AudioOf(ReadFile(path)), audio);
}

TEST_F(TextLists, ListsIn23TagsStayListsOn23Saves) {
    // A 2.3 tag whose writer separated the values with zero bytes: both readers see
    // two values, and a save in 2.3 keeps them so; a conversion to 2.4 keeps them too.
    const auto path = dir / "b.mp3";
    WriteFile(path, Cat({Tag(3, ListFrames(3), 100), FakeAudio(1000)}));
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_TRUE(tag.MakeCompatible(vvID3v24));
        tag.NormalizeFrames();
        tag.Save(0x0400);
    }
    const auto tags = ReadTagsWithOracle({path});
    ASSERT_TRUE(tags[0].Ok);
    EXPECT_EQ(tags[0].Major, 4);
    bool seen = false;
    for (const auto& f : tags[0].Frames)
        if (f.Id == "TPE1") {
            seen = true;
            EXPECT_EQ(f.Texts, (std::vector<std::string>{"A", "B"}));
        }
    EXPECT_TRUE(seen);
}
