/*
 * Builds exceptions whose UTF-16 message is converted to UTF-8 once, when constructed, so what()
 * returns a stored buffer.
 */
#include "platform/Exceptions.h"

#include "platform/Text.h"

Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

std::u16string OpenErrorText(const std::u16string& path) {
    return u"Unable to open file \"" + path + u"\"";
}

std::u16string CreateErrorText(const std::u16string& path) {
    return u"Unable to create file \"" + path + u"\"";
}
