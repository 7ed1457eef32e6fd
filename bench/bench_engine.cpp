// Timing program for the tag engine (not a test: it reports figures, it asserts nothing).
//   bench_engine generate <dir> <count> [audio-bytes]   real-shaped MP3 files
//   bench_engine load <dir>                             engine load vs. the least possible work
//   bench_engine save <dir> <count>                     in place and temporary-file saves vs. cp
//   bench_engine memory <picture-bytes> <dir>           peak memory of loading one big picture
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

extern char** environ;

namespace {
using Bytes = std::string;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Bytes Syncsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
Bytes BE32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

Bytes Frame(int major, const std::string& id, const Bytes& body) {
    auto n = static_cast<uint32_t>(body.size());
    return id + (major == 4 ? Syncsafe(n) : BE32(n)) + std::string(2, '\0') + body;
}

Bytes Utf16Text(const std::string& ascii) {
    Bytes b = "\x01\xFF\xFE";
    for (char c : ascii) b += std::string{c, '\0'};
    return b + std::string(2, '\0');
}

// MPEG-1 Layer III frames, 128 kbit/s at 44.1 kHz (417 bytes each).
Bytes Audio(size_t bytes, uint32_t seed) {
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
    if (pictureBytes) {
        Bytes pic = "\x89PNG\r\n\x1a\n";
        pic.resize(pictureBytes, '\x42');
        body += Frame(major, "APIC", std::string(1, '\0') + "image/png" + '\0' + '\x03' + "cover" + '\0' + pic);
    }
    const uint32_t padding = 1024;
    Bytes tag = "ID3" + std::string{char(major), 0, 0} + Syncsafe(static_cast<uint32_t>(body.size()) + padding) + body +
                std::string(padding, '\0');
    Bytes v1(128, '\0');
    std::memcpy(v1.data(), "TAGTitle", 8);
    return tag + Audio(audioBytes, static_cast<uint32_t>(index)) + v1;
}

void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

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

// The least possible work for the same information: open, read the tag header and the
// tag bytes, read the last 128 bytes, close.
size_t FloorRead(const std::string& path, std::vector<char>& buf) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char h[10];
    size_t total = 0;
    if (read(fd, h, 10) == 10 && std::memcmp(h, "ID3", 3) == 0) {
        uint32_t size = (uint32_t(h[6]) << 21) | (uint32_t(h[7]) << 14) | (uint32_t(h[8]) << 7) | h[9];
        if (buf.size() < size) buf.resize(size);
        total += static_cast<size_t>(std::max<ssize_t>(0, read(fd, buf.data(), size)));
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end >= 128) total += static_cast<size_t>(std::max<ssize_t>(0, pread(fd, buf.data(), 128, end - 128)));
    close(fd);
    return total;
}

int Generate(const std::string& dir, int count, size_t audio) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/track%05d.mp3", i);
        WriteAll(dir + name, MakeFile(i, audio, i % 10 == 0 ? 200 * 1024 : 0));
    }
    std::printf("generated %d files in %s\n", count, dir.c_str());
    return 0;
}

int Load(const std::string& dir) {
    auto files = List(dir);
    std::vector<char> buf;
    double floorBest = 1e9, engineBest = 1e9;
    size_t frames = 0;
    for (int round = 0; round < 3; ++round) {
        auto a = Clock::now();
        for (const auto& f : files) FloorRead(f, buf);
        auto b = Clock::now();
        frames = 0;
        for (const auto& f : files) {
            TID3v2Class tag(SysToUtf16(f));
            frames += static_cast<size_t>(tag.GetFrameCount());
        }
        auto c = Clock::now();
        floorBest = std::min(floorBest, Seconds(a, b));
        engineBest = std::min(engineBest, Seconds(b, c));
    }
    const double n = static_cast<double>(files.size());
    std::printf("load: %zu files, %zu frames\n", files.size(), frames);
    std::printf("  floor  %.0f files/s\n  engine %.0f files/s\n  ratio engine/floor time %.2f\n", n / floorBest,
                n / engineBest, engineBest / floorBest);
    return 0;
}

