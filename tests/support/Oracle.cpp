/*
 * Runs mutagen through /usr/bin/python3 as one child process over a batch of files, and parses
 * what it prints. ReadTagsWithOracle embeds a script that prints tab-separated TAG, FRAME and
 * ERROR lines with every text hex-encoded, and decodes them into one OracleTag per input file by
 * argument position. OracleLinesOf and TagLibLinesOf instead capture "ID=value" summaries from a
 * single run of each reader and cut them per file at "==FILE==" markers. The script and every path
 * go through Quote, so the shell sees each as one word. LineSet and DateLines reduce such
 * summaries to forms tests can compare.
 */
#include "support/Oracle.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

// The reader prints one line per tag and per frame, every text as hex of its UTF-8.
const char* const kScript = R"PY(
import sys, binascii
from mutagen.id3 import ID3
def h(s):
    return binascii.hexlify(str(s).encode('utf-8')).decode() or '-'
for i, p in enumerate(sys.argv[1:]):
    try:
        t = ID3(p, translate=False, load_v1=False)
    except Exception as e:
        print('%d\tERROR\t%s' % (i, h(e)))
        continue
    print('%d\tTAG\t%d\t%d' % (i, t.version[1], t.size))
    for f in t.values():
        enc = int(getattr(f, 'encoding', -1))
        desc = getattr(f, 'desc', '')
        texts = [h(x) for x in getattr(f, 'text', [])]
        print('%d\tFRAME\t%s\t%d\t%s\t%s' % (i, f.FrameID, enc, h(desc), ','.join(texts) or '-'))
)PY";

// Wraps s in single quotes for a POSIX shell; inside them nothing is special except the quote
// itself, which becomes '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

// "-" is what the script prints when hexlify yields nothing, so it decodes back to an empty
// string. Otherwise each pair of hex digits becomes one byte: "6869" gives "hi".
std::string Unhex(const std::string& h) {
    if (h == "-") return {};
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}

// Because getline is used, a trailing separator adds no empty last element and empty input gives
// no elements, while empty fields between two separators are kept.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) r.push_back(cur);
    return r;
}

}  // namespace

std::vector<OracleTag> ReadTagsWithOracle(const std::vector<std::filesystem::path>& files) {
    // 2>&1 merges the script's stderr into the captured text, so a Python traceback ends up in the
    // runtime_error message below.
    std::string cmd = "/usr/bin/python3 -c " + Quote(kScript);
    for (const auto& f : files) cmd += " " + Quote(f.string());
    cmd += " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run /usr/bin/python3");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    if (pclose(pipe) != 0) throw std::runtime_error("the oracle failed: " + out);

    // One entry per input file, starting with Ok false. A file the script printed nothing for
    // stays that way with an empty Error. The first field is the script's enumerate index, which
    // follows the order of files; indices out of range are skipped.
    std::vector<OracleTag> tags(files.size());
    for (const auto& line : Split(out, '\n')) {
        auto f = Split(line, '\t');
        // Blank lines and lines with fewer than three tab fields are skipped rather than rejected.
        if (f.size() < 3) continue;
        size_t i = std::stoul(f[0]);
        if (i >= tags.size()) continue;
        if (f[1] == "ERROR") {
            tags[i].Error = Unhex(f[2]);
        } else if (f[1] == "TAG" && f.size() >= 4) {
            tags[i].Ok = true;
            tags[i].Major = std::stoi(f[2]);
            tags[i].Size = std::stoll(f[3]);
        } else if (f[1] == "FRAME" && f.size() >= 6) {
            OracleFrame fr;
            fr.Id = f[2];
            fr.Encoding = std::stoi(f[3]);
            fr.Description = Unhex(f[4]);
            // The texts field holds hex values joined by commas, for example "61,62" for
            // {"a","b"}. Hex has no commas, so splitting is unambiguous.
            if (f[5] != "-")
                for (const auto& t : Split(f[5], ',')) fr.Texts.push_back(Unhex(t));
            tags[i].Frames.push_back(fr);
        } else {
            // A line with at least three fields that is not ERROR, or is TAG or FRAME without
            // enough fields, stops the whole read.
            throw std::runtime_error("unexpected oracle output: " + line);
        }
    }
    return tags;
}

