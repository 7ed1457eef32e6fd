// Chapters and tables of contents through Convert: the frames they embed are
// rewritten for the other version with their flags on the right bits and their
// extras in the right order, read by mutagen and TagLib; a chapter that truly
// cannot be rewritten leaves the table of contents with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "id3/Conversion.h"
#include "id3/ID3v2Class.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

Bytes Latin1(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// A chapter "ch1" from 0 to 5000 ms embedding the frames.
Bytes Chapter(const Bytes& frames) {
    return Cat({Str("ch1"), B({0}), BE32(0), BE32(5000), BE32(0xFFFFFFFF), BE32(0xFFFFFFFF), frames});
}
// A table of contents "toc" listing ch1, embedding a title.
Bytes Contents(int major) {
    return Cat({Str("toc"), B({0, 3, 1}), Str("ch1"), B({0}), Frame(major, "TIT2", Latin1("Contents"))});
}

// The header of the first embedded frame with the id in the file (10 bytes).
Bytes EmbeddedHeader(const Bytes& file, const std::string& id) {
    const Bytes chap = Str("CHAP");
    auto at = std::search(file.begin(), file.end(), chap.begin(), chap.end());
    const Bytes want = Str(id);
    at = std::search(at, file.end(), want.begin(), want.end());
    if (file.end() - at < 10) return {};
    return Bytes(at, at + 10);
}

struct Converted {
    std::vector<std::string> dropped;
    Bytes file;
    std::set<std::string> mutagen, taglib;
};

Converted Convert(const std::filesystem::path& path, const Bytes& tag, int target) {
    WriteFile(path, Cat({tag, FakeAudio(400)}));
    Converted r;
    {
        TID3v2Class t(U16Path(path));
        TConversionReport report;
        EXPECT_TRUE(MakeCompatibleReporting(t, target, report));
        for (const auto& d : report.Dropped) r.dropped.push_back(Utf16ToUtf8(d));
        t.NormalizeFrames();
        t.Save(VersionWordOf(target));
    }
    r.file = ReadFile(path);
    r.mutagen = LineSet(OracleLines(path));
    r.taglib = LineSet(TagLibLines(path));
    return r;
}

class Chapters : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    TempDir dir;
};

}  // namespace

// 2.4 embedded frames with a data length indicator, unsynchronisation and status
// flags become plain 2.3 frames with the status on the 2.3 bits; both readers see
// the chapter, its texts and the table of contents that lists it.
TEST_F(Chapters, EmbeddedFramesWithFormatFlagsAreCarriedTo23) {
    const Bytes title = Latin1("Intro");
    const Bytes withLength = Frame(4, "TIT2", Cat({Syncsafe(static_cast<uint32_t>(title.size())), title}), 0x70, 0x01);
    // "A", 0xFF, 0xE9 (Latin-1 "Aÿé"), unsynchronised: a zero byte after 0xFF.
    const Bytes plainArtist = B({0, 'A', 0xFF, 0xE9, 0});
    const Bytes unsynced =
        Frame(4, "TPE1", Cat({Syncsafe(static_cast<uint32_t>(plainArtist.size())), B({0, 'A', 0xFF, 0, 0xE9, 0})}),
              0x20, 0x03);
    const Bytes tag = Tag(4, Cat({Frame(4, "TALB", Latin1("Disc")), Frame(4, "CTOC", Contents(4)),
                                  Frame(4, "CHAP", Chapter(Cat({withLength, unsynced})))}));
    const Converted r = Convert(dir / "a.mp3", tag, vvID3v23);
    EXPECT_EQ(r.dropped, std::vector<std::string>{});
    EXPECT_EQ(r.mutagen.count("CHAP=ch1:0-5000:TIT2=Intro;TPE1=A\xC3\xBF\xC3\xA9"), 1u)
        << ::testing::PrintToString(r.mutagen);
    EXPECT_EQ(r.mutagen.count("CTOC=toc:ch1:TIT2=Contents"), 1u);
    EXPECT_EQ(r.taglib.count("CHAP=ch1:0-5000:TIT2=Intro;TPE1=A\xC3\xBF\xC3\xA9"), 1u)
        << ::testing::PrintToString(r.taglib);
    EXPECT_EQ(r.taglib.count("CTOC=toc:ch1:TIT2=Contents"), 1u);
    // 2.4 status 0x70 (tag alter, file alter, read only) is 0xE0 in 2.3; 0x20 (file
    // alter) is 0x40. No format flag is left: 2.3 has no length indicator and no
    // unsynchronisation of its own per frame.
    EXPECT_EQ(EmbeddedHeader(r.file, "TIT2"), Cat({Str("TIT2"), BE32(static_cast<uint32_t>(title.size())), B({0xE0, 0})}));
    EXPECT_EQ(EmbeddedHeader(r.file, "TPE1"),
              Cat({Str("TPE1"), BE32(static_cast<uint32_t>(plainArtist.size())), B({0x40, 0})}));
}

