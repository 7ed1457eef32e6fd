// Timing program for the tag engine (not a test: it reports figures, it asserts nothing).
// Every timed figure is one pass in a fresh process; scripts/bench.sh runs it several
// times and compares medians, so no figure profits from a heap warmed by an earlier pass.
//   bench_engine generate <dir> <count> [audio-bytes] [mixed|art|plain]
//       mixed: 10 to 30 frames, every tenth file with a 200 KB picture
//       art:   12 text frames and a front cover of 80 to 700 KB in every file
//       plain: 10 to 30 frames, no picture
//       cover1m, nocover: the art files with a 1 MB cover each, and the same without it
//   bench_engine time floor|engine|songs <dir>          one pass: "<seconds> <peak-rss-KB> <files>"
//       floor:  open, read the 10-byte header, the tag area, the last 128 bytes, close
//       engine: the tag object, every text frame's text read
//       songs:  the tag object, what the file list shows (artist, album, song, genre)
//   bench_engine picture <picture-bytes> <dir>          writes big.mp3 and small.mp3 (no picture)
//   bench_engine peak load|read|save|move <file>        peak RSS (KB) of a process that loads the
//                                                       file (read: and takes a copy of its
//                                                       picture; save: and saves it unchanged;
//                                                       move: and saves its title 3 characters
//                                                       longer), then its peak RSS right after
//                                                       the load
//   bench_engine savepeak <picture-bytes> <dir>         what an unchanged save of a file with a
//                                                       picture of that size adds to the peak,
//                                                       and a save that moves the picture
//                                                       memory, each save in a fresh process
//   bench_engine save <dir> <count>                     in place and temporary-file saves vs. cp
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

#include "bench/BenchSupport.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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

int Generate(const std::string& dir, int count, size_t audio, const std::string& kind) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/track%05d.mp3", i);
        if (kind == "art") WriteAll(dir + name, MakeArtFile(i, audio));
        else if (kind == "cover1m") WriteAll(dir + name, MakeArtFile(i, audio, 1 << 20));
        else if (kind == "nocover") WriteAll(dir + name, MakeArtFile(i, audio, 0));
        else WriteAll(dir + name, MakeFile(i, audio, kind == "mixed" && i % 10 == 0 ? 200 * 1024 : 0));
    }
    std::printf("generated %d files (%s) in %s\n", count, kind.c_str(), dir.c_str());
    return 0;
}

long PeakRssKB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One pass over the folder in this (fresh) process.
int TimeOne(const std::string& what, const std::string& dir) {
    const auto files = List(dir);
    std::vector<char> buf;
    size_t sink = 0;
    const auto a = Clock::now();
    if (what == "floor") {
        for (const auto& f : files) sink += FloorRead(f, buf);
    } else if (what == "engine") {
        for (const auto& f : files) {
            TID3v2Class tag(SysToUtf16(f));
            for (const auto& frame : tag.Frames)
                if (auto* t = dynamic_cast<TBaseTxxxFrame*>(frame.get())) sink += t->GetText().size();
        }
    } else if (what == "songs") {
        // What the application's song pass reads of each file.
        for (const auto& f : files) {
            TID3v2Class tag(SysToUtf16(f));
            for (const char* id : {"TPE1", "TALB", "TIT2"})
                if (auto* t = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id))) sink += t->GetText().size();
            if (auto* c = tag.FindFrameByClass<TTCONFrame>()) sink += static_cast<size_t>(c->GetEntryCount());
        }
    } else {
        return 2;
    }
    const double s = Seconds(a, Clock::now());
    std::printf("%.6f %ld %zu\n", s, PeakRssKB(), files.size() + 0 * sink);
    return 0;
}

int WritePictureFiles(size_t pictureBytes, const std::string& dir) {
    std::filesystem::create_directories(dir);
    WriteAll(dir + "/big.mp3", MakeFile(1, 1 << 20, pictureBytes));
    WriteAll(dir + "/small.mp3", MakeFile(1, 1 << 20, 0));
    return 0;
}

