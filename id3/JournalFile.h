// The journal file itself: its names, its bytes on the disk and how it is made
// durable. Shared by the save's side (id3/SaveJournal.cpp, id3/SaveRoads.cpp for the
// folder's flush) and the repair (id3/JournalRepair.cpp, id3/JournalTrust.cpp);
// nothing else uses it.
//
// Layout: a header (magic, format version, kind, its own length, the song's device
// and inode, old and new size, the song's old modification time, its name, the new
// file's name and identity, the old file's first bytes' checksum, the pieces of the
// ranges an in-place save overwrites with checksums of their old and new bytes, a
// checksum of the header itself), then the payload (the old bytes of the pieces, or
// the complete new content), then, only for a copy, a trailer (checksums of each
// chunk of the new content and of the old bytes of each piece of the file, and its
// own checksum). Each part proves itself by its own checksum,
// so that a journal cut short or damaged still proves what it can: the header its
// sizes and pieces, each piece's old bytes their checksum in the header. The header
// gives the journal's whole length: a longer file is not a journal of this program.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "id3/Digest.h"
#include "platform/Streams.h"

enum class TJournalKind : uint32_t { Undo = 1, Rename = 2, Redo = 3 };

// One piece of a range the save overwrites in place, or of the file a copy rewrites.
// Pieces never cross a multiple of kJournalPiece in the file: a kill stops a write at
// a page, a power cut at a sector, and each such block of the song is then wholly old
// or wholly new.
struct TJournalPiece {
    int64_t Offset = 0;
    int64_t Length = 0;     // new bytes
    int64_t OldLength = 0;  // old bytes (fewer where the piece reaches past the old end)
    TSum OldSum{};
    TSum NewSum{};
};
constexpr int64_t kJournalPiece = 512;
// The most a save changes a song's size by: a whole ID3v2 tag, its header and footer,
// and an ID3v1 block. A header naming a larger change is not this program's.
constexpr int64_t kMaxSizeChange = (int64_t{1} << 28) + 64 * 1024;

// The new size of a copy journal whose content is still being written.
constexpr int64_t kNewSizeUnknown = -1;

struct TJournalHeader {
    TJournalKind Kind = TJournalKind::Undo;
    uint64_t Device = 0, Inode = 0;   // the song
    int64_t OldSize = 0, NewSize = 0;  // a copy: kNewSizeUnknown until it is sealed
    int64_t OldMtimeSeconds = 0, OldMtimeNanoseconds = 0;
    std::string SongName;             // base name in the system's encoding
    std::string NewName;              // a rename: the new file's name
    uint64_t NewInode = 0;            // a rename: 0 when the new file was not made yet
    TSum NewHeadSum{};          // a rename: checksum of the new file's first NewHeadLength bytes
    int64_t NewHeadLength = 0;
    TSum OldHeadSum{};          // a rename: checksum of the song's first OldHeadLength bytes
    int64_t OldHeadLength = 0;
    std::vector<TJournalPiece> Pieces;  // in place
};

// The trailer of a copy journal: the checksums of each kJournalChunk of the new content
// (which proves the content, and the content then the song's new bytes), and per
// piece of CopyPieces the checksum of its old bytes.
constexpr int64_t kJournalChunk = 64 * 1024;
struct TJournalTrailer {
    std::vector<TSum> NewChunkSums, OldSums;
};

// The pieces of a copy of newSize bytes over a song of oldSize bytes: the file cut at
// every multiple of kJournalPiece and at both sizes (checksums not filled in).
std::vector<TJournalPiece> CopyPieces(int64_t oldSize, int64_t newSize);

std::vector<uint8_t> EncodeJournalHeader(const TJournalHeader& header);
// False when the bytes do not begin with a header of this program (magic, version,
// header checksum); size is then 0.
bool DecodeJournalHeader(const uint8_t* bytes, size_t count, TJournalHeader& header, size_t& size);
// The fewest bytes a header of this program has: a file shorter than that holding
// the start of a header was cut at its start.
size_t JournalHeaderMinimum();

