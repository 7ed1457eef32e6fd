// What the benchmark programs share (see BenchSupport.h).
#include "bench/BenchSupport.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

// Keeps the low 28 bits as four 7-bit bytes, high first, and drops the rest; for example 200 gives
// 0, 0, 1, 72, because 200 is 1 times 128 plus 72.
Bytes Syncsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
static Bytes BE32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A frame is its four-character id, then the size of the body alone (syncsafe for major version 4,
// plain big-endian otherwise), then two zero flag bytes, then the body.
static Bytes Frame(int major, const std::string& id, const Bytes& body) {
    auto n = static_cast<uint32_t>(body.size());
    return id + (major == 4 ? Syncsafe(n) : BE32(n)) + std::string(2, '\0') + body;
}

// Encoding byte 1, the byte-order mark FF FE, then each character followed by a zero byte, closed
// by two zero bytes; this is right only for ASCII input.
static Bytes Utf16Text(const std::string& ascii) {
    Bytes b = "\x01\xFF\xFE";
    for (char c : ascii) b += std::string{c, '\0'};
    return b + std::string(2, '\0');
}

// Repeats 417-byte blocks, a fixed 4-byte header and 413 pseudo-random bytes below 0x80, so no
// filler byte is 0xFF. The length is bytes rounded up to a whole block, which is why 417 extra are
// reserved; 0 gives an empty string.
static Bytes Audio(size_t bytes, uint32_t seed) {
    Bytes a;
    a.reserve(bytes + 417);
    uint32_t x = seed;
    while (a.size() < bytes) {
        a += std::string("\xFF\xFB\x90\x64", 4);
        for (int i = 0; i < 413; ++i) {
            x = x * 1103515245u + 12345u;
            a.push_back(static_cast<char>((x >> 16) & 0x7F));
        }
    }
    return a;
}

// Odd indices give version 2.4 and even ones 2.3, with 10 to 30 frames. Past the first ten text
// frames the kinds cycle by i % 3; for index 5 (15 frames), frames 10 to 14 are TXXX, year, COMM,
// TXXX, year.
Bytes MakeFile(int index, size_t audioBytes, size_t pictureBytes) {
    const int major = index % 2 ? 4 : 3;
    const int frames = 10 + index % 21;
    Bytes body;
    const char* ids[] = {"TIT2", "TPE1", "TALB", "TRCK", "TCON", "TCOM", "TPE2", "TPOS", "TENC", "TSSE"};
    for (int i = 0; i < frames; ++i) {
        std::string value = "Value " + std::to_string(index) + "-" + std::to_string(i);
        if (i < 10) body += Frame(major, ids[i], i % 2 ? Utf16Text(value) : std::string(1, '\0') + value);
        else if (i % 3 == 0) body += Frame(major, "COMM", std::string("\x00" "eng", 4) + std::string(1, '\0') + "comment " + value);
        else if (i % 3 == 1) body += Frame(major, "TXXX", std::string(1, '\0') + "key" + std::to_string(i) + '\0' + value);
        else body += Frame(major, major == 4 ? "TDRC" : "TYER", std::string(1, '\0') + "2004");
    }
    // A size below 8 cuts the PNG signature short.
    if (pictureBytes) {
        Bytes pic = "\x89PNG\r\n\x1a\n";
        pic.resize(pictureBytes, '\x42');
        body += Frame(major, "APIC", std::string(1, '\0') + "image/png" + '\0' + '\x03' + "cover" + '\0' + pic);
    }
    // The header size counts body and padding, and the flags stay zero. The file ends in a
    // 128-byte version 1 block that begins with "TAG".
    const uint32_t padding = 1024;
    Bytes tag = "ID3" + std::string{char(major), 0, 0} + Syncsafe(static_cast<uint32_t>(body.size()) + padding) + body +
                std::string(padding, '\0');
    Bytes v1(128, '\0');
    std::memcpy(v1.data(), "TAGTitle", 8);
    return tag + Audio(audioBytes, static_cast<uint32_t>(index)) + v1;
}

Bytes MakeArtFile(int index, size_t audioBytes, long fixedPictureBytes, bool titleBeforePicture) {
    const int major = index % 2 ? 4 : 3;
    uint32_t x = static_cast<uint32_t>(index) * 2654435761u + 1;
    // A negative fixed size takes 80 KiB plus a hash of the index below 620 KiB; index 0 gives x =
    // 1, so 81,920 bytes.
    const size_t pictureBytes =
        fixedPictureBytes >= 0 ? static_cast<size_t>(fixedPictureBytes) : 80 * 1024 + (x >> 8) % (620 * 1024);
    const char* ids[] = {"TIT2", "TPE1", "TALB", "TRCK", "TCON", "TCOM", "TPE2", "TPOS", "TENC", "TSSE", "TPUB"};
    Bytes text;
    for (int i = 0; i < 11; ++i) {
        std::string value = "Value " + std::to_string(index) + "-" + std::to_string(i);
        text += Frame(major, ids[i], i % 2 ? Utf16Text(value) : std::string(1, '\0') + value);
    }
    text += Frame(major, major == 4 ? "TDRC" : "TYER", std::string(1, '\0') + "2004");
    Bytes pic("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    pic.reserve(pictureBytes);
    while (pic.size() < pictureBytes) {
        x = x * 1103515245u + 12345u;
        pic.push_back(static_cast<char>(x >> 16));
    }
    const Bytes apic = Frame(major, "APIC", std::string(1, '\0') + "image/jpeg" + '\0' + '\x03' + "" + '\0' + pic);
    // No picture leaves the text alone. Otherwise every third index puts the picture first, unless
    // the title must come before it.
    const Bytes body = pictureBytes == 0 ? text : index % 3 == 0 && !titleBeforePicture ? apic + text : text + apic;
    const uint32_t padding = 2048;
    Bytes tag = "ID3" + std::string{char(major), 0, 0} + Syncsafe(static_cast<uint32_t>(body.size()) + padding) + body +
                std::string(padding, '\0');
    Bytes v1(128, '\0');
    std::memcpy(v1.data(), "TAGTitle", 8);
    return tag + Audio(audioBytes, static_cast<uint32_t>(index)) + v1;
}

// A failed open or write is not reported.
void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Only this directory is read. Names longer than four characters that end in ".mp3" (case as
// written) are returned as sorted full paths, and a directory that cannot be opened gives an empty
// list.
std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".mp3") out.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Linux only. A key that is absent leaves its field as TProcessWrites sets it.
TProcessWrites ProcessWrites() {
    std::ifstream io("/proc/self/io");
    TProcessWrites w;
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") w.wchar = value;
        if (key == "write_bytes:") w.writeBytes = value;
    }
    return w;
}

// Runs this program again with args, where args[0] becomes argv[0], and collects its standard
// output. The result is true only when the child exits with status 0; a failed fork skips the read
// and returns false, and a failed exec exits with 127.
bool RunSelf(const std::vector<std::string>& args, std::string& printed) {
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Flushes first, so output still buffered is not written twice by the child as well.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must close, or read would never see end of file.
    close(out[1]);
    printed.clear();
    char text[4096];
    ssize_t got = 0;
    while (pid > 0 && (got = read(out[0], text, sizeof text)) > 0) printed.append(text, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