namespace {

// The summary lines of every file, each file's lines after a line "==FILE==".
const char* const kLinesScript = R"PY(
import sys
from mutagen.id3 import ID3
def value(f):
    if f.FrameID == 'APIC': return '%d:%s:%d' % (f.type, f.desc, len(f.data))
    if f.FrameID == 'COMM': return '%s:%s' % (f.desc, f.text[0])
    if f.FrameID == 'USLT': return '%s:%s' % (f.desc, f.text)
    if f.FrameID in ('CHAP', 'CTOC'):
        head = f.element_id
        if f.FrameID == 'CHAP': head += ':%d-%d' % (f.start_time, f.end_time)
        else: head += ':' + ','.join(f.child_element_ids)
        subs = sorted(k.split(':')[0] + '=' + (value(v) or '') for k, v in f.sub_frames.items())
        return head + ':' + ';'.join(subs)
    if hasattr(f, 'people'): return ';'.join(r + ':' + p for r, p in f.people)
    if hasattr(f, 'text'): return '/'.join(str(x) for x in f.text)
    return None
for p in sys.argv[1:]:
    print('==FILE==')
    try:
        t = ID3(p, translate=False)
    except Exception as e:
        print('ERROR=%s' % e)
        continue
    print('version=2.%d' % t.version[1])
    for k in sorted(t.keys()):
        v = value(t[k])
        if v is not None: print('%s=%s' % (t[k].FrameID, v))
)PY";

// Each chunk is the text between one marker and the next marker or the end. Text before the first
// marker is dropped. For example, "==FILE==\nversion=2.3\n==FILE==\nERROR=x\n" with count 2 gives
// {"version=2.3\n", "ERROR=x\n"}. When the reader dies before printing its markers, the count
// differs and the output is thrown.
std::vector<std::string> SplitFiles(const std::string& out, size_t count) {
    std::vector<std::string> r;
    const std::string mark = "==FILE==\n";
    size_t at = out.find(mark);
    while (at != std::string::npos) {
        const size_t from = at + mark.size();
        at = out.find(mark, from);
        r.push_back(out.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    if (r.size() != count) throw std::runtime_error("unexpected reader output: " + out);
    return r;
}

// Each path gets a leading space, so the result can be appended directly after a command.
std::string QuotedList(const std::vector<std::filesystem::path>& files) {
    std::string r;
    for (const auto& f : files) r += " " + Quote(f.string());
    return r;
}

}  // namespace

std::vector<std::string> OracleLinesOf(const std::vector<std::filesystem::path>& files) {
    // An empty list returns without starting python3.
    if (files.empty()) return {};
    return SplitFiles(CommandOutput("/usr/bin/python3 -c " + Quote(kLinesScript) + QuotedList(files) + " 2>&1"),
                      files.size());
}

std::vector<std::string> TagLibLinesOf(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return {};
    // The command is whatever SORVANE_TAGLIB_LINES expands to. Its output must use the same
    // ==FILE== layout for SplitFiles to accept it.
    return SplitFiles(CommandOutput(std::string(SORVANE_TAGLIB_LINES) + QuotedList(files) + " 2>&1"), files.size());
}

// Index 0 exists because SplitFiles has already checked that there is exactly one chunk.
std::string OracleLines(const std::filesystem::path& file) { return OracleLinesOf({file})[0]; }

std::string TagLibLines(const std::filesystem::path& file) { return TagLibLinesOf({file})[0]; }

// Duplicate lines collapse and their order is lost, so two summaries compare equal whatever order
// their lines came in.
std::set<std::string> LineSet(const std::string& text) {
    std::set<std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) r.insert(line);
    return r;
}

// rfind(id, 0) == 0 tests for a prefix. "TYER=x" does not match "TYE=", because its fourth
// character is R, so each line is kept at most once.
std::vector<std::string> DateLines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const char* id : {"TYER=", "TDRC=", "TDAT=", "TIME=", "TYE=", "TDA=", "TIM="})
            if (line.rfind(id, 0) == 0) r.push_back(line);
    std::sort(r.begin(), r.end());
    return r;
}

// Only stdout is read, so callers append 2>&1 themselves. The exit status is discarded. On popen
// failure the text "popen failed" is returned, which SplitFiles then rejects because it has no
// markers.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}
