// Tests that put their own definitions in place of the C library's (to make a call
// fail on cue) still need the real call behind them.
#pragma once
#include <cstdarg>

// The system's open, past any definition of open in the test program: the mode is
// taken from modeArg (the variable arguments of open) when flags create a file.
int SystemOpen(const char* path, int flags, va_list modeArg);

// For a stand-in of open that plays a file system without nameless files (vfat,
// exfat): true, with errno set as such a file system sets it, for an O_TMPFILE open
// while noNameless is set.
bool RefusedAsNameless(int flags, bool noNameless);

// The system's reads, past any definition of read or pread in the test program.
#include <sys/types.h>
ssize_t SystemRead(int fd, void* buffer, size_t count);
ssize_t SystemPread(int fd, void* buffer, size_t count, off_t offset);

// The message of the failure at the bottom of a chain of nested ones (what the
// application shows as the cause); empty when that one carries none.
#include <exception>
#include <string>
std::string InnermostMessage(std::exception_ptr failure);
