// How a save reports a failure while it writes: once, naming the file and what
// really went wrong (a full disk, a file too large, missing permission, a tag too
// large), instead of a bare "something failed".
#pragma once
#include <exception>
#include <string>

#include "platform/Exceptions.h"

// A failure while the new tag is rendered for writing or written. It travels from
// where the write failed to the save's entry point, which reports it.
struct TSaveWriteFailure {
    std::exception_ptr Cause;
};

// Runs write; whatever it raises becomes a TSaveWriteFailure carrying it.
template <typename Fn>
void WriteReported(Fn write) {
    try {
        write();
    } catch (const TSaveWriteFailure&) {
        throw;
    } catch (...) {
        throw TSaveWriteFailure{std::current_exception()};
    }
}

// The cause of a failure in a short sentence: the system's error where a stream
// failure carries one (in the words the application uses for the same errors),
// otherwise the failure's own message.
std::u16string SaveFailureCause(const std::exception_ptr& failure);

// Box 18 ("18: TID3v2Class.SaveID3Information", the file's name and the cause on the
// lines below), then the general exception with the same text, the cause attached
// as a nested exception whose message is the cause alone.
[[noreturn]] void ReportSaveWriteFailure(const std::u16string& fileName, const std::exception_ptr& cause);

// Raises outer with a stream failure of the given system error attached as its cause.
template <typename E>
[[noreturn]] void ThrowWithSystemError(const E& outer, int systemError) {
    try {
        throw EWriteError(u"Stream write error", systemError);
    } catch (...) {
        std::throw_with_nested(E(outer));
    }
}
