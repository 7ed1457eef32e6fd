// The price of a save against TagLib's on the same songs (not a test: it reports
// figures, it asserts nothing about them). Each save runs in a fresh process on a
// fresh copy of a song, and both sides pay for durability: the save is followed by an
// fsync of the song (TagLib does not flush; this program's save already does, so its
// fsync finds little left to do).
//   bench_save generate <dir> <count> cover|plain
//       cover: songs of about 4.5 MB: 12 text frames, the title in front of a 413 KB
//              front cover, 2 KB of padding (a tag area of about 415 KB), an ID3v1 block
//       plain: songs of about 4 MB with the same text frames and no picture (a tag
//              area of about 2.5 KB)
//   bench_save one ours|taglib|floor|floor-name-last title|title+v1 <song>
//       one save in this process: "<seconds> <wchar> <write_bytes>", counted from right
//       before the save to right after its fsync; the song loaded before
//       title:    the ID3v2 title 3 characters longer (the padding absorbs it)
//       title+v1: the same and the ID3v1 title changed, in one save
//       floor:    no tag at all: the least a crash-safe change of the song's tag area in
//                 place costs (the old bytes into a journal + fdatasync, the folder's
//                 fsync, the bytes in place + fsync, the journal unlinked), then the
//                 same fsync of the song as after every save here
//       floor-name-last: the same with the journal nameless until its bytes are
//                 flushed, then named before the folder's fsync
//   bench_save compare title|title+v1 <collection> <work dir> <runs> <label> [taglib|floor|floor-name-last]
//       every song of the collection, <runs> times on each side against TagLib (or the
//       floor); prints a row of the table ("| label | KB ours | KB other | ratio | ms
//       ours | ms other | ratio |") and writes the figures of each song to
//       <work dir>/../<collection>-<case>.tsv
//   bench_save calls none|load|title|grow|floor <song>
//       the calls to count under strace: nothing; the load alone; the load and a save of the
//       title 3 characters longer, or 4,000 characters longer (the tag grows past its
//       padding: a song with a second name takes the copy road); the floor alone
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <string>
#include <vector>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "bench/BenchSupport.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {
using Clock = std::chrono::steady_clock;

const std::string kGrowth = "abc";            // what the ID3v2 title gains
const std::string kV1Title = "Another title";  // the ID3v1 title of title+v1 (it was "Title")

int Generate(const std::string& dir, int count, const std::string& kind) {
    std::filesystem::create_directories(dir);
    const bool cover = kind == "cover";
    const size_t audio = cover ? 4100 * 1024 : 4096 * 1024;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/song%03d.mp3", i);
        WriteAll(dir + name, MakeArtFile(i, audio, cover ? 413 * 1024 : 0, true));
    }
    std::printf("generated %d songs (%s) in %s\n", count, kind.c_str(), dir.c_str());
    return 0;
}

