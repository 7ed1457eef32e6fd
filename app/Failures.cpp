/*
 * Turns a failure into a short sentence for the user, and gathers the failures of whole-folder
 * work into single reports. An exception is first unwrapped to its innermost nested failure, then
 * matched by type; system error numbers get their own sentences. TFailureReport keeps entries in
 * the order added until SortByPath is called. RepairedSavesText groups repair reports by song.
 * TEngineMessagesHeld replaces the engine's message handler for its lifetime. TBatchFailures
 * builds on it: NextFile sets a mark in the held texts, and Add drops the texts after that mark.
 */
#include "Failures.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// The innermost failure: the engine attaches the failure that stopped a load to
// the exception it raises.
std::exception_ptr Innermost(std::exception_ptr failure) {
    // Each pass rethrows the current failure; a std::nested_exception with a non-null nested_ptr
    // is replaced by that inner failure, so an Exception wrapping an EFOpenError yields the
    // EFOpenError. Anything else ends the loop.
    for (;;) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::nested_exception& nested) {
            if (!nested.nested_ptr()) return failure;
            failure = nested.nested_ptr();
        } catch (...) {
            return failure;
        }
    }
}

QString SystemErrorCause(int error, const QString& path, TFileAccess access) {
    switch (error) {
        case EWOULDBLOCK: return QStringLiteral("The file is locked by another program.");
        case EACCES:
        case EPERM: {
            // Permission is checked for what the file was opened for; reading may be
            // allowed where writing is not.
            const QByteArray p = path.toLocal8Bit();
            // An empty path counts as unreadable, so only a file that access() confirms readable
            // is taken as readable.
            const bool readable = !p.isEmpty() && ::access(p.constData(), R_OK) == 0;
            // For EACCES on a Read of a file that access() reports readable, the write sentence is
            // given; only a Read of an unreadable file gets the read sentence.
            if (access == TFileAccess::Write || readable)
                return QStringLiteral("No permission to write the file.");
            return QStringLiteral("No permission to read the file.");
        }
        case ENOENT: return QStringLiteral("The file does not exist.");
        case EROFS: return QStringLiteral("The file is on a read-only file system.");
        case EISDIR: return QStringLiteral("It is a folder, not a file.");
        // Any other error number gives the system's own text with a full stop added.
        default: return QString::fromLocal8Bit(std::strerror(error)) + u'.';
    }
}

}  // namespace

QString FailureCause(const std::exception_ptr& failure, const QString& path, TFileAccess access) {
    // No failure gives an empty cause.
    if (!failure) return {};
    try {
        std::rethrow_exception(Innermost(failure));
    } catch (const EFOpenError& e) {
        // A SystemError of 0 means no error number was kept, so the exception's message is shown
        // instead.
        if (e.SystemError() != 0) return SystemErrorCause(e.SystemError(), path, access);
        return QString::fromStdU16String(e.Message());
    } catch (const EReadError&) {
        // The tag claims more bytes than the file holds.
        return QStringLiteral("Invalid frame data detected.");
    } catch (const Exception& e) {
        // Any engine message containing this phrase is reduced to the same fixed sentence,
        // whatever surrounds it.
        if (e.Message().find(u"Invalid frame data detected") != std::u16string::npos)
            return QStringLiteral("Invalid frame data detected.");
        return QString::fromStdU16String(e.Message());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

void TFailureReport::Add(const QString& text, const QString& path, const QString& cause) {
    entries_.push_back({text, path, cause});
}

bool TFailureReport::Contains(const QString& path) const {
    for (const TEntry& e : entries_)
        if (e.path == path) return true;
    return false;
}

void TFailureReport::SortByPath() {
    // The sort is stable, so entries for the same path keep the order they were added in.
    std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.path < b.path; });
}

QString TFailureReport::Lines() const {
    QString r;
    for (const TEntry& e : entries_) {
        // Newlines go only between entries: no report gives an empty string and there is no
        // trailing newline.
        if (!r.isEmpty()) r += u'\n';
        r += e.text;
        if (!e.cause.isEmpty()) r += QStringLiteral("  ") + e.cause;
    }
    return r;
}

QString CouldNotBeReadText(const std::vector<TFailureReport::TEntry>& entries) {
    if (entries.empty()) return QString();
    // The count is of entries, not of distinct paths.
    QString text = QStringLiteral("Files and folders that could not be read: ") + QString::number(entries.size());
    for (const TFailureReport::TEntry& e : entries) {
        text += u'\n' + e.text;
        if (!e.cause.isEmpty()) text += QStringLiteral("  ") + e.cause;
    }
    return text;
}

