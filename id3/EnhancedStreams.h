// The engine's two file stream classes.
#pragma once
#include <string>

#include "platform/Streams.h"

// The MP3 file: opened by an 8-bit path with an advisory lock (see TFileStream).
class TID3FileStream : public TFileStream {
public:
    TID3FileStream(const std::string& path, uint16_t mode) : TFileStream(path, mode) {}
};

// A handle stream opened or created by a UTF-16 path. A mode whose high byte is
// $FF creates (or truncates) the file; failures show "raise 30"/"raise 31" and
// raise EFCreateError/EFOpenError.
class TUnicodeFileStream : public THandleStream {
public:
    TUnicodeFileStream(const std::u16string& path, uint16_t mode, uint32_t rights);
};