bool Fsync(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Whatever the side, another reader must see the change afterwards: TagLib reads the
// saved song back.
bool ChangeIsThere(const std::string& song, const std::string& title, bool v1) {
    TagLib::MPEG::File f(song.c_str(), false);
    return f.isValid() && f.ID3v2Tag() && f.ID3v2Tag()->title().to8Bit(true) == title &&
           (!v1 || (f.ID3v1Tag() && f.ID3v1Tag()->title().to8Bit(true) == kV1Title));
}

// The save in the window's way: the tag object loaded, the values changed, Save.
bool SaveOurs(const std::string& song, bool v1, std::string& title, double& seconds, TProcessWrites& before,
              TProcessWrites& after) {
    TID3v2Class tag(SysToUtf16(song));
    auto* frame = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
    TID3v1Tag* v1Tag = tag.GetV1Tag();
    if (!frame || (v1 && !v1Tag)) return false;
    title = Utf16ToUtf8(frame->GetText()) + kGrowth;
    frame->SetText(Utf8ToUtf16(title));
    if (v1) v1Tag->SetTitle(kV1Title);
    before = ProcessWrites();
    const auto a = Clock::now();
    tag.Save(0);
    const bool synced = Fsync(song);
    seconds = std::chrono::duration<double>(Clock::now() - a).count();
    after = ProcessWrites();
    return synced;
}

// TagLib writes the tags it is asked for in the version the song has, and strips or
// copies nothing between them. Its file is closed inside the timing: TagLib writes
// through a buffered stream that reaches the system at the latest when it closes.
bool SaveTagLib(const std::string& song, bool v1, std::string& title, double& seconds, TProcessWrites& before,
                TProcessWrites& after) {
    auto f = std::make_unique<TagLib::MPEG::File>(song.c_str(), false);
    if (!f->isValid() || !f->ID3v2Tag() || (v1 && !f->ID3v1Tag())) return false;
    title = f->ID3v2Tag()->title().to8Bit(true) + kGrowth;
    f->ID3v2Tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    if (v1) f->ID3v1Tag()->setTitle(kV1Title);
    const auto version = f->ID3v2Tag()->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    const int tags = v1 ? TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2 : TagLib::MPEG::File::ID3v2;
    before = ProcessWrites();
    const auto a = Clock::now();
    const bool saved = f->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    f.reset();
    const bool synced = Fsync(song);
    seconds = std::chrono::duration<double>(Clock::now() - a).count();
    after = ProcessWrites();
    return saved && synced;
}

// The song's tag area (its 10-byte header and the size it states), as the floor takes it.
int64_t TagAreaSize(int fd) {
    unsigned char h[10];
    if (pread(fd, h, sizeof h, 0) != 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return -1;
    return 10 + ((int64_t{h[6]} << 21) | (int64_t{h[7]} << 14) | (int64_t{h[8]} << 7) | int64_t{h[9]});
}

// The floor: exactly the calls a crash-safe change of the tag area (and with v1 of the
// last 128 bytes, where the ID3v1 block lives) in place cannot do without. The bytes
// written are the song's own (the floor knows no tag). With nameLast the journal is
// nameless until its bytes are flushed, then named (the order a save keeps, so that a
// power cut never leaves a name on a journal whose bytes were lost); without it the
// journal is named at its creation.
bool SaveFloor(const std::string& song, bool v1, double& seconds, TProcessWrites& before, TProcessWrites& after,
               bool nameLast = false) {
    const std::string folder = std::filesystem::path(song).parent_path().string();
    const std::string journal = folder + "/.floor-journal";
    before = ProcessWrites();
    const auto a = Clock::now();
    const int fd = open(song.c_str(), O_RDWR | O_CLOEXEC);
    const int64_t size = fd >= 0 ? TagAreaSize(fd) : -1;
    const off_t end = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(size, 0))), last(128);
    bool ok = size > 0 && end > size + 128 && pread(fd, bytes.data(), bytes.size(), 0) == size &&
              (!v1 || pread(fd, last.data(), last.size(), end - 128) == 128);
    const int j = nameLast ? open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                           : open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ok = ok && j >= 0 && pwrite(j, bytes.data(), bytes.size(), 0) == size &&
         (!v1 || pwrite(j, last.data(), last.size(), size) == 128) && fdatasync(j) == 0;
    if (nameLast && ok) {
        const std::string proc = "/proc/self/fd/" + std::to_string(j);
        ok = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, journal.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (j >= 0) close(j);
    const int d = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && d >= 0 && fsync(d) == 0;
    if (d >= 0) close(d);
    ok = ok && pwrite(fd, bytes.data(), bytes.size(), 0) == size &&
         (!v1 || pwrite(fd, last.data(), last.size(), end - 128) == 128) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    ok = unlink(journal.c_str()) == 0 && ok;
    // The same fsync of the song that follows every save here (it finds nothing left).
    ok = Fsync(song) && ok;
    seconds = std::chrono::duration<double>(Clock::now() - a).count();
    after = ProcessWrites();
    return ok;
}

// What strace counts: nothing (the process's own start), a load alone, or a load and
// one save, or the floor alone.
int Calls(const std::string& what, const std::string& song) {
    if (what == "none") return 0;
    if (what == "floor") {
        double seconds = 0;
        TProcessWrites before, after;
        return SaveFloor(song, false, seconds, before, after) ? 0 : 1;
    }
    TID3v2Class tag(SysToUtf16(song));
    if (what == "load") return 0;
    auto* frame = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
    if (!frame) return 1;
    frame->SetText(frame->GetText() + (what == "grow" ? std::u16string(4000, u'g') : Utf8ToUtf16(kGrowth)));
    tag.Save(0);
    return 0;
}

int One(const std::string& side, const std::string& change, const std::string& song) {
    const bool v1 = change == "title+v1";
    std::string title;
    double seconds = 0;
    TProcessWrites before, after;
    if (side == "floor" || side == "floor-name-last") {
        if (!SaveFloor(song, v1, seconds, before, after, side == "floor-name-last")) {
            std::fprintf(stderr, "%s: the floor failed\n", song.c_str());
            return 1;
        }
        std::printf("%.6f %llu %llu\n", seconds, static_cast<unsigned long long>(after.wchar - before.wchar),
                    static_cast<unsigned long long>(after.writeBytes - before.writeBytes));
        return 0;
    }
    const bool ok = side == "ours" ? SaveOurs(song, v1, title, seconds, before, after)
                                   : SaveTagLib(song, v1, title, seconds, before, after);
    if (!ok || !ChangeIsThere(song, title, v1)) {
        std::fprintf(stderr, "%s: the %s save of %s failed or lost its change\n", song.c_str(), side.c_str(),
                     change.c_str());
        return 1;
    }
    std::printf("%.6f %llu %llu\n", seconds, static_cast<unsigned long long>(after.wchar - before.wchar),
                static_cast<unsigned long long>(after.writeBytes - before.writeBytes));
    return 0;
}

// A fresh copy of the song, on the disk before the save starts, so that neither side
// pays for the copy's write-back; its pages stay in the page cache (both sides read a
// warm file).
bool FreshCopy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unlink(to.c_str());
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = !bytes.empty() && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool ok = written && fsync(fd) == 0;
    close(fd);
    return ok && Fsync(std::filesystem::path(to).parent_path().string());
}

