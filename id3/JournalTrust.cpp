#include "id3/JournalTrust.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "id3/Digest.h"

namespace {

constexpr int64_t kWindow = 1 << 20;

// Reads a file through a window of its bytes, refilled where a piece lies outside it:
// pieces in order cost one read per window, not one per piece. A read that fails is
// kept apart from bytes that are not there: only the second says anything of the file.
class TWindowReader {
public:
    TWindowReader(int fd, int64_t base, int64_t size) : fd_(fd), base_(base), size_(size) {}
    // The count bytes at offset at (relative to base); nullptr where they lie outside
    // the file's size or where a read failed (Failed() then tells, with errno kept).
    const uint8_t* Get(int64_t at, int64_t count) {
        // An empty range is there wherever it lies: a piece at or past the file's end.
        static const uint8_t kNothing = 0;
        if (count == 0) return &kNothing;
        if (at < 0 || count < 0 || count > kWindow || at > size_ - count) return nullptr;
        if (at < start_ || at + count > start_ + static_cast<int64_t>(buffer_.size())) {
            buffer_.resize(static_cast<size_t>(std::min(kWindow, size_ - at)));
            start_ = at;
            if (!ReadAllAt(fd_, buffer_.data(), static_cast<int64_t>(buffer_.size()), base_ + at)) {
                error_ = errno;
                buffer_.clear();
                return nullptr;
            }
        }
        return buffer_.data() + (at - start_);
    }
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }

private:
    int fd_;
    int64_t base_, size_;
    int64_t start_ = 0;
    int error_ = 0;
    std::vector<uint8_t> buffer_;
};