namespace {

// What the program did for one song, in words a user understands.
QString RepairLine(const TRepairReport& r) {
    // The cause goes on its own line, indented by two blanks, and is empty when the report has
    // none.
    const QString cause = r.Cause.empty() ? QString() : u'\n' + QStringLiteral("  ") + QString::fromStdU16String(r.Cause);
    const QString journal = QString::fromStdU16String(NameForDisplay(r.Journal));
    switch (r.Outcome) {
        case TRepairOutcome::NeverTouched:
            return QStringLiteral("  The save had not changed it: it is as it was before the save.");
        case TRepairOutcome::RolledBack:
            return QStringLiteral("  It was put back as it was before the save.");
        case TRepairOutcome::AlreadyNew:
            return QStringLiteral("  The save had finished: it holds the saved tag.");
        case TRepairOutcome::RolledForward:
            return QStringLiteral("  The interrupted save was finished: it holds the saved tag.");
        case TRepairOutcome::ChangedSince:
        case TRepairOutcome::Unproven:
            return QStringLiteral("  The program left it as it is and removed the journal of the save.") + cause;
        case TRepairOutcome::NotOurs:
            // Listed apart by RepairedSavesText: no save was interrupted.
        case TRepairOutcome::LeftAlone:
            // NotOurs falls through to LeftAlone; both reach the final line that names the
            // journal.
            break;
    }
    // Both names, so that the user can find the two files the program did not touch.
    return QStringLiteral("  The program left it and the journal of the save untouched: ") + journal + cause;
}

// A file under the name of a song's journal that the program did not write: no save
// was interrupted, but the user should know a file stands there that it never touches.
QString ForeignLine(const TRepairReport& r) {
    QString line = u'\n' + QString::fromStdU16String(NameForDisplay(r.Journal));
    if (!r.Song.empty())
        line += QStringLiteral("\n  It has the name of the journal of ") + QString::fromStdU16String(NameForDisplay(r.Song)) +
                QStringLiteral("; the program never touches it.");
    if (!r.Cause.empty()) line += QStringLiteral("\n  ") + QString::fromStdU16String(r.Cause);
    return line;
}

}  // namespace

QString RepairedSavesText(const std::vector<TRepairReport>& repairs) {
    // Each song once, in path order; a song met twice keeps each thing done, in order.
    std::vector<const TRepairReport*> saves, foreign;
    // Reports for foreign files go into a section of their own, apart from the interrupted saves.
    for (const TRepairReport& r : repairs) (r.Outcome == TRepairOutcome::NotOurs ? foreign : saves).push_back(&r);
    // The sort is stable, so several reports for one song stay in the order they came in.
    std::stable_sort(saves.begin(), saves.end(),
                     [](const TRepairReport* a, const TRepairReport* b) { return a->Song < b->Song; });
    std::stable_sort(foreign.begin(), foreign.end(),
                     [](const TRepairReport* a, const TRepairReport* b) { return a->Journal < b->Journal; });
    QStringList parts;
    if (!saves.empty()) {
        QString list;
        int songs = 0;
        for (size_t i = 0; i < saves.size(); ++i) {
            const TRepairReport& r = *saves[i];
            // A song name heads its group only when it differs from the previous one. For reports
            // on A, B and A, the sorted order is A, A, B: songs is 2, and A is named once with two
            // lines under it.
            if (i == 0 || r.Song != saves[i - 1]->Song) {
                ++songs;
                // A journal whose song is not known stands for it.
                list += u'\n' + QString::fromStdU16String(NameForDisplay(r.Song.empty() ? r.Journal : r.Song));
            }
            list += u'\n' + RepairLine(r);
        }
        parts << QStringLiteral("Saves that were interrupted: ") + QString::number(songs) + list;
    }
    if (!foreign.empty()) {
        QString list;
        for (const TRepairReport* r : foreign) list += ForeignLine(*r);
        parts << QStringLiteral("Files under the name of a journal that the program did not write: ") +
                     QString::number(foreign.size()) + list;
    }
    // The two sections are separated by a blank line; no reports give an empty string.
    return parts.join(QStringLiteral("\n\n"));
}

QString ListEntryCause(int error, bool folder, bool link) {
    // The link cases are checked first, so ENOENT on a link reads as a dangling link even when the
    // entry is also a folder.
    if (link && error == ENOENT) return QStringLiteral("The link names nothing that exists.");
    if (link && error == ELOOP) return QStringLiteral("The link names itself in a loop.");
    if (folder && (error == EACCES || error == EPERM)) return QStringLiteral("No permission to enter the folder.");
    if (folder && error == ENOENT) return QStringLiteral("The folder no longer exists.");
    // The path is empty here, so EACCES or EPERM on a file always gives the read sentence.
    return SystemErrorCause(error, QString(), TFileAccess::Read);
}

TEngineMessagesHeld::TEngineMessagesHeld()
    : previous_(SetMessageHandler([this](const std::u16string& text) { texts << QString::fromStdU16String(text); })) {}

TEngineMessagesHeld::~TEngineMessagesHeld() { SetMessageHandler(previous_); }

QString LoadFailureCause(const std::exception_ptr& failure, const QString& path) {
    try {
        std::rethrow_exception(Innermost(failure));
    } catch (const EFOpenError& e) {
        if (e.SystemError() != 0) return SystemErrorCause(e.SystemError(), path, TFileAccess::Read);
    } catch (...) {
    }
    // Every other outcome gives the damaged-tag sentence, including an EFOpenError with no error
    // number.
    return QStringLiteral("Invalid frame data detected.");
}

// slot_ refers to the command's own pointer: its old value is saved and it is pointed at this run.
// The destructor puts the old value back, so nested runs unwind like a stack.
TBatchFailures::TBatchFailures(TBatchFailures*& slot) : slot_(slot), previous_(slot) { slot_ = this; }

TBatchFailures::~TBatchFailures() { slot_ = previous_; }

void TBatchFailures::Add(const QString& text, const QString& path, const QString& cause) {
    report_.Add(text, path, cause);
    // The engine messages held since the mark belong to the file that just failed and are dropped,
    // because the entry already names its cause. min keeps the erase inside the list, and the new
    // mark starts the next file.
    held_.texts.erase(held_.texts.begin() + std::min(mark_, held_.texts.size()), held_.texts.end());
    mark_ = held_.texts.size();
}

QString TBatchFailures::Text() const {
    QStringList lines;
    if (!report_.Empty()) lines << report_.Lines();
    lines << held_.texts;
    // The leading blank line lets the text be appended to a summary. Failure lines come before any
    // leftover engine messages, and the result is empty when there is neither.
    return lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(u'\n');
}
