/*
 * Answers ID3v1 questions through a separate Python process running mutagen, and helps tests run
 * under other locales. Run collects a shell command's whole output and exit status, and Quote
 * turns each argument into one single-quoted shell word. MutagenV1Lines turns the script's
 * hex-encoded values back into UTF-8 "ID=value" lines. TestLocales may build an ISO-8859-1 locale
 * and point LOCPATH at it, and TProcessLocale switches LC_ALL for a scope and restores it
 * afterwards.
 */
#include "support/V1Oracle.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

// Each value is printed as hex of its UTF-8, so that neither the reader's nor our
// locale changes what is compared.
const char* const kScript = R"PY(
import sys, binascii
from mutagen.id3 import ParseID3v1
data = open(sys.argv[1], 'rb').read()[-128:]
frames = ParseID3v1(data) if len(data) == 128 else None
for k in sorted((frames or {}).keys()):
    print('%s=%s' % (k, binascii.hexlify(str(frames[k]).encode('utf-8')).decode()))
)PY";

std::string Quote(const std::string& s) {
    std::string r = "'";
    // Each single quote closes the quote, adds an escaped quote and reopens, so it's becomes
    // 'it'\''s'.
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string Run(const std::string& cmd, int& status) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + cmd);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
    return out;
}

}  // namespace

std::vector<std::string> MutagenV1Lines(const std::filesystem::path& file) {
    int status = 0;
    // Stderr is merged into the output so that mutagen's error text ends up in the exception
    // message.
    const std::string out = Run("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(file.string()) + " 2>&1", status);
    if (status != 0) throw std::runtime_error("mutagen failed: " + out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error("unexpected mutagen output: " + line);
        std::string value;
        // Hex digits are read two at a time, and a trailing odd digit is dropped: "TIT2=6869"
        // gives "TIT2=hi".
        for (size_t i = eq + 1; i + 1 < line.size(); i += 2)
            value += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        lines.push_back(line.substr(0, eq + 1) + value);
    }
    return lines;
}

std::vector<std::string> TestLocales(const std::filesystem::path& folder) {
    std::vector<std::string> names = {"C", "POSIX", "C.UTF-8"};
    const std::string latin1 = "en_US.ISO-8859-1";
    int status = 0;
    // If localedef fails, the ISO-8859-1 locale is simply left out of the list.
    Run("localedef -i en_US -f ISO-8859-1 " + Quote((folder / latin1).string()) + " 2>&1", status);
    if (status == 0) {
        setenv("LOCPATH", folder.c_str(), 1);
        names.push_back(latin1);
    }
    return names;
}

TProcessLocale::TProcessLocale(const std::string& name) {
    // The name is copied because the next setlocale call may overwrite the string it returned.
    if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
    ok_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

TProcessLocale::~TProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