struct TSample {
    double seconds = 0;
    double wchar = 0;
    double writeBytes = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One song's figures on one side: its bytes (the same in every run; the mean is
// taken) and the median of its times.
TSample OfRuns(const std::vector<TSample>& runs) {
    TSample s;
    std::vector<double> times;
    for (const auto& r : runs) {
        times.push_back(r.seconds);
        s.wchar += r.wchar / static_cast<double>(runs.size());
        s.writeBytes += r.writeBytes / static_cast<double>(runs.size());
    }
    s.seconds = Median(times);
    return s;
}

int Compare(const std::string& change, const std::string& collection, const std::string& work, int runs,
            const std::string& label, const std::string& other) {
    const auto songs = List(collection);
    if (songs.empty() || runs < 1) return 2;
    std::filesystem::create_directories(work);
    const char* sides[] = {"ours", other.c_str()};
    // [side][song] -> one sample per run
    std::vector<std::vector<std::vector<TSample>>> samples(2, std::vector<std::vector<TSample>>(songs.size()));
    for (int r = 0; r < runs; ++r)
        for (size_t i = 0; i < songs.size(); ++i)
            for (int k = 0; k < 2; ++k) {
                const int side = (k + r + static_cast<int>(i)) % 2;  // each side goes first half the time
                const std::string copy = work + "/" + std::filesystem::path(songs[i]).filename().string();
                std::string printed;
                TSample s;
                if (!FreshCopy(songs[i], copy) || !RunSelf({"bench_save", "one", sides[side], change, copy}, printed) ||
                    std::sscanf(printed.c_str(), "%lf %lf %lf", &s.seconds, &s.wchar, &s.writeBytes) != 3) {
                    std::fprintf(stderr, "the %s save of %s failed\n", sides[side], copy.c_str());
                    return 1;
                }
                samples[side][i].push_back(s);
            }
    const std::string table =
        work + "/../" + std::filesystem::path(collection).filename().string() + "-" + change + "-" + other + ".tsv";
    std::ofstream tsv(table);
    tsv << std::fixed << std::setprecision(3);
    tsv << "song\tours wchar\tours write_bytes\tours ms\t" << other << " wchar\t" << other << " write_bytes\t" << other
        << " ms\n";
    std::vector<double> bytes[2], times[2];
    for (size_t i = 0; i < songs.size(); ++i) {
        tsv << std::filesystem::path(songs[i]).filename().string();
        for (int side = 0; side < 2; ++side) {
            const TSample s = OfRuns(samples[side][i]);
            tsv << '\t' << std::llround(s.wchar) << '\t' << std::llround(s.writeBytes) << '\t' << 1000 * s.seconds;
            bytes[side].push_back(s.wchar);
            times[side].push_back(s.seconds);
        }
        tsv << '\n';
    }
    // Bytes: the mean per song; time: the median over the songs of each song's median.
    double mean[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        for (double b : bytes[side]) mean[side] += b / static_cast<double>(songs.size());
    const double t0 = Median(times[0]), t1 = Median(times[1]);
    std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", label.c_str(), mean[0] / 1024, mean[1] / 1024,
                mean[0] / mean[1], 1000 * t0, 1000 * t1, t0 / t1);
    std::fflush(stdout);
    std::fprintf(stderr, "per song: %s\n", std::filesystem::weakly_canonical(table).c_str());
    std::filesystem::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetMessageHandler([](const std::u16string&) {});
    InitializeID3Engine();
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc >= 5) return Generate(argv[2], std::atoi(argv[3]), argv[4]);
    if (cmd == "one" && argc >= 5) return One(argv[2], argv[3], argv[4]);
    if (cmd == "compare" && argc >= 7)
        return Compare(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6], argc >= 8 ? argv[7] : "taglib");
    if (cmd == "calls" && argc >= 4) return Calls(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_save generate|one|compare|calls ...\n");
    return 2;
}