// Each status bit alone, both ways: a 2.3 bit lands on its 2.4 bit and back, the
// sizes syncsafe in 2.4 and plain in 2.3. One bit at a time, so that two bits
// swapped cannot hide behind a byte that holds both.
TEST_F(Chapters, EmbeddedStatusFlagsLandOnTheOtherVersionsBits) {
    const std::string longTitle(200, 'C');  // a size whose syncsafe form differs
    const auto size = static_cast<uint32_t>(longTitle.size() + 2);
    const struct {
        uint8_t status23, status24;
    } cases[] = {{0x80, 0x40}, {0x40, 0x20}, {0x20, 0x10}, {0xE0, 0x70}, {0, 0}};
    for (const auto& c : cases) {
        for (const int from : {3, 4}) {
            SCOPED_TRACE(::testing::Message() << "2." << from << " status 0x" << std::hex
                                              << int(from == 3 ? c.status23 : c.status24));
            const int to = from == 3 ? 4 : 3;
            const Bytes tag =
                Tag(from, Frame(from, "CHAP", Chapter(Frame(from, "TIT2", Latin1(longTitle),
                                                            from == 3 ? c.status23 : c.status24))));
            const Converted r = Convert(dir / "b.mp3", tag, to == 4 ? vvID3v24 : vvID3v23);
            EXPECT_EQ(r.dropped, std::vector<std::string>{});
            EXPECT_EQ(EmbeddedHeader(r.file, "TIT2"),
                      to == 4 ? Cat({Str("TIT2"), Syncsafe(size), B({c.status24, 0})})
                              : Cat({Str("TIT2"), BE32(size), B({c.status23, 0})}));
            EXPECT_EQ(r.mutagen.count("CHAP=ch1:0-5000:TIT2=" + longTitle), 1u)
                << ::testing::PrintToString(r.mutagen);
            EXPECT_EQ(r.taglib.count("CHAP=ch1:0-5000:TIT2=" + longTitle), 1u) << ::testing::PrintToString(r.taglib);
        }
    }
}

// A chapter whose embedded frame cannot be carried (compressed without the size
// that 2.3 needs) is left out, and the table of contents no longer lists it: no
// reader is pointed at a chapter that is not there. Both are named.
TEST_F(Chapters, ChapterThatCannotBeCarriedLeavesTheTableOfContentsWithIt) {
    const Bytes compressed = Frame(4, "TIT2", B({0x78, 0x9C, 1, 2, 3}), 0, 0x08);
    const Bytes tag = Tag(4, Cat({Frame(4, "TALB", Latin1("Disc")), Frame(4, "CTOC", Contents(4)),
                                  Frame(4, "CHAP", Chapter(compressed))}));
    MessageRecorder rec;
    const Converted r = Convert(dir / "c.mp3", tag, vvID3v23);
    EXPECT_EQ(r.dropped, (std::vector<std::string>{"CHAP: its embedded frames cannot be rewritten, not carried over",
                                                   "CTOC toc: entry ch1 left out with its chapter"}));
    EXPECT_EQ(r.mutagen.count("CTOC=toc::TIT2=Contents"), 1u) << ::testing::PrintToString(r.mutagen);
    EXPECT_EQ(r.taglib.count("CTOC=toc::TIT2=Contents"), 1u) << ::testing::PrintToString(r.taglib);
    for (const auto& line : r.mutagen) EXPECT_NE(line.rfind("CHAP", 0), 0u) << line;
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
}
