#include "support/Oracle.h"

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

std::string Quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

std::string Unhex(const std::string& h) {
    if (h == "-") return {};
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) r.push_back(cur);
    return r;
}

}  // namespace

std::vector<OracleTag> ReadTagsWithOracle(const std::vector<std::filesystem::path>& files) {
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

    std::vector<OracleTag> tags(files.size());
    for (const auto& line : Split(out, '\n')) {
        auto f = Split(line, '\t');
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
            if (f[5] != "-")
                for (const auto& t : Split(f[5], ',')) fr.Texts.push_back(Unhex(t));
            tags[i].Frames.push_back(fr);
        } else {
            throw std::runtime_error("unexpected oracle output: " + line);
        }
    }
    return tags;
}

std::string OracleLines(const std::filesystem::path& file) {
    std::string cmd =
        "/usr/bin/python3 -c \""
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], translate=False)\n"
        "print('version=2.%d' % t.version[1])\n"
        "for k in sorted(t.keys()):\n"
        "    f = t[k]\n"
        "    if k.startswith('APIC'): print('APIC=%d:%s:%d' % (f.type, f.desc, len(f.data)))\n"
        "    elif k.startswith('COMM'): print('COMM=%s:%s' % (f.desc, f.text[0]))\n"
        "    elif k.startswith('USLT'): print('USLT=%s:%s' % (f.desc, f.text))\n"
        "    elif hasattr(f, 'people'): print('%s=%s' % (f.FrameID, ';'.join(r + ':' + p for r, p in f.people)))\n"
        "    elif hasattr(f, 'text'): print('%s=%s' % (f.FrameID, '/'.join(str(x) for x in f.text)))\n"
        "\" '" + file.string() + "' 2>&1";
    return CommandOutput(cmd);
}

std::string TagLibLines(const std::filesystem::path& file) {
    return CommandOutput(std::string(SORVANE_TAGLIB_LINES) + " " + Quote(file.string()) + " 2>&1");
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}
