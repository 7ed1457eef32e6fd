// The price of meeting one song in a large folder (not a test: it reports figures).
// A load and a save of one song must cost the same in a folder of 50,000 songs as in
// one of 2,000, and the look for an interrupted save that every load makes must cost
// next to nothing. Each figure comes from fresh processes.
//   bench_folder generate <dir> <count>
//       <count> small songs: 12 text frames, 2 KB of padding, 4 KB of audio frames and
//       an ID3v1 block (about 7 KB each)
//   bench_folder one <song>
//       in this process: the load of the song, then a save of its title 3 characters
//       longer (in place); prints "<load seconds> <save seconds>"
//   bench_folder meet <dir> <songs> <runs>
//       <songs> songs spread over the folder, each loaded and saved <runs> times, each
//       time in a fresh process; prints "<load ms> <save ms>": the medians over the
//       songs of each song's median
//   bench_folder load <dir> check|nocheck
//       loads every song of the folder in this process, with the look for an
//       interrupted save or (bench only: the look is bypassed at link time) without;
//       prints "<seconds>"
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#define SORVANE_LOOK_SYMBOL "_Z20SaveMayBeInterruptedRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERK4stat"

namespace {
bool g_check = true;
}  // namespace

// The engine's calls of the look for an interrupted save come here (the link's --wrap).
bool RealLook(const std::string& songPath, const struct stat& song) asm("__real_" SORVANE_LOOK_SYMBOL);
bool WrappedLook(const std::string& songPath, const struct stat& song) asm("__wrap_" SORVANE_LOOK_SYMBOL);
bool WrappedLook(const std::string& songPath, const struct stat& song) {
    return g_check && RealLook(songPath, song);
}

namespace {
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

int Generate(const std::string& dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/song%05d.mp3", i);
        WriteAll(dir + name, MakeArtFile(i, 4096, 0));
    }
    std::printf("generated %d songs in %s\n", count, dir.c_str());
    return 0;
}

int One(const std::string& song) {
    auto a = Clock::now();
    TID3v2Class tag(SysToUtf16(song));
    const double load = Since(a);
    auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
    if (!title) return 1;
    // Back to the first title once it grew long, so that every run saves in place.
    std::u16string text = title->GetText();
    text = text.size() > 60 ? text.substr(0, 20) : text + u"abc";
    title->SetText(text);
    a = Clock::now();
    tag.Save(0);
    std::printf("%.6f %.6f\n", load, Since(a));
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Meet(const std::string& dir, int songs, int runs) {
    const auto all = List(dir);
    if (all.empty() || songs < 1 || runs < 1) return 2;
    std::vector<double> loads, saves;
    for (int s = 0; s < songs; ++s) {
        const std::string& song = all[all.size() * static_cast<size_t>(s) / static_cast<size_t>(songs)];
        std::vector<double> l, v;
        for (int r = 0; r < runs; ++r) {
            std::string printed;
            double load = 0, save = 0;
            if (!RunSelf({"bench_folder", "one", song}, printed) || std::sscanf(printed.c_str(), "%lf %lf", &load, &save) != 2) {
                std::fprintf(stderr, "the save of %s failed\n", song.c_str());
                return 1;
            }
            l.push_back(load);
            v.push_back(save);
        }
        loads.push_back(Median(l));
        saves.push_back(Median(v));
    }
    std::printf("%.3f %.3f\n", 1000 * Median(loads), 1000 * Median(saves));
    return 0;
}

int Load(const std::string& dir, bool check) {
    g_check = check;
    const auto songs = List(dir);
    const auto a = Clock::now();
    size_t frames = 0;
    for (const auto& song : songs) frames += TID3v2Class(SysToUtf16(song)).Frames.size();
    std::printf("%.6f %zu\n", Since(a), frames);
    return frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    SetMessageHandler([](const std::u16string&) {});
    InitializeID3Engine();
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc >= 4) return Generate(argv[2], std::atoi(argv[3]));
    if (cmd == "one" && argc >= 3) return One(argv[2]);
    if (cmd == "meet" && argc >= 5) return Meet(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (cmd == "load" && argc >= 4) return Load(argv[2], std::string(argv[3]) == "check");
    std::fprintf(stderr, "usage: bench_folder generate|one|meet|load ...\n");
    return 2;
}
