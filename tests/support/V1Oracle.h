// Reading ID3v1 blocks independently of the engine, and running code under another
// process locale: ID3v1 texts must come out the same in every locale.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

// mutagen's reading of the file's last 128 bytes as an ID3v1 block, one sorted line
// "ID=value" (UTF-8) per field it finds: TIT2, TPE1, TALB, TDRC, COMM, TRCK, TCON.
// Empty when there is no block. Raises std::runtime_error when the reader cannot run.
std::vector<std::string> MutagenV1Lines(const std::filesystem::path& file);

// The locales to try: "C", "POSIX", "C.UTF-8", and an ISO-8859-1 locale when
// localedef can build one into `folder` (LOCPATH is pointed there for the process).
std::vector<std::string> TestLocales(const std::filesystem::path& folder);

// Switches the process's C locale (LC_ALL) for its lifetime, and back.
class TProcessLocale {
public:
    explicit TProcessLocale(const std::string& name);
    ~TProcessLocale();
    TProcessLocale(const TProcessLocale&) = delete;
    TProcessLocale& operator=(const TProcessLocale&) = delete;
    bool Ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_ = false;
};
