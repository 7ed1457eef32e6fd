// Load -> save (2.3 or 2.4, in place or through the temporary file) -> load again.
// The save either fails with an exception and leaves the file as it was, or writes
// a file that loads again with the audio bytes after the tag unchanged.
#include <cstdio>
#include <exception>

#include "FuzzSupport.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"

namespace {
// The bytes between the ID3v2 tag (and a 2.4 footer) and a trailing ID3v1 block.
// hasTag: whether the file starts with a tag (after a save only the tag object knows:
// audio may itself begin with bytes that look like a tag header).
std::string Audio(const std::string& file, bool hasTag = true) {
    size_t start = 0;
    if (hasTag && file.size() >= 10 && file.compare(0, 3, "ID3") == 0) {
        const auto* b = reinterpret_cast<const uint8_t*>(file.data());
        uint64_t size = (uint64_t(b[6]) << 21) | (uint64_t(b[7]) << 14) | (uint64_t(b[8]) << 7) | b[9];
        start = 10 + size;
        // A footer (flag $10 from version 2.4 on) counts only where "3DI" really follows the tag.
        if (b[3] >= 4 && (b[5] & 0x10) && file.size() >= start + 10 && file.compare(start, 3, "3DI") == 0) start += 10;
    }
    size_t end = file.size();
    // An ID3v1 block counts only when it lies wholly after the tag.
    if (end >= start + 128 && file.compare(end - 128, 3, "TAG") == 0) end -= 128;
    return start >= end ? std::string() : file.substr(start, end - start);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzInit();
    const uint8_t control = data[0];
    const std::string path = FuzzDir() + "/roundtrip.mp3";
    WriteBytes(path, data + 1, size - 1);
    const std::string before = ReadBytes(path);
    const std::u16string upath = SysToUtf16(path);
    const uint16_t version = (control & 1) ? 0x0400 : 0x0300;
    bool saved = false;
    bool tagAfterSave = false;
    try {
        TID3v2Class tag(upath);
        if (control & 2) {
            // A frame too large for the old tag sends the save through the temporary file.
            auto* f = new TTXXXFrame();
            f->SetDescription(u"fuzz");
            f->SetValue(std::u16string(5000, u'x'));
            tag.AddFrame(f);
        }
        if (control & 4) tag.NormalizeFrames();
        try {
            tag.Save(version);
            saved = true;
            tagAfterSave = tag.HasV2Tag;
        } catch (const std::exception&) {
            if (ReadBytes(path) != before) __builtin_trap();  // a failed save changes nothing
        }
    } catch (const std::exception&) {
        return 0;  // the first load failed: nothing to save
    }
    if (!saved) return 0;
    const std::string after = ReadBytes(path);
    if (Audio(after, tagAfterSave) != Audio(before)) {
        std::fprintf(stderr, "audio changed: before %zu bytes (file %zu), after %zu bytes (file %zu)\n",
                     Audio(before).size(), before.size(), Audio(after, tagAfterSave).size(), after.size());
        __builtin_trap();
    }
    // What the engine wrote must load again, unless the tag was removed and the audio
    // itself begins with bytes that look like a (broken) tag header.
    if (!tagAfterSave && after.compare(0, 3, "ID3") == 0) return 0;
    try {
        TID3v2Class again(upath);
    } catch (const std::exception&) {
        __builtin_trap();
    }
    return 0;
}
