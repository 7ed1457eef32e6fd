// Exception classes of the engine and the run-time services it stands on.
#pragma once
#include <stdexcept>
#include <string>

// The general exception class: carries a UTF-16 message (what() gives it as UTF-8).
class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    const std::u16string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::u16string message_;
    std::string utf8_;
};

// Stream and file failures of the run-time services. Each may carry the system's
// error number of the failed call (EWOULDBLOCK: another program holds a lock on the
// file; ENOSPC: the disk is full), so a caller can name the cause; 0 when not known.
class EStreamError : public Exception {
public:
    explicit EStreamError(std::u16string message, int systemError = 0)
        : Exception(std::move(message)), systemError_(systemError) {}
    int SystemError() const noexcept { return systemError_; }

private:
    int systemError_ = 0;
};
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };

// The engine's own classes; only the leaves and the load and save classes are raised.
class EMortelException : public Exception { using Exception::Exception; };
class EMortelLoadException : public EMortelException { using EMortelException::EMortelException; };
class EMortelSaveException : public EMortelException { using EMortelException::EMortelException; };
class EMortelFrameVersionMismatch : public EMortelSaveException { using EMortelSaveException::EMortelSaveException; };
class EMortelFrameIDInvalid : public EMortelSaveException { using EMortelSaveException::EMortelSaveException; };
class EMortelTextEncodingInvalid : public EMortelSaveException { using EMortelSaveException::EMortelSaveException; };

// Standard failure texts of the run-time services, naming the path.
std::u16string OpenErrorText(const std::u16string& path);
std::u16string CreateErrorText(const std::u16string& path);
