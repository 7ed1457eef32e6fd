// Helpers shared by the tests: message recording, temporary folders, byte
// builders for tags and frames, and whole-file reads and writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Streams.h"

using Bytes = std::vector<uint8_t>;

// Records every message box text while alive (and restores the previous handler).
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<std::u16string> texts;
    // The texts as UTF-8, for readable assertions.
    std::vector<std::string> Utf8() const;

private:
    MessageHandler previous_;
};

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes ReadFile(const std::filesystem::path& path);
// The names of a folder's entries, sorted (hidden ones included).
std::vector<std::string> NamesIn(const std::filesystem::path& folder);
void WriteFile(const std::filesystem::path& path, const Bytes& data);
std::u16string U16Path(const std::filesystem::path& path);

// Byte builders.
Bytes B(std::initializer_list<int> bytes);
Bytes Str(const std::string& s);  // the bytes of s, no terminator
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Syncsafe(uint32_t v);
Bytes BE32(uint32_t v);
// A frame with header for major version 2, 3 or 4 (id of 3 or 4 characters).
Bytes Frame(int major, const std::string& id, const Bytes& body, uint8_t status = 0, uint8_t format = 0);
// A tag: "ID3", version, flags, syncsafe size of frames + padding, frames, padding.
Bytes Tag(int major, const Bytes& frames, uint32_t padding = 0, uint8_t flags = 0);
// An ID3v1 block (128 bytes).
Bytes V1Block(const std::string& title, const std::string& artist, const std::string& album,
              const std::string& year, const std::string& comment, int track, uint8_t genre);
// Deterministic bytes standing in for audio (no "TAG" at the end, no 0xFF 0xE0 sync by chance
// unless asked for).
Bytes FakeAudio(size_t n, uint32_t seed = 1);

// A memory stream holding the bytes, positioned at 0.
TMemoryStream Mem(const Bytes& b);

class TBaseFrame;
// Loads a frame body as the tag object does (a stream holding just the body) and checks
// the load's contract: true, the whole body consumed, Loaded set, Modified clear.
void LoadFrameBody(TBaseFrame& frame, const Bytes& body, uint16_t version = 0x0300);
// Renders a frame body for the version and checks the save's contract: true,
// Modified clear, and GetDataSize equal to the bytes written.
Bytes SaveFrameBody(TBaseFrame& frame, uint16_t version = 0x0300);

// Another process holding an advisory lock (flock: LOCK_SH or LOCK_EX) on a file
// until released or destroyed.
class TChildLock {
public:
    TChildLock(const std::filesystem::path& file, int operation);
    ~TChildLock() { Release(); }
    TChildLock(const TChildLock&) = delete;
    TChildLock& operator=(const TChildLock&) = delete;
    bool Locked() const { return locked_; }
    void Release();

private:
    int pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// The bytes between the ID3v2 tag (and a 2.4 footer) and a trailing ID3v1 block.
Bytes AudioOf(const Bytes& file);

// Starts the engine once (registry and genre data).
void EnsureEngine();
