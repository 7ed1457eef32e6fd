/*
 * Turns a failure caught while a save writes into the sentence the user reads, preferring a system
 * error found anywhere in its chain of nested exceptions over the failure's own message.
 * ReportSaveWriteFailure shows box 18 with the file's name and that sentence, then raises the
 * general exception carrying it.
 */
#include "id3/SaveFailure.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// What the user reads for a system error while the file is written.
std::u16string SystemErrorText(int error) {
    switch (error) {
        case EWOULDBLOCK: return u"The file is locked by another program.";
        case EACCES:
        case EPERM: return u"No permission to write the file.";
        case ENOENT: return u"The file does not exist.";
        case EROFS: return u"The file is on a read-only file system.";
        default: return SysToUtf16(std::strerror(error)) + u".";
    }
}

// The system error that the failure or one nested in it carries; 0 when none does.
int SystemErrorOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EStreamError& e) {
        if (e.SystemError() != 0) return e.SystemError();
        // A stream error without its own code may still wrap one, as ThrowWithSystemError does;
        // for ENOSPC nested under an outer failure, the recursion returns ENOSPC.
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr())
            return SystemErrorOf(nested->nested_ptr());
    } catch (const std::nested_exception& nested) {
        if (nested.nested_ptr()) return SystemErrorOf(nested.nested_ptr());
    } catch (...) {
    }
    return 0;
}

}  // namespace

std::u16string SaveFailureCause(const std::exception_ptr& failure) {
    // A found system error wins, so a full disk reads as its message even under a general
    // exception.
    if (const int error = SystemErrorOf(failure)) return SystemErrorText(error);
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return u"Out of memory.";
    } catch (const std::exception& e) {
        return Utf8ToUtf16(e.what());
    } catch (...) {
    }
    return u"Unknown failure.";
}

void ReportSaveWriteFailure(const std::u16string& fileName, const std::exception_ptr& cause) {
    const std::u16string text = SaveFailureCause(cause);
    ShowMessage(u"18: TID3v2Class.SaveID3Information\n" + fileName + u"\n" + text);
    // Throwing text first makes it the current exception, which throw_with_nested attaches as the
    // nested cause.
    try {
        throw Exception(text);
    } catch (...) {
        std::throw_with_nested(Exception(u"TID3v2Class.SaveID3Information: " + fileName + u": " + text));
    }
}
