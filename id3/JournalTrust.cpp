#include "id3/JournalTrust.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "id3/Digest.h"

namespace {

constexpr char kMagic[] = "SORVJRNL";
constexpr size_t kMagicSize = 8;
constexpr int64_t kWindow = 1 << 20;

// Reads a file through a window of its bytes, refilled where a piece lies outside it:
// pieces in order cost one read per window, not one per piece.
class TWindowReader {
public:
    TWindowReader(int fd, int64_t base, int64_t size) : fd_(fd), base_(base), size_(size) {}
    // The count bytes at offset at (relative to base), or nullptr where they cannot be read.
    const uint8_t* Get(int64_t at, int64_t count) {
        if (count == 0) return buffer_.data();
        if (at < 0 || count > kWindow || at + count > size_) return nullptr;
        if (at < start_ || at + count > start_ + static_cast<int64_t>(buffer_.size())) {
            const int64_t n = std::min(kWindow, size_ - at);
            buffer_.resize(static_cast<size_t>(n));
            int64_t got = 0;
            while (got < n) {
                const ssize_t r = ::pread(fd_, buffer_.data() + got, static_cast<size_t>(n - got), base_ + at + got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += r;
            }
            buffer_.resize(static_cast<size_t>(got));
            start_ = at;
            if (got < count) return nullptr;
        }
        return buffer_.data() + (at - start_);
    }

private:
    int fd_;
    int64_t base_, size_;
    int64_t start_ = 0;
    std::vector<uint8_t> buffer_;
};

bool AllZero(const uint8_t* p, int64_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The state of one piece of the song of size bytes: its old bytes (where it reaches
// past the old end, zeros or nothing there, as a power cut leaves a file grown), its
// new bytes (where the new file ends within it, nothing past that), or neither.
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

TVerdict Verdict(TTrust trust, TRepairOutcome outcome, std::string cause = {}) {
    TVerdict v;
    v.Trust = trust;
    v.Outcome = outcome;
    v.Cause = std::move(cause);
    return v;
}

const char* const kChanged = "The song was changed by another program after the interrupted save.";
const char* const kTornLost =
    "The save had written part of the song, and the journal's copy of its old bytes is damaged: the song may be "
    "damaged.";

class TJudge {
public:
    TJudge(int fd, const struct stat& st, const TSongAtHand& song) : fd_(fd), st_(st), song_(song) {}
    TVerdict Run();

private:
    TVerdict Undo();
    TVerdict Redo();
    TVerdict Rename();
    TVerdict Obey(TRepairOutcome outcome) { return Verdict(TTrust::Obey, outcome); }
    TVerdict Gone(std::string cause) { return Verdict(TTrust::NoLongerTrue, TRepairOutcome::ChangedSince, std::move(cause)); }
    TVerdict Unproven(std::string cause) { return Verdict(TTrust::NoLongerTrue, TRepairOutcome::Unproven, std::move(cause)); }
    TVerdict Unreadable() {
        return Verdict(TTrust::Obey, TRepairOutcome::LeftAlone, std::string("The song could not be read: ") + std::strerror(errno));
    }
    // A size this save cannot have left the song in.
    bool SizeOutOfReach() const {
        const int64_t size = song_.St.st_size;
        return size < std::min(h_.OldSize, h_.NewSize) || size > std::max(h_.OldSize, h_.NewSize);
    }

    int fd_;
    const struct stat& st_;
    const TSongAtHand& song_;
    TJournalHeader h_;
    size_t headerSize_ = 0;
};

TVerdict TJudge::Run() {
    if (std::string why = NotOursBecause(st_); !why.empty()) return Verdict(TTrust::NotOurs, TRepairOutcome::NotOurs, why);
    switch (ReadJournalHeader(fd_, st_.st_size, h_, headerSize_)) {
        case THeaderRead::Foreign:
            return Verdict(TTrust::NotOurs, TRepairOutcome::NotOurs, "It is not a journal of this program.");
        case THeaderRead::CutShort:
            return Unproven("The save stopped while it wrote its journal, before it changes the song.");
        case THeaderRead::Damaged: return Unproven("Its journal is damaged: nothing in it can be verified.");
        case THeaderRead::Valid: break;
    }
    if (st_.st_size > JournalLength(h_, headerSize_))
        return Verdict(TTrust::NotOurs, TRepairOutcome::NotOurs, "It is longer than the journal its header describes.");
    if (song_.Fd < 0) return Gone("The song is gone.");
    TVerdict v = h_.Kind == TJournalKind::Undo ? Undo() : h_.Kind == TJournalKind::Redo ? Redo() : Rename();
    v.Header = h_;
    v.HeaderSize = headerSize_;
    return v;
}

TVerdict TJudge::Undo() {
    if (SizeOutOfReach()) return Gone(kChanged);
    const int64_t size = song_.St.st_size;
    TWindowReader song(song_.Fd, 0, size);
    bool allOld = size == h_.OldSize, allNew = size == h_.NewSize;
    std::vector<size_t> notOld;
    for (size_t i = 0; i < h_.Pieces.size(); ++i) {
        const TJournalPiece& p = h_.Pieces[i];
        const TPieceState s = StateOf(song, size, p, p.OldSum, p.NewSum);
        if (!s.readable) return Unreadable();
        if (!s.old && !s.fresh) return Gone(kChanged);
        allOld &= s.old;
        allNew &= s.fresh;
        if (!s.old) notOld.push_back(i);
    }
    if (allNew) return Obey(TRepairOutcome::AlreadyNew);
    if (allOld) return Obey(TRepairOutcome::NeverTouched);
    // Torn by this save: the old bytes of every piece it reached, each proven by its
    // checksum in the header, whatever became of the rest of the journal.
    TVerdict v = Obey(TRepairOutcome::RolledBack);
    const int64_t end = std::min<int64_t>(st_.st_size, JournalLength(h_, headerSize_));
    TWindowReader journal(fd_, 0, end);
    int64_t at = static_cast<int64_t>(headerSize_);
    size_t next = 0;
    for (size_t i = 0; i < h_.Pieces.size(); ++i) {
        const TJournalPiece& p = h_.Pieces[i];
        if (next < notOld.size() && notOld[next] == i) {
            ++next;
            const uint8_t* old = journal.Get(at, p.OldLength);
            if (!old || Checksum(old, static_cast<size_t>(p.OldLength)) != p.OldSum) return Unproven(kTornLost);
            v.PutBack.push_back(p);
            v.OldBytes.emplace_back(old, old + p.OldLength);
        }
        at += p.OldLength;
    }
    return v;
}

TVerdict TJudge::Redo() {
    // The song changes only once the journal is sealed, and sealing names the new size.
    if (h_.NewSize == kNewSizeUnknown)
        return Unproven("The save stopped while it wrote its journal, before it changes the song.");
    const int64_t contentAt = static_cast<int64_t>(headerSize_), trailerAt = contentAt + h_.NewSize;
    std::vector<uint8_t> bytes(JournalTrailerSize(h_.OldSize, h_.NewSize));
    TJournalTrailer t;
    const int64_t count = static_cast<int64_t>(bytes.size());
    if (trailerAt + count > st_.st_size || ::pread(fd_, bytes.data(), bytes.size(), trailerAt) != count ||
        !DecodeJournalTrailer(bytes.data(), bytes.size(), h_.OldSize, h_.NewSize, t))
        return Unproven("The save stopped while it wrote its journal, or the journal is damaged: it proves nothing.");
    if (SizeOutOfReach()) return Gone(kChanged);
    // The new content, proven chunk by chunk, proves the song's new bytes.
    TWindowReader content(fd_, contentAt, h_.NewSize);
    bool contentWhole = true;
    for (size_t i = 0; i < t.NewChunkSums.size() && contentWhole; ++i) {
        const int64_t at = static_cast<int64_t>(i) * kJournalChunk, n = std::min(kJournalChunk, h_.NewSize - at);
        const uint8_t* chunk = content.Get(at, n);
        contentWhole = chunk && Checksum(chunk, static_cast<size_t>(n)) == t.NewChunkSums[i];
    }
    const int64_t size = song_.St.st_size;
    TWindowReader song(song_.Fd, 0, size);
    const std::vector<TJournalPiece> pieces = CopyPieces(h_.OldSize, h_.NewSize);
    bool allOld = size == h_.OldSize, allNew = size == h_.NewSize && contentWhole;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint8_t* fresh = contentWhole ? content.Get(pieces[i].Offset, pieces[i].Length) : nullptr;
        const TSum newSum = fresh ? Checksum(fresh, static_cast<size_t>(pieces[i].Length)) : TSum{};
        const TPieceState s = StateOf(song, size, pieces[i], t.OldSums[i], newSum);
        if (!s.readable) return Unreadable();
        const bool isNew = fresh && s.fresh;
        if (!s.old && !isNew) {
            if (contentWhole) return Gone(kChanged);
            return Unproven("The save had written part of the song, and the journal's copy of its new content is "
                            "damaged: the song may be damaged.");
        }
        allOld &= s.old;
        allNew &= isNew;
    }
    if (allNew) return Obey(TRepairOutcome::AlreadyNew);
    if (allOld) return Obey(TRepairOutcome::NeverTouched);
    if (!contentWhole)
        return Unproven("The save had written part of the song, and the journal's copy of its new content is damaged: "
                        "the song may be damaged.");
    return Obey(TRepairOutcome::RolledForward);
}

TVerdict TJudge::Rename() {
    const int64_t size = song_.St.st_size;
    const int64_t head = std::max(h_.NewHeadLength, h_.OldHeadLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, head)));
    if (!bytes.empty() && ::pread(song_.Fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return Unreadable();
    const auto headIs = [&](int64_t length, const TSum& sum) {
        return length <= size && Checksum(bytes.data(), static_cast<size_t>(length)) == sum;
    };
    // The rename is one step: the song's name holds the old file or the new one.
    if (h_.NewHeadLength > 0 && headIs(h_.NewHeadLength, h_.NewHeadSum)) return Obey(TRepairOutcome::AlreadyNew);
    if (size == h_.OldSize && headIs(h_.OldHeadLength, h_.OldHeadSum)) return Obey(TRepairOutcome::NeverTouched);
    return Gone("The song was replaced by another program after the interrupted save.");
}

}  // namespace

std::string NotOursBecause(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "It is a symbolic link.";
    if (S_ISDIR(st.st_mode)) return "It is a folder.";
    if (!S_ISREG(st.st_mode)) return "It is not a regular file.";
    if (st.st_uid != ::geteuid()) return "It belongs to another user.";
    if (st.st_nlink != 1) return "It has more than one name.";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "Others may write it.";
    return {};
}

THeaderRead ReadJournalHeader(int fd, int64_t size, TJournalHeader& h, size_t& headerSize) {
    headerSize = 0;
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, 64 * 1024)));
    if (!head.empty() && ::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return THeaderRead::Damaged;
    // Cut at its start (created under its name, killed before its first bytes were
    // written whole): what it holds is the start of a header.
    if (!head.empty() && std::memcmp(head.data(), kMagic, std::min(head.size(), kMagicSize)) != 0)
        return THeaderRead::Foreign;
    if (head.size() < JournalHeaderMinimum()) return THeaderRead::CutShort;
    uint32_t length = 0;
    std::memcpy(&length, head.data() + 16, 4);
    if (length > size) return THeaderRead::CutShort;
    if (length > (1u << 24)) return THeaderRead::Damaged;
    if (length > head.size()) {
        head.resize(length);
        if (::pread(fd, head.data(), length, 0) != static_cast<ssize_t>(length)) return THeaderRead::Damaged;
    }
    return DecodeJournalHeader(head.data(), head.size(), h, headerSize) ? THeaderRead::Valid : THeaderRead::Damaged;
}

TVerdict JudgeJournal(int fd, const struct stat& st, const TSongAtHand& song) { return TJudge(fd, st, song).Run(); }