// What the start of a file under a journal's name holds, as far as its bytes show:
// a valid header; the start of one, cut short; the program's magic and a version this
// build does not read; a header of this version whose bytes do not verify; not the
// program's at all; or nothing known, because a read failed.
enum class THeaderRead { Valid, CutShort, OtherVersion, Damaged, Foreign, ReadFailed };
// Reads the header of the journal of size bytes open as fd, never past the size nor
// past the length the header gives itself. ReadFailed leaves errno set.
THeaderRead ReadJournalHeader(int fd, int64_t size, TJournalHeader& header, size_t& headerSize);
// The length of the whole journal the header begins.
int64_t JournalLength(const TJournalHeader& header, size_t headerSize);
std::vector<uint8_t> EncodeJournalTrailer(const TJournalTrailer& trailer);
size_t JournalTrailerSize(int64_t oldSize, int64_t newSize);
// False when the bytes are not the trailer of a copy of newSize bytes over oldSize
// (its size, its checksum).
bool DecodeJournalTrailer(const uint8_t* bytes, size_t count, int64_t oldSize, int64_t newSize, TJournalTrailer& trailer);

// The suffix every journal name ends with, and the one of a new file that will
// replace its song.
inline constexpr char kJournalSuffix[] = ".sorvane-journal";
inline constexpr char kNewFileSuffix[] = ".sorvane-new";

// The one name of the song's journal (kJournalSuffix) or new file (kNewFileSuffix):
// "<folder>/.<stem>.<hash><suffix>", the stem the song's name without its extension,
// shortened (never inside a UTF-8 character) so that the name stays within the
// folder's name limit, the hash 16 hex digits of the song's whole name. Derived from
// the name alone, so that meeting a song costs one lookup; the journal's header, not
// its name, proves whose it is.
std::string BesideName(const std::string& songPath, const char* suffix);
// The same name without its folder, for a song named name in a folder whose names
// hold at most nameLimit bytes (FolderNameLimit).
std::string BesideBaseName(const std::string& name, const char* suffix, int64_t nameLimit);
int64_t FolderNameLimit(const std::string& folder);
// Whether name has the shape BesideBaseName gives a name with suffix.
bool IsBesideBaseName(const std::string& name, const char* suffix);
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// The one flush of a folder (its entries made durable); false with errno.
bool FsyncFolder(const std::string& folder);

// A file being created in a folder: nameless (O_TMPFILE) until Link gives it a name,
// so that a kill while it is written leaves nothing; where the file system cannot,
// created under its name at once. Always under the song's one name for it (BesideName),
// with mode 0600: where a file of that name stands, the creation fails (EEXIST) and
// that file is never opened, followed, truncated or removed. Raises TJournalFailure
// naming the file tried.
struct TBesideFile {
    int Fd = -1;
    std::string Path;  // the name it has, or will get from Link
    bool Nameless = false;
};
TBesideFile CreateBesideFile(const std::string& songPath, const char* suffix);
// Only the nameless kind: false (and no file) where the file system has none.
bool CreateNamelessFile(const std::string& songPath, const char* suffix, TBesideFile& file);
// A new file under exactly this name; raises TJournalFailure.
TBesideFile CreateNamedFile(const std::string& path);
// Gives a nameless file its name, without flushing the folder; false with errno
// (EEXIST where the name is taken) on failure.
bool LinkBesideFile(TBesideFile& file);
// Writes count bytes at offset at, or fails with errno set.
bool WriteAllAt(int fd, const uint8_t* bytes, int64_t count, int64_t at);
// Reads exactly count bytes at offset at (an interrupted call is repeated, a short
// read continued), or fails with errno set: ENODATA where the file ends first. Reading
// nothing always succeeds.
bool ReadAllAt(int fd, uint8_t* bytes, int64_t count, int64_t at);
// Copies count bytes of the journal from offset from into the song from its start,
// cuts the song to count bytes and flushes it; false with errno set. untouched, where
// given, tells on a failure whether the song is as it was (its first write failed).
bool CopyJournalContent(int journalFd, int64_t from, int64_t count, int songFd, bool* untouched = nullptr);

