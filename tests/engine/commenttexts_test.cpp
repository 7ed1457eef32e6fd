// Comments and lyrics whose text holds a zero byte between two strings, as some
// taggers write them: every save keeps the second string, which mutagen shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "id3/CommentFrames.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

// Builds a COMM or USLT body in the ID3v2 layout: one encoding byte, the three-letter language
// "eng", then the description and text bytes exactly as given. Callers supply their own
// terminators, e.g. encoding 0, description "d\0", texts "first\0second\0".
Bytes CommentBody(uint8_t encoding, const Bytes& description, const Bytes& texts) {
    return Cat({B({encoding}), Str("eng"), description, texts});
}

// Before each test, SetUp runs EnsureEngine. dir gives each test a temporary directory, and every
// pass of a loop reuses a.mp3 inside it.
class CommentTexts : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    TempDir dir;
};

}  // namespace

TEST_F(CommentTexts, SecondStringSurvivesEverySave) {
    // latin holds "first", a zero, "second" and a closing zero. utf16 gives each string its own FF
    // FE byte-order mark and two-byte terminator: "d" as the description, then "A" and "B" as the
    // texts.
    const Bytes latin = CommentBody(0, Cat({Str("d"), B({0})}), Cat({Str("first"), B({0}), Str("second"), B({0})}));
    const Bytes utf16 = CommentBody(1, B({0xFF, 0xFE, 'd', 0, 0, 0}),
                                    B({0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 0, 0}));
    // The five cases cover COMM and USLT under majors 3 and 4 with the Latin-1 body. The UTF-16
    // body is tried only as a 2.3 COMM.
    const struct {
        const char* name;
        int major;
        const char* id;
        Bytes body;
    } cases[] = {
        {"2.3 COMM", 3, "COMM", latin}, {"2.4 COMM", 4, "COMM", latin}, {"2.3 USLT", 3, "USLT", latin},
        {"2.4 USLT", 4, "USLT", latin}, {"2.3 UTF-16 COMM", 3, "COMM", utf16},
    };
    for (const auto& c : cases) {
        // Each case is saved twice: once with nothing touched, and once after setting TIT2 to "T",
        // the text it already holds, so the tag has an edit to process.
        for (const bool titleEdit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (titleEdit ? ", title edit" : ", no-op save"));
            const auto path = dir / "a.mp3";
            const Bytes audio = FakeAudio(500);
            // The tag holds TIT2 "T" (encoding 0) and then the frame under test, followed by 500
            // bytes of fake audio that must come out of the save unchanged.
            WriteFile(path, Cat({Tag(c.major, Cat({Frame(c.major, "TIT2", Cat({B({0}), Str("T")})),
                                                   Frame(c.major, c.id, c.body)})),
                                 audio}));
            // Both readers' output is taken before the save, so the test checks that saving
            // changes nothing they show rather than comparing against a fixed text.
            const std::string mutagenBefore = OracleLines(path), taglibBefore = TagLibLines(path);
            {
                // The tag is scoped so that it is destroyed before the file is read back.
                TID3v2Class tag(U16Path(path));
                if (titleEdit) dynamic_cast<TBaseTxxxFrame&>(*tag.FindFrame("TIT2")).SetText(u"T");
                tag.Save(0);
            }
            EXPECT_EQ(OracleLines(path), mutagenBefore);
            EXPECT_EQ(TagLibLines(path), taglibBefore);
            const Bytes file = ReadFile(path);
            // The whole body, including the second string and its zero, must still appear byte for
            // byte somewhere in the saved file.
            EXPECT_NE(std::search(file.begin(), file.end(), c.body.begin(), c.body.end()), file.end());
            EXPECT_EQ(AudioOf(file), audio);
            // mutagen shows both strings of a comment.
            if (std::string(c.id) == "COMM" && c.body == latin) {
                const auto read = ReadTagsWithOracle({path});
                ASSERT_TRUE(read[0].Ok);
                const auto comm = std::find_if(read[0].Frames.begin(), read[0].Frames.end(),
                                               [](const OracleFrame& f) { return f.Id == "COMM"; });
                ASSERT_NE(comm, read[0].Frames.end());
                EXPECT_EQ(comm->Texts, (std::vector<std::string>{"first", "second"}));
            }
        }
    }
}

TEST_F(CommentTexts, ANewTextReplacesEveryString) {
    TCOMMFrame f;
    // Loading splits the text at its zero: "first" goes into Text and "second" into MoreTexts.
    LoadFrameBody(f, CommentBody(0, B({0}), Cat({Str("first"), B({0}), Str("second"), B({0})})));
    EXPECT_EQ(f.Text, u"first");
    EXPECT_EQ(f.MoreTexts, TTextList{u"second"});
    EXPECT_FALSE(f.IsEmpty());
    // The same text changes nothing; another one is the whole text.
    f.SetText(u"first");
    // Setting the text it already holds leaves MoreTexts in place, so the body saves byte for byte
    // as it was loaded.
    EXPECT_EQ(SaveFrameBody(f), CommentBody(0, B({0}), Cat({Str("first"), B({0}), Str("second"), B({0})})));
    f.SetText(u"new");
    // A different text clears MoreTexts, so only "new" and its zero are written.
    EXPECT_EQ(SaveFrameBody(f), CommentBody(0, B({0}), Cat({Str("new"), B({0})})));
    // A copy takes every string.
    TCOMMFrame source, copy;
    LoadFrameBody(source, CommentBody(0, B({0}), Cat({Str("a"), B({0}), Str("b"), B({0})})));
    copy.Assign(&source);
    // The copy's MoreTexts holds "b", taken from the source's second string.
    EXPECT_EQ(copy.MoreTexts, TTextList{u"b"});
}
