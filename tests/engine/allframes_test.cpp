// A tag holding every kind of text, number, date, genre, credit, comment and lyrics
// frame: it loads, saves unchanged in place, and an independent reader sees the same
// values before and after.
#include <gtest/gtest.h>

#include "id3/ID3v2Class.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
// A text frame body: encoding byte 0 (Latin-1), the string, then a terminating zero byte.
Bytes Latin1Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }
// An encoding byte 0 followed by each string zero-terminated, the layout of the role/name lists in
// TMCL, TIPL and IPLS; {"mix", "Bob"} gives 0 'm' 'i' 'x' 0 'B' 'o' 'b' 0.
Bytes Pairs(const std::vector<std::string>& strings) {
    Bytes r = B({0});
    for (const auto& s : strings) r = Cat({r, Str(s), B({0})});
    return r;
}

// Builds a whole file for version 2.major: the tag, fake audio, then an ID3v1 block, so one save
// has to carry all three parts.
Bytes AllKinds(int major) {
    const bool v24 = major == 4;
    // In 2.4 TCON holds each genre as its own zero-terminated string, while 2.3 keeps them in one
    // string; the reader shows these as "(17)/Chill" and "(17), Chill".
    Bytes frames = Cat({
        Frame(major, "TIT2", Latin1Text("Title")),
        Frame(major, "TRCK", Latin1Text("03/12")),
        Frame(major, "TPOS", Latin1Text("1/2")),
        Frame(major, "TLEN", Latin1Text("123000")),
        Frame(major, "TSRC", Latin1Text("USABC0400001")),
        Frame(major, "TCON", v24 ? Cat({B({0}), Str("(17)"), B({0}), Str("Chill"), B({0})}) : Latin1Text("(17), Chill")),
        Frame(major, "COMM", Cat({B({0}), Str("eng"), Str("short"), B({0}), Str("A comment"), B({0})})),
        Frame(major, "USLT", Cat({B({0}), Str("deu"), Str("words"), B({0}), Str("Lyrics here"), B({0})})),
    });
    if (v24) {
        frames = Cat({frames, Frame(4, "TDRC", Latin1Text("2004-12-25T12:30")), Frame(4, "TDOR", Latin1Text("1999")),
                      Frame(4, "TDEN", Latin1Text("2005")), Frame(4, "TDRL", Latin1Text("2004-12")),
                      Frame(4, "TDTG", Latin1Text("2006-01-02T03:04:05")),
                      Frame(4, "TMCL", Pairs({"guitar", "Ann"})), Frame(4, "TIPL", Pairs({"mix", "Bob"}))});
    } else {
        // 2.3 splits the date across TYER, TDAT (day then month, so 2512 is 25 December) and TIME
        // (hours then minutes), where 2.4 keeps it whole in TDRC.
        frames = Cat({frames, Frame(3, "TYER", Latin1Text("2004")), Frame(3, "TORY", Latin1Text("1999")),
                      Frame(3, "TDAT", Latin1Text("2512")), Frame(3, "TIME", Latin1Text("1230")),
                      Frame(3, "IPLS", Pairs({"guitar", "Ann", "mix", "Bob"}))});
    }
    return Cat({Tag(major, frames, 300), FakeAudio(4000), V1Block("t", "a", "b", "1999", "c", 3, 17)});
}
}  // namespace

TEST(AllFrameKinds, LoadAndSaveUnchangedInPlace) {
    EnsureEngine();
    TempDir dir;
    struct Case { int major; std::vector<std::string> seen; } cases[] = {
        {3, {"version=2.3", "TIT2=Title", "TRCK=03/12", "TPOS=1/2", "TLEN=123000", "TSRC=USABC0400001", "TCON=(17), Chill",
             "COMM=short:A comment", "USLT=words:Lyrics here", "TYER=2004", "TORY=1999", "TDAT=2512", "TIME=1230",
             "IPLS=guitar:Ann;mix:Bob"}},
        {4, {"version=2.4", "TIT2=Title", "TRCK=03/12", "TPOS=1/2", "TLEN=123000", "TSRC=USABC0400001",
             "TCON=(17)/Chill", "COMM=short:A comment", "USLT=words:Lyrics here", "TDRC=2004-12-25 12:30",
             "TDOR=1999", "TDEN=2005", "TDRL=2004-12", "TDTG=2006-01-02 03:04:05", "TMCL=guitar:Ann", "TIPL=mix:Bob"}},
    };
    for (const auto& c : cases) {
        const auto path = dir / ("all" + std::to_string(c.major) + ".mp3");
        const Bytes before = AllKinds(c.major);
        WriteFile(path, before);
        const std::string oracleBefore = OracleLines(path);
        {
            // The tag lives in its own block so it is destroyed before the file is read back.
            TID3v2Class tag(U16Path(path));
            // The expected counts follow from AllKinds: eight frames shared by both versions, plus
            // seven for 2.4 or five for 2.3, plus one for the ID3v1 block, so 8+7+1 = 16 and 8+5+1
            // = 14.
            EXPECT_EQ(tag.GetFrameCount(), c.major == 4 ? 16 : 14);  // every frame and the ID3v1 tag
            tag.NormalizeFrames();
            tag.Save(0);
        }
        // Normalising and saving must give the exact bytes that were there before: every frame,
        // the space after the tag and the ID3v1 block.
        EXPECT_EQ(ReadFile(path), before) << "version 2." << c.major;
        const std::string oracleAfter = OracleLines(path);
        EXPECT_EQ(oracleAfter, oracleBefore);
        // Each expected value is searched with its line end, so a value that is only the start of
        // a longer one does not count as found.
        for (const auto& want : c.seen) EXPECT_NE(oracleAfter.find(want + "\n"), std::string::npos) << want << "\n" << oracleAfter;
    }
}