bool AllZero(const uint8_t* p, int64_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The state of one piece of the song of size bytes: its old bytes (where it reaches
// past the old end, zeros or nothing there, as a power cut leaves a file grown), its
// new bytes (where the new file ends within it, nothing past that), or neither. A
// piece at or past the song's end holds nothing, which may be either.
struct TPieceState {
    bool old = false, fresh = false;
    bool readable = true;
};
TPieceState StateOf(TWindowReader& song, int64_t size, const TJournalPiece& p, const TSum& oldSum, const TSum& newSum) {
    TPieceState s;
    const int64_t have = std::clamp<int64_t>(size - p.Offset, 0, std::max(p.Length, p.OldLength));
    const uint8_t* bytes = song.Get(p.Offset, have);
    if (!bytes) {
        s.readable = false;
        return s;
    }
    s.old = have >= p.OldLength && Checksum(bytes, static_cast<size_t>(p.OldLength)) == oldSum &&
            AllZero(bytes + p.OldLength, have - p.OldLength);
    s.fresh = have == p.Length && Checksum(bytes, static_cast<size_t>(p.Length)) == newSum;
    return s;
}

TVerdict Verdict(TRepairOutcome what, std::string cause = {}) {
    TVerdict v;
    v.Do = what;
    v.Cause = std::move(cause);
    return v;
}

std::string ReadError(const char* what, int error) {
    const std::string cause = error == ENODATA ? "it came back shorter than its size" : std::strerror(error);
    return std::string("The ") + what + " could not be read (" + cause +
           "): nothing was decided, and the next time the program meets the song it looks again.";
}

const char* const kChanged = "The song was changed by another program after the interrupted save.";
// A journal is durable before the song changes: one cut short was cut while it was
// written, unless it was damaged later, which nothing in it can rule out.
const char* const kStoppedBefore =
    "Its journal is cut short: the save stopped while it wrote it, before it changes the song, or the journal was "
    "damaged since, and then the song may be damaged.";
const char* const kDamaged = "Its journal is damaged: nothing in it can be verified, and the song may be damaged.";
const char* const kTornLost =
    "The save had written part of the song, and the journal's copy of its old bytes is damaged: the song may be "
    "damaged.";
const char* const kNewContentLost =
    "The save had written part of the song, and the journal's copy of its new content is damaged: the song may be "
    "damaged.";

// Empty when a file of this status can be a journal the program wrote for its user:
// a regular file of that user that no one else may write. Else why not, with whose
// file it is. A second name (a backup made with hard links, a snapshot) makes it no
// less the user's: its bytes prove it or not like any other's.
std::string NotOursBecause(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "It belongs to another user, " + OwnerName(st.st_uid) + ".";
    if (S_ISLNK(st.st_mode)) return "It is a symbolic link.";
    if (S_ISDIR(st.st_mode)) return "It is a folder.";
    if (!S_ISREG(st.st_mode)) return "It is not a regular file.";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "Others may write it.";
    return {};
}

class TJudge {
public:
    TJudge(const TFileAtHand& journal, const TFileAtHand& song) : journal_(journal), song_(song) {}
    TVerdict Run();

private:
    TVerdict Undo();
    TVerdict Redo();
    TVerdict Rename();
    // Whose file it is, said once.
    TVerdict NotOurs(const std::string& why) const {
        const uid_t owner = journal_.St.st_uid;
        return Verdict(TRepairOutcome::NotOurs, owner != ::geteuid() ? why : why + " It belongs to " + OwnerName(owner) + ".");
    }
    TVerdict Unreadable(const TWindowReader& reader, const char* what) { return Unreadable(reader.Error(), what); }
    TVerdict Unreadable(int error, const char* what) { return Verdict(TRepairOutcome::LeftAlone, ReadError(what, error)); }
    // A size this save cannot have left the song in.
    bool SizeOutOfReach() const {
        const int64_t size = song_.St.st_size;
        return size < std::min(h_.OldSize, h_.NewSize) || size > std::max(h_.OldSize, h_.NewSize);
    }

    const TFileAtHand& journal_;
    const TFileAtHand& song_;
    TJournalHeader h_;
    size_t headerSize_ = 0;
};

TVerdict TJudge::Run() {
    const struct stat& st = journal_.St;
    if (std::string why = NotOursBecause(st); !why.empty()) return NotOurs(why);
    if (journal_.Fd < 0) return Unreadable(journal_.OpenError, "journal");
    const THeaderRead read = ReadJournalHeader(journal_.Fd, st.st_size, h_, headerSize_);
    switch (read) {
        case THeaderRead::Foreign: return NotOurs("It is not a journal of this program.");
        case THeaderRead::ReadFailed: return Unreadable(errno, "journal");
        case THeaderRead::OtherVersion:
            // Only the version that wrote it can tell what it proves, and it may hold the
            // only copy of the song's old bytes.
            return Verdict(TRepairOutcome::LeftAlone,
                           "Its journal was written by another version of the program, which this version cannot "
                           "read: the song may be damaged. That version can repair it; or remove the journal, and the "
                           "song can be saved again as it is.");
        case THeaderRead::CutShort:
        case THeaderRead::Damaged:
            // Without a song to lock, a save under way cannot be told from a leftover.
            if (song_.Fd < 0 && song_.OpenError == 0)
                return Verdict(TRepairOutcome::LeftAlone,
                               "Its journal is cut short or damaged, and no file of its folder is the song it was "
                               "written for: it was kept. Remove it once that song is known to be whole.");
            if (song_.Fd < 0) return Unreadable(song_.OpenError, "song");
            return Verdict(TRepairOutcome::Unproven, read == THeaderRead::CutShort ? kStoppedBefore : kDamaged);
        case THeaderRead::Valid: break;
    }
    if (st.st_size > JournalLength(h_, headerSize_))
        return NotOurs("It is longer than the journal its header describes.");
    if (song_.Fd < 0 && song_.OpenError != 0) return Unreadable(song_.OpenError, "song");
    TVerdict v = song_.Fd < 0                    ? Verdict(TRepairOutcome::ChangedSince, "The song is gone.")
                 : h_.Kind == TJournalKind::Undo ? Undo()
                 : h_.Kind == TJournalKind::Redo ? Redo()
                                                 : Rename();
    v.Header = h_;
    v.HeaderSize = headerSize_;
    return v;
}

TVerdict TJudge::Undo() {
    if (SizeOutOfReach()) return Verdict(TRepairOutcome::ChangedSince, kChanged);
    const int64_t size = song_.St.st_size;
    TWindowReader song(song_.Fd, 0, size);
    bool allOld = size == h_.OldSize, allNew = size == h_.NewSize;
    std::vector<size_t> notOld;
    for (size_t i = 0; i < h_.Pieces.size(); ++i) {
        const TJournalPiece& p = h_.Pieces[i];
        const TPieceState s = StateOf(song, size, p, p.OldSum, p.NewSum);
        if (!s.readable) return Unreadable(song, "song");
        if (!s.old && !s.fresh) return Verdict(TRepairOutcome::ChangedSince, kChanged);
        allOld &= s.old;
        allNew &= s.fresh;
        if (!s.old) notOld.push_back(i);
    }
    if (allNew) return Verdict(TRepairOutcome::AlreadyNew);
    if (allOld) return Verdict(TRepairOutcome::NeverTouched);
    // Torn by this save: the old bytes of every piece it reached, each proven by its
    // checksum in the header, whatever became of the rest of the journal.
    TVerdict v = Verdict(TRepairOutcome::RolledBack);
    const int64_t end = std::min<int64_t>(journal_.St.st_size, JournalLength(h_, headerSize_));
    TWindowReader journal(journal_.Fd, 0, end);
    int64_t at = static_cast<int64_t>(headerSize_);
    size_t next = 0;
    for (size_t i = 0; i < h_.Pieces.size(); ++i) {
        const TJournalPiece& p = h_.Pieces[i];
        if (next < notOld.size() && notOld[next] == i) {
            ++next;
            const uint8_t* old = journal.Get(at, p.OldLength);
            if (journal.Failed()) return Unreadable(journal, "journal");
            if (!old || Checksum(old, static_cast<size_t>(p.OldLength)) != p.OldSum)
                return Verdict(TRepairOutcome::Unproven, kTornLost);
            v.PutBack.push_back(p);
            v.OldBytes.emplace_back(old, old + p.OldLength);
        }
        at += p.OldLength;
    }
    return v;
}

TVerdict TJudge::Redo() {
    // The song changes only once the journal is sealed, and sealing names the new size.
    if (h_.NewSize == kNewSizeUnknown) return Verdict(TRepairOutcome::Unproven, kStoppedBefore);
    const int64_t contentAt = static_cast<int64_t>(headerSize_), trailerAt = contentAt + h_.NewSize;
    std::vector<uint8_t> bytes(JournalTrailerSize(h_.OldSize, h_.NewSize));
    const int64_t count = static_cast<int64_t>(bytes.size());
    // Cut before its trailer's end: the journal was not yet durable, and the song not touched.
    if (trailerAt + count > journal_.St.st_size) return Verdict(TRepairOutcome::Unproven, kStoppedBefore);
    if (!ReadAllAt(journal_.Fd, bytes.data(), count, trailerAt)) return Unreadable(errno, "journal");
    TJournalTrailer t;
    if (!DecodeJournalTrailer(bytes.data(), bytes.size(), h_.OldSize, h_.NewSize, t))
        return Verdict(TRepairOutcome::Unproven, kDamaged);
    if (SizeOutOfReach()) return Verdict(TRepairOutcome::ChangedSince, kChanged);
    // The new content, proven chunk by chunk, proves the song's new bytes.
    TWindowReader content(journal_.Fd, contentAt, h_.NewSize);
    bool contentWhole = true;
    for (size_t i = 0; i < t.NewChunkSums.size() && contentWhole; ++i) {
        const int64_t at = static_cast<int64_t>(i) * kJournalChunk, n = std::min(kJournalChunk, h_.NewSize - at);
        const uint8_t* chunk = content.Get(at, n);
        if (content.Failed()) return Unreadable(content, "journal");
        contentWhole = chunk && Checksum(chunk, static_cast<size_t>(n)) == t.NewChunkSums[i];
    }
    const int64_t size = song_.St.st_size;
    TWindowReader song(song_.Fd, 0, size);
    const std::vector<TJournalPiece> pieces = CopyPieces(h_.OldSize, h_.NewSize);
    bool allOld = size == h_.OldSize, allNew = size == h_.NewSize && contentWhole;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint8_t* fresh = contentWhole ? content.Get(pieces[i].Offset, pieces[i].Length) : nullptr;
        if (content.Failed()) return Unreadable(content, "journal");
        const TSum newSum = fresh ? Checksum(fresh, static_cast<size_t>(pieces[i].Length)) : TSum{};
        const TPieceState s = StateOf(song, size, pieces[i], t.OldSums[i], newSum);
        if (!s.readable) return Unreadable(song, "song");
        const bool isNew = fresh && s.fresh;
        if (!s.old && !isNew) {
            if (contentWhole) return Verdict(TRepairOutcome::ChangedSince, kChanged);
            return Verdict(TRepairOutcome::Unproven, kNewContentLost);
        }
        allOld &= s.old;
        allNew &= isNew;
    }
    if (allNew) return Verdict(TRepairOutcome::AlreadyNew);
    if (allOld) return Verdict(TRepairOutcome::NeverTouched);
    if (!contentWhole) return Verdict(TRepairOutcome::Unproven, kNewContentLost);
    return Verdict(TRepairOutcome::RolledForward);
}

TVerdict TJudge::Rename() {
    const int64_t size = song_.St.st_size;
    const int64_t head = std::max(h_.NewHeadLength, h_.OldHeadLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, head)));
    if (!ReadAllAt(song_.Fd, bytes.data(), static_cast<int64_t>(bytes.size()), 0)) return Unreadable(errno, "song");
    const auto headIs = [&](int64_t length, const TSum& sum) {
        return length <= size && Checksum(bytes.data(), static_cast<size_t>(length)) == sum;
    };
    // The rename is one step: the song's name holds the old file or the new one.
    if (h_.NewHeadLength > 0 && headIs(h_.NewHeadLength, h_.NewHeadSum)) return Verdict(TRepairOutcome::AlreadyNew);
    if (size == h_.OldSize && headIs(h_.OldHeadLength, h_.OldHeadSum)) return Verdict(TRepairOutcome::NeverTouched);
    return Verdict(TRepairOutcome::ChangedSince, "The song was replaced by another program after the interrupted save.");
}

}  // namespace

std::string OwnerName(uid_t uid) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return "the user with number " + std::to_string(uid);
}

TVerdict JudgeJournal(const TFileAtHand& journal, const TFileAtHand& song) { return TJudge(journal, song).Run(); }
