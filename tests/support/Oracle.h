// An independent reader of ID3v2 tags for tests: Debian's mutagen, run once per
// call as a child process over several files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct OracleFrame {
    std::string Id;
    int Encoding = -1;             // -1 for frames without an encoding byte
    std::string Description;       // UTF-8
    std::vector<std::string> Texts;  // UTF-8
};

struct OracleTag {
    bool Ok = false;
    std::string Error;
    int Major = 0;
    long long Size = 0;  // bytes of the whole tag, header included
    std::vector<OracleFrame> Frames;
};

// Reads the ID3v2 tag of every file (the ID3v1 block is ignored, frame ids are kept
// as stored). Raises std::runtime_error when the reader cannot be run.
std::vector<OracleTag> ReadTagsWithOracle(const std::vector<std::filesystem::path>& files);

// The same reader, summarising one file in lines "ID=value" for quick checks:
// "version=2.N", text frames "TIT2=a/b", credit lists "TIPL=role:person;…",
// comments "COMM=description:text", lyrics "USLT=description:text", pictures
// "APIC=type:description:bytes", chapters "CHAP=element:start-end:sub-frame lines
// joined by ';'", tables of contents "CTOC=element:children:sub-frame lines";
// "ERROR=..." when it finds no tag.
std::string OracleLines(const std::filesystem::path& file);

// The second reader, TagLib, summarising one file in the same "ID=value" lines
// (sorted): "version=2.N", text frames "TPE1=a/b" with every value, "TXXX=desc:a/b",
// comments "COMM=description:text", pictures "APIC=type:description:bytes", other
// frames "ID=<n bytes>", chapters and tables of contents as OracleLines shows them;
// "ERROR=no ID3v2 tag" when it finds none.
std::string TagLibLines(const std::filesystem::path& file);

// OracleLines and TagLibLines of every file, from one run of each reader.
std::vector<std::string> OracleLinesOf(const std::vector<std::filesystem::path>& files);
std::vector<std::string> TagLibLinesOf(const std::vector<std::filesystem::path>& files);

// The non-empty lines of a reader's summary, as a set.
std::set<std::string> LineSet(const std::string& text);
// The lines of a reader's summary that name a date frame (TYER, TDRC, TDAT, TIME, and
// the 2.2 TYE, TDA, TIM a reader may show as stored), sorted.
std::vector<std::string> DateLines(const std::string& text);

// Asks each reader once about all the files and checks, for each, the version and
// the date lines it shows: cases[i] (its name, major, mutagen and taglib lines)
// tells what files[i] holds.
template <typename Case, size_t N>
void ExpectDatesBothReadersShow(const std::vector<std::filesystem::path>& files, const Case (&cases)[N]) {
    const auto mutagen = OracleLinesOf(files);
    const auto taglib = TagLibLinesOf(files);
    ASSERT_EQ(files.size(), N);
    for (size_t i = 0; i < N; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_NE(mutagen[i].find("version=2." + std::to_string(c.major)), std::string::npos) << mutagen[i];
        EXPECT_EQ(DateLines(mutagen[i]), c.mutagen) << mutagen[i];
        EXPECT_EQ(DateLines(taglib[i]), c.taglib) << taglib[i];
    }
}

// What a shell command prints (standard output), read to its end.
std::string CommandOutput(const std::string& command);
