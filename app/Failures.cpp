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
            const bool readable = !p.isEmpty() && ::access(p.constData(), R_OK) == 0;
            if (access == TFileAccess::Write || readable)
                return QStringLiteral("No permission to write the file.");
            return QStringLiteral("No permission to read the file.");
        }
        case ENOENT: return QStringLiteral("The file does not exist.");
        case EROFS: return QStringLiteral("The file is on a read-only file system.");
        case EISDIR: return QStringLiteral("It is a folder, not a file.");
        default: return QString::fromLocal8Bit(std::strerror(error)) + u'.';
    }
}

}  // namespace

QString FailureCause(const std::exception_ptr& failure, const QString& path, TFileAccess access) {
    if (!failure) return {};
    try {
        std::rethrow_exception(Innermost(failure));
    } catch (const EFOpenError& e) {
        if (e.SystemError() != 0) return SystemErrorCause(e.SystemError(), path, access);
        return QString::fromStdU16String(e.Message());
    } catch (const EReadError&) {
        // The tag claims more bytes than the file holds.
        return QStringLiteral("Invalid frame data detected.");
    } catch (const Exception& e) {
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
    std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.path < b.path; });
}

QString TFailureReport::Lines() const {
    QString r;
    for (const TEntry& e : entries_) {
        if (!r.isEmpty()) r += u'\n';
        r += e.text;
        if (!e.cause.isEmpty()) r += QStringLiteral("  ") + e.cause;
    }
    return r;
}

QString CouldNotBeReadText(const std::vector<TFailureReport::TEntry>& entries) {
    if (entries.empty()) return QString();
    QString text = QStringLiteral("Files and folders that could not be read: ") + QString::number(entries.size());
    for (const TFailureReport::TEntry& e : entries) {
        text += u'\n' + e.text;
        if (!e.cause.isEmpty()) text += QStringLiteral("  ") + e.cause;
    }
    return text;
}

QString InterruptedSavesText(const std::vector<TLeftoverSave>& leftovers) {
    if (leftovers.empty()) return QString();
    QString text = QStringLiteral("Saves that were interrupted: ") + QString::number(leftovers.size());
    for (const TLeftoverSave& l : leftovers) {
        const QString song = QString::fromStdU16String(NameForDisplay(l.Song));
        const QString left = QString::fromStdU16String(NameForDisplay(l.Path));
        text += u'\n' + song + u'\n';
        if (l.OriginalTouched)
            text += QStringLiteral("  may be damaged: the save was writing into it. Its complete new content is in ") +
                    left + QStringLiteral("; if the song does not play, replace it with that file.");
        else if (l.Complete)
            text += QStringLiteral("  is unchanged. The complete new version the save made is in ") + left +
                    QStringLiteral("; keep the song and delete that file, or replace the song with it.");
        else
            text += QStringLiteral("  is unchanged. The save left an unfinished copy in ") + left +
                    QStringLiteral(", which can be deleted.");
    }
    return text + QStringLiteral("\nThe program never deletes these files.");
}

QString ListEntryCause(int error, bool folder, bool link) {
    if (link && error == ENOENT) return QStringLiteral("The link names nothing that exists.");
    if (link && error == ELOOP) return QStringLiteral("The link names itself in a loop.");
    if (folder && (error == EACCES || error == EPERM)) return QStringLiteral("No permission to enter the folder.");
    if (folder && error == ENOENT) return QStringLiteral("The folder no longer exists.");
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
    return QStringLiteral("Invalid frame data detected.");
}

TBatchFailures::TBatchFailures(TBatchFailures*& slot) : slot_(slot), previous_(slot) { slot_ = this; }

TBatchFailures::~TBatchFailures() { slot_ = previous_; }

void TBatchFailures::Add(const QString& text, const QString& path, const QString& cause) {
    report_.Add(text, path, cause);
    held_.texts.erase(held_.texts.begin() + std::min(mark_, held_.texts.size()), held_.texts.end());
    mark_ = held_.texts.size();
}

QString TBatchFailures::Text() const {
    QStringList lines;
    if (!report_.Empty()) lines << report_.Lines();
    lines << held_.texts;
    return lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(u'\n');
}