// Peak resident memory of a fresh process that loads one file (and with "read" also
// takes a copy of its picture, as a picture view would), then the peak right after the
// load, before anything else.
int Peak(const std::string& what, const std::string& file) {
    {
        TID3v2Class tag(SysToUtf16(file));
        const long loaded = PeakRssKB();
        if (what == "save" || what == "move") {
            // move: the title 3 characters longer; the picture behind it moves.
            if (auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2")); title && what == "move")
                title->SetText(title->GetText() + u"abc");
            tag.Save(0);
            std::printf("%ld %ld\n", PeakRssKB(), loaded);
            return 0;
        }
        if (what == "read")
            if (auto* apic = tag.FindFrameByClass<TAPICFrame>()) {
                auto copy = apic->GetPicture();
                std::printf("%ld %lld\n", PeakRssKB(), static_cast<long long>(copy->Size()));
                return 0;
            }
    }
    std::printf("%ld 0\n", PeakRssKB());
    return 0;
}

// Runs "bench_engine peak save <file>" in a fresh process; false when it failed.
// This process must be small when it forks: Linux carries the peak of the memory a
// process had at its exec into its own peak.
bool ChildSavePeak(const std::string& file, long& peak, long& loaded, const char* what = "save") {
    std::string text;
    return RunSelf({"bench_engine", "peak", what, file}, text) &&
           std::sscanf(text.c_str(), "%ld %ld", &peak, &loaded) == 2;
}

// What an unchanged save adds to the peak memory of a process that loaded a file with
// a picture of the given size: once for a tag rewritten in place, once for one whose
// padding is too large to keep, which goes through a new file. Each save runs in a
// fresh process whose peak right after the load is the baseline.
int SavePeak(size_t pictureBytes, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string inPlace = dir + "/inplace.mp3", rewritten = dir + "/rewritten.mp3";
    WriteAll(inPlace, MakeFile(1, 1 << 20, pictureBytes));
    {
        // The same file with 64 KB of padding: more than a save keeps.
        Bytes big = MakeFile(1, 1 << 20, pictureBytes);
        const uint32_t size = (uint32_t(big[6]) << 21) | (uint32_t(big[7]) << 14) | (uint32_t(big[8]) << 7) | uint32_t(big[9]);
        big.insert(10 + size, std::string(64 * 1024, '\0'));
        const Bytes s = Syncsafe(size + 64 * 1024);
        std::copy(s.begin(), s.end(), big.begin() + 6);
        WriteAll(rewritten, big);
    }
    const double pictureKB = static_cast<double>(pictureBytes) / 1024;
    std::printf("unchanged save of a file with a %.1f MB picture (peak RSS of a fresh process minus its peak after the load):\n",
                pictureKB / 1024);
    for (const auto& [name, file] : {std::pair{"in place", inPlace}, std::pair{"through a new file", rewritten}}) {
        long peak = 0, loaded = 0;
        if (!ChildSavePeak(file, peak, loaded)) {
            std::printf("  %s: the save failed\n", name);
            return 1;
        }
        std::printf("  %s: +%.1f MB, %.2f x the picture\n", name, static_cast<double>(peak - loaded) / 1024,
                    static_cast<double>(peak - loaded) / pictureKB);
    }
    // The title 3 characters longer in front of a picture of bytes that differ from
    // their neighbours (a real picture's): the padding absorbs it, every byte of the
    // picture moves, in place under a journal of its old bytes.
    const std::string moved = dir + "/moved.mp3";
    {
        Bytes file = MakeFile(1, 1 << 20, pictureBytes);
        const size_t at = file.find(std::string("cover") + '\0' + "\x89PNG");
        uint32_t x = 7;
        for (size_t i = at + 14; at != Bytes::npos && i < at + 6 + pictureBytes; ++i) {
            x = x * 1103515245u + 12345u;
            file[i] = static_cast<char>(x >> 16);
        }
        WriteAll(moved, file);
    }
    long peak = 0, loaded = 0;
    if (!ChildSavePeak(moved, peak, loaded, "move")) {
        std::printf("  in place, the picture moved: the save failed\n");
        return 1;
    }
    std::printf("  in place, the title 3 characters longer in front of it (the picture moves): +%.1f MB, %.2f x the picture\n",
                static_cast<double>(peak - loaded) / 1024, static_cast<double>(peak - loaded) / pictureKB);
    std::filesystem::remove(inPlace);
    std::filesystem::remove(rewritten);
    std::filesystem::remove(moved);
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
            uint64_t w0 = ProcessWrites().wchar;
            auto a = Clock::now();
            tag.Save(0);
            inPlace += Seconds(a, Clock::now());
            inPlaceWritten += ProcessWrites().wchar - w0;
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

}  // namespace

int main(int argc, char** argv) {
    SetMessageHandler([](const std::u16string&) {});
    InitializeID3Engine();
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc >= 4)
        return Generate(argv[2], std::atoi(argv[3]), argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 100 * 1024,
                        argc > 5 ? argv[5] : "mixed");
    if (cmd == "time" && argc >= 4) return TimeOne(argv[2], argv[3]);
    if (cmd == "picture" && argc >= 4) return WritePictureFiles(std::strtoul(argv[2], nullptr, 10), argv[3]);
    if (cmd == "peak" && argc >= 4) return Peak(argv[2], argv[3]);
    if (cmd == "savepeak" && argc >= 4) return SavePeak(std::strtoul(argv[2], nullptr, 10), argv[3]);
    if (cmd == "save" && argc >= 4) return Save(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: bench_engine generate|time|picture|peak|save ...\n");
    return 2;
}
