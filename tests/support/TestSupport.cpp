/*
 * Helpers shared by the tests. TempDir creates and later clears a scratch folder, even one whose
 * permissions a test removed. B, Str, Cat, Syncsafe, Frame, Tag and V1Block build raw ID3 bytes,
 * and AudioOf strips them off again. LoadFrameBody and SaveFrameBody check a frame's stream round
 * trip. TChildLock holds an flock from a forked child, and MessageRecorder captures the
 * application's messages. A static object created before any test points XDG_STATE_HOME at a fresh
 * temporary folder, and removes it at exit only in the process that created it.
 */
#include <algorithm>
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "id3/BaseFrame.h"
#include "id3/ID3v2Class.h"
#include "platform/Text.h"

MessageRecorder::MessageRecorder() {
    // The previous handler is put back in the destructor, so nested recorders must be destroyed in
    // reverse order of creation.
    previous_ = SetMessageHandler([this](const std::u16string& t) { texts.push_back(t); });
}

MessageRecorder::~MessageRecorder() { SetMessageHandler(std::move(previous_)); }

std::vector<std::string> MessageRecorder::Utf8() const {
    std::vector<std::string> r;
    for (const auto& t : texts) r.push_back(Utf16ToUtf8(t));
    return r;
}

namespace {

// Saves of songs with more than one name keep a record in the user's state folder: a
// test program's records go to a folder of its own, removed when it ends, never to the
// real home.
struct TTestStateFolder {
    std::string path;
    pid_t owner = ::getpid();
    TTestStateFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-state-XXXXXX").string();
        // abort rather than throw, because this runs during static initialisation, where no test
        // could catch an exception.
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~TTestStateFolder() {
        std::error_code ec;
        // Forked children share this object. The pid check keeps a child that exits normally from
        // deleting the parent's folder.
        if (::getpid() == owner) std::filesystem::remove_all(path, ec);
    }
} g_testStateFolder;

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Adding owner rights to every entry lets remove_all enter and delete folders a test made
// unreadable or unwritable. Errors are swallowed through ec.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so a test that removed permissions still cleans up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iterator does not visit the root itself, so its rights are restored separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

Bytes ReadFile(const std::filesystem::path& path) {
    // In one read: the crash tests read files of megabytes many times, and a byte-wise
    // iterator is slow in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // With ios::ate the stream starts at the end, so tellg gives the file size. The resize to
    // gcount trims the buffer if fewer bytes were read.
    Bytes bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::u16string U16Path(const std::filesystem::path& path) { return SysToUtf16(path.string()); }

Bytes B(std::initializer_list<int> bytes) {
    Bytes r;
    for (int b : bytes) r.push_back(static_cast<uint8_t>(b));
    return r;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Seven bits per byte, high bit clear. For example, 200 gives 00 00 01 48. Bits above 27 are
// dropped.
Bytes Syncsafe(uint32_t v) {
    return B({int((v >> 21) & 0x7F), int((v >> 14) & 0x7F), int((v >> 7) & 0x7F), int(v & 0x7F)});
}

Bytes BE32(uint32_t v) { return B({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}); }

// Version 2.2 frames get a three-byte big-endian size and no flag bytes. Version 2.4 frames use a
// syncsafe size, and version 2.3 frames a plain 32-bit one, each followed by the status and format
// bytes. The id's length is not checked.
Bytes Frame(int major, const std::string& id, const Bytes& body, uint8_t status, uint8_t format) {
    uint32_t n = static_cast<uint32_t>(body.size());
    if (major == 2) return Cat({Str(id), B({int(n >> 16), int((n >> 8) & 0xFF), int(n & 0xFF)}), body});
    return Cat({Str(id), major == 4 ? Syncsafe(n) : BE32(n), B({status, format}), body});
}

// The header size counts frames plus padding, excluding the 10-byte header itself; the revision
// byte is always 0.
Bytes Tag(int major, const Bytes& frames, uint32_t padding, uint8_t flags) {
    return Cat({Str("ID3"), B({major, 0, flags}), Syncsafe(static_cast<uint32_t>(frames.size()) + padding), frames,
                Bytes(padding, 0)});
}

// Each field is cut at its width and zero-filled. A positive track writes a zero at 125 and the
// number at 126, over the last two comment bytes.
Bytes V1Block(const std::string& title, const std::string& artist, const std::string& album,
              const std::string& year, const std::string& comment, int track, uint8_t genre) {
    Bytes b(128, 0);
    b[0] = 'T';
    b[1] = 'A';
    b[2] = 'G';
    auto put = [&](size_t off, const std::string& s, size_t len) {
        for (size_t i = 0; i < len && i < s.size(); ++i) b[off + i] = static_cast<uint8_t>(s[i]);
    };
    put(3, title, 30);
    put(33, artist, 30);
    put(63, album, 30);
    put(93, year, 4);
    put(97, comment, 30);
    if (track > 0) {
        b[125] = 0;
        b[126] = static_cast<uint8_t>(track);
    }
    b[127] = genre;
    return b;
}

Bytes FakeAudio(size_t n, uint32_t seed) {
    Bytes r(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Masking to 0x7F keeps every byte below 0x80, and the same seed always gives the same
        // bytes.
        r[i] = static_cast<uint8_t>((x >> 16) & 0x7F);  // never 0xFF: no accidental sync words
    }
    return r;
}

TMemoryStream Mem(const Bytes& b) {
    TMemoryStream m;
    m.Assign(b.data(), b.size());
    return m;
}

void LoadFrameBody(TBaseFrame& frame, const Bytes& body, uint16_t version) {
    TMemoryStream m = Mem(body);
    // ASSERT_TRUE leaves only this helper; the calling test carries on unless it checks for fatal
    // failures.
    ASSERT_TRUE(frame.LoadFromStream(m, version));
    EXPECT_EQ(m.Position(), static_cast<int64_t>(body.size())) << "the whole body is consumed";
    EXPECT_TRUE(frame.Loaded);
    EXPECT_FALSE(frame.Modified);
}

Bytes SaveFrameBody(TBaseFrame& frame, uint16_t version) {
    TMemoryStream out;
    EXPECT_TRUE(frame.SaveToStream(out, version));
    EXPECT_FALSE(frame.Modified);
    // GetDataSize must predict exactly the number of bytes SaveToStream wrote.
    EXPECT_EQ(frame.GetDataSize(version), static_cast<uint32_t>(out.Size()));
    return out.Bytes();
}

// The child opens the file, tries flock without blocking, reports 'y' or 'n' on the ready pipe,
// then blocks reading done until the parent closes its end. It ends with _exit, so no static
// destructors or atexit handlers run in it. If the child dies before reporting, read returns 0 and
// locked_ stays false.
TChildLock::TChildLock(const std::filesystem::path& file, int operation) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        const int fd = ::open(file.c_str(), O_RDONLY);
        const char ok = fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) _exit(1);
        char c;
        while (::read(done[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    release_ = done[1];
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    locked_ = ok == 'y';
}

// Closing release_ gives the child end of file, so it exits and its lock goes with it. waitpid
// reaps it, and pid_ -1 makes a second call do nothing.
void TChildLock::Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

Bytes AudioOf(const Bytes& file) {
    size_t from = 0, to = file.size();
    if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
        // Syncsafe size plus the 10-byte header. Size bytes 00 00 01 48 put the audio at 210, and
        // flag bit 0x10 adds a 10-byte footer.
        from = 10 + ((file[6] & 0x7F) << 21 | (file[7] & 0x7F) << 14 | (file[8] & 0x7F) << 7 | (file[9] & 0x7F));
        if (file[5] & 0x10) from += 10;
    }
    // A trailing 128-byte block starting with "TAG" is cut off too. If the offsets cross, the
    // result is empty.
    if (to >= from + 128 && file[to - 128] == 'T' && file[to - 127] == 'A' && file[to - 126] == 'G') to -= 128;
    return from <= to ? Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(to)) : Bytes();
}

void EnsureEngine() { InitializeID3Engine(); }

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // An unreadable folder leaves error set and the loop empty. Names are sorted, so comparisons
    // do not depend on the order the directory returns them in.
    for (const auto& e : std::filesystem::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
