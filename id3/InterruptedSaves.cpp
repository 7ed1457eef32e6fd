/*
 * Lists the leftover files of interrupted saves in one folder and matches each to its song.
 * FindLeftoverSaves first reads the whole listing, keeping each name and whether it is a regular
 * file. It then strips a ".unfinished" or ".copying" suffix to set Complete and OriginalTouched,
 * and keeps names that end in ".$$$" with something before it. SongOf finds the song by
 * recomputing SaveTempName for every regular entry and comparing.
 */
#include "id3/InterruptedSaves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "id3/UnicodeFileUtils.h"
#include "platform/Text.h"

namespace {

constexpr std::u16string_view kTempExt = u".$$$";
constexpr std::u16string_view kUnfinished = kUnfinishedSuffix;
constexpr std::u16string_view kCopying = kCopyingSuffix;

bool EndsWith(std::u16string_view s, std::u16string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// "a.1f3c5e7a9b0d.$$$" (a unique part before the extension) gives "a.$$$".
std::u16string WithoutUniquePart(const std::u16string& tempName) {
    // ext is where ".$$$" starts; callers pass only names ending in it. For "a.1f3c5e7a9b0d.$$$"
    // (18 chars), ext is 14, the dot sits at 1 and the hex digits at 2 to 13.
    const size_t ext = tempName.size() - kTempExt.size();
    constexpr size_t kDigits = 12;
    // A name too short for the dot and the twelve digits returns unchanged, and the index cannot
    // underflow.
    if (ext < kDigits + 1 || tempName[ext - kDigits - 1] != u'.') return tempName;
    for (size_t i = ext - kDigits; i < ext; ++i)
        if (std::u16string_view(u"0123456789abcdef").find(tempName[i]) == std::u16string_view::npos) return tempName;
    return tempName.substr(0, ext - kDigits - 1) + std::u16string(kTempExt);
}

struct TEntry {
    std::u16string Name;
    bool Regular;
};

// The song of a leftover's temporary name: the file in the folder whose save uses
// that name (the name itself first, then without a unique part); when none is there,
// the name with ".mp3" (the songs the program saves).
std::u16string SongOf(const std::u16string& folder, const std::u16string& tempName, const std::vector<TEntry>& entries) {
    // The exact name is tried before the stripped one, and the leftover itself is skipped through
    // e.Name != wanted.
    for (const std::u16string& wanted : {tempName, WithoutUniquePart(tempName)})
        for (const auto& e : entries)
            if (e.Regular && e.Name != wanted && SaveTempName(e.Name, std::u16string(kTempExt)) == wanted)
                return folder + e.Name;
    const std::u16string plain = WithoutUniquePart(tempName);
    // plain still ends in ".$$$", so cutting that extension leaves the stem.
    return folder + plain.substr(0, plain.size() - kTempExt.size()) + u".mp3";
}

}  // namespace

std::u16string SaveTempName(const std::u16string& path, const std::u16string& ext) {
    const std::u16string name = WideChangeFileExt(path, ext);
    // Never the file itself.
    return name == path ? path + ext : name;
}


std::vector<TLeftoverSave> FindLeftoverSaves(const std::u16string& folder) {
    std::vector<TLeftoverSave> found;
    // An empty folder lists the current directory while prefix stays empty, so paths stay
    // relative.
    const std::string dirPath = Utf16ToSys(folder.empty() ? u"." : folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return found;
    const std::u16string prefix = folder.empty() || folder.back() == u'/' ? folder : folder + u"/";
    std::vector<TEntry> entries;
    // The whole listing is gathered before any matching, because SongOf needs every entry.
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // A link or an entry whose stat fails counts as not regular.
        const bool regular = ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        entries.push_back({SysNameToUtf16(name), regular});
    }
    ::closedir(dir);
    for (const auto& e : entries) {
        if (!e.Regular) continue;
        std::u16string tempName = e.Name;
        bool complete = true, touched = false;
        if (EndsWith(tempName, kUnfinished)) {
            tempName.resize(tempName.size() - kUnfinished.size());
            complete = false;
        } else if (EndsWith(tempName, kCopying)) {
            tempName.resize(tempName.size() - kCopying.size());
            touched = true;
        }
        // A bare ".$$$" has no song stem and is skipped.
        if (!EndsWith(tempName, kTempExt) || tempName.size() == kTempExt.size()) continue;
        found.push_back({prefix + e.Name, SongOf(prefix, tempName, entries), complete, touched});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    return found;
}
