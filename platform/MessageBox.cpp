/*
 * Keeps one process-wide message handler in a function-local static and passes each text to it, or
 * to standard error while none is installed.
 */
#include "platform/MessageBox.h"

#include <cstdio>

#include "platform/Text.h"

namespace {
MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}
}  // namespace

void ShowMessage(const std::u16string& text) {
    if (Handler()) {
        Handler()(text);
        return;
    }
    std::fprintf(stderr, "%s\n", Utf16ToUtf8(text).c_str());
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    // The moved-from handler is reassigned at once, so its unspecified state is never used.
    MessageHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}
