/*
 * Reaches the kernel's openat, read and pread64 directly through syscall(), past any open, read or
 * pread the test program defines itself. It adds two helpers: one refuses O_TMPFILE opens on
 * demand, and one digs the message out of the innermost exception of a nested chain.
 */
#include "support/SystemCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Text.h"

bool RefusedAsNameless(int flags, bool noNameless) {
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask must match; a plain O_DIRECTORY
    // open is not refused.
    if (!noNameless || (flags & O_TMPFILE) != O_TMPFILE) return false;
    errno = EOPNOTSUPP;
    return true;
}

int SystemOpen(const char* path, int flags, va_list modeArg) {
    // The mode is read from the variable arguments only when the flags create a file, because
    // otherwise no mode argument was passed.
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(modeArg, int)) : 0;
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

ssize_t SystemRead(int fd, void* buffer, size_t count) {
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}

ssize_t SystemPread(int fd, void* buffer, size_t count, off_t offset) {
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, count, offset));
}

// Rethrowing follows nested_ptr until an exception is not nested or has nothing nested in it. Only
// an Exception at the bottom yields text; any other type gives "".
std::string InnermostMessage(std::exception_ptr failure) {
    for (;;) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::nested_exception& nested) {
            if (!nested.nested_ptr()) break;
            failure = nested.nested_ptr();
        } catch (...) {
            break;
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    } catch (...) {
    }
    return "";
}
