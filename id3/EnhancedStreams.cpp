#include "id3/EnhancedStreams.h"

#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"

namespace {
int OpenOrCreate(const std::u16string& path, uint16_t mode, uint32_t rights) {
    if ((mode & 0xFF00) == 0xFF00) {
        uint16_t sharing = mode & 0xFF;
        if (sharing == 0xFF) sharing = 0x10;
        int h = WideFileCreate(path, sharing, rights);
        if (h < 0) {
            ShowMessage(u"raise 30");
            throw EFCreateError(CreateErrorText(path));
        }
        return h;
    }
    int h = WideFileOpen(path, mode);
    if (h < 0) {
        ShowMessage(u"raise 31");
        throw EFOpenError(OpenErrorText(path));
    }
    return h;
}
}  // namespace

TUnicodeFileStream::TUnicodeFileStream(const std::u16string& path, uint16_t mode, uint32_t rights)
    : THandleStream(OpenOrCreate(path, mode, rights)) {}