uint64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

double RunCp(const std::string& from, const std::string& to, bool sync) {
    auto a = Clock::now();
    pid_t pid;
    const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    waitpid(pid, nullptr, 0);
    if (sync) {
        int fd = open(to.c_str(), O_RDONLY);
        fsync(fd);
        close(fd);
    }
    return Seconds(a, Clock::now());
}

int Save(const std::string& dir, int count) {
    std::filesystem::create_directories(dir);
    const size_t audio = 5 << 20;
    double inPlace = 0, temp = 0, cp = 0, cpSync = 0;
    uint64_t inPlaceWritten = 0, tagBytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string f = dir + "/save" + std::to_string(i) + ".mp3";
        WriteAll(f, MakeFile(i, audio, 0));
        {
            TID3v2Class tag(SysToUtf16(f));
            tagBytes += tag.TagSize + 10;
            auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
            title->SetText(u"Another title " + U16(static_cast<int64_t>(i)));
            uint64_t w0 = WrittenBytes();
            auto a = Clock::now();
            tag.Save(0);
            inPlace += Seconds(a, Clock::now());
            inPlaceWritten += WrittenBytes() - w0;
        }
        {
            TID3v2Class tag(SysToUtf16(f));
            auto* big = new TTXXXFrame();
            big->SetDescription(u"grow");
            big->SetValue(std::u16string(8000, u'g'));
            tag.AddFrame(big);
            auto a = Clock::now();
            tag.Save(0);
            temp += Seconds(a, Clock::now());
        }
        cp += RunCp(f, f + ".copy", false);
        cpSync += RunCp(f, f + ".copy2", true);
        unlink((f + ".copy").c_str());
        unlink((f + ".copy2").c_str());
        unlink(f.c_str());
    }
    std::printf("save: %d files of about 5 MB in %s\n", count, dir.c_str());
    std::printf("  in place: %.2f ms per file, %.2f bytes written per tag byte\n", 1000 * inPlace / count,
                static_cast<double>(inPlaceWritten) / static_cast<double>(tagBytes));
    std::printf("  temporary file: %.2f ms per file (flushed to disk before the rename)\n", 1000 * temp / count);
    std::printf("  cp: %.2f ms per file, cp + fsync: %.2f ms per file\n", 1000 * cp / count, 1000 * cpSync / count);
    std::printf("  ratio temporary-file save / cp %.2f, / (cp + fsync) %.2f\n", temp / cp, temp / cpSync);
    return 0;
}

int Memory(size_t pictureBytes, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string f = dir + "/bigpicture.mp3";
    WriteAll(f, MakeFile(1, 1 << 20, pictureBytes));
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        {
            TID3v2Class tag(SysToUtf16(f));
        }
        getrusage(RUSAGE_SELF, &after);
        long delta = (after.ru_maxrss - before.ru_maxrss) * 1024;
        (void)!write(pipefd[1], &delta, sizeof delta);
        _exit(0);
    }
    long delta = 0;
    (void)!read(pipefd[0], &delta, sizeof delta);
    waitpid(pid, nullptr, 0);
    unlink(f.c_str());
    std::printf("memory: loading a file with a %.1f MB picture raised the peak by %.1f MB (%.2f x the picture)\n",
                pictureBytes / 1048576.0, delta / 1048576.0, static_cast<double>(delta) / static_cast<double>(pictureBytes));
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    SetMessageHandler([](const std::u16string&) {});
    InitializeID3Engine();
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc >= 4)
        return Generate(argv[2], std::atoi(argv[3]), argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 100 * 1024);
    if (cmd == "load" && argc >= 3) return Load(argv[2]);
    if (cmd == "save" && argc >= 4) return Save(argv[2], std::atoi(argv[3]));
    if (cmd == "memory" && argc >= 4) return Memory(std::strtoul(argv[2], nullptr, 10), argv[3]);
    std::fprintf(stderr, "usage: bench_engine generate|load|save|memory ...\n");
    return 2;
}
