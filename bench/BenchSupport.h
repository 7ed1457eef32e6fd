// What the benchmark programs share. Real-shaped MP3 files built in memory: ID3v2.3
// and 2.4 tags (alternating with the index), MPEG-1 Layer III audio frames of 417
// bytes and an ID3v1 block "TAGTitle" at the end. And the measuring helpers: this
// process's write counters, a run of this program in a fresh process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;

Bytes Syncsafe(uint32_t v);

// 10 to 30 frames with 1024 bytes of padding, and a PNG picture of the given size
// (none for 0).
Bytes MakeFile(int index, size_t audioBytes, size_t pictureBytes);

// One file of a library with cover art: 12 text frames, 2048 bytes of padding and a
// front cover of 80 to 700 KB (or of the given size; none for 0). Every third file
// carries the picture first, unless the title must stand before it.
Bytes MakeArtFile(int index, size_t audioBytes, long fixedPictureBytes = -1, bool titleBeforePicture = false);

void WriteAll(const std::string& path, const Bytes& b);

// The .mp3 files of the folder, sorted, with the folder in front.
std::vector<std::string> List(const std::string& dir);

// This process's write counters (/proc/self/io): wchar, the bytes handed to write
// calls (whatever their target and whether or not they reach the disk), and
// write_bytes, the bytes the process made the page cache send to the storage layer
// (counted in whole pages when they are dirtied).
struct TProcessWrites {
    uint64_t wchar = 0;
    uint64_t writeBytes = 0;
};
TProcessWrites ProcessWrites();

// Runs this program again with the arguments in a fresh process (forked, then
// exec'd: a spawned child would share this process's memory until its exec, and the
// peak a process had at its exec counts in the child's own peak). Gives what it
// printed; false when it could not run or did not exit with 0.
bool RunSelf(const std::vector<std::string>& args, std::string& printed);
