// The modal message box as a replaceable handler. The engine calls ShowMessage
// before it raises; the application installs a real dialog, tests a recorder.
#pragma once
#include <functional>
#include <string>

using MessageHandler = std::function<void(const std::u16string&)>;

void ShowMessage(const std::u16string& text);
// Installs a handler and returns the previous one; an empty handler writes the
// text to standard error.
MessageHandler SetMessageHandler(MessageHandler handler);
