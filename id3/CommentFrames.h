// Comment (COMM) and unsynchronised lyrics (USLT) frames: a language code, a short
// content description and a text. The two kinds differ only in their frame id.
#pragma once
#include <string>

#include "id3/EncodingFrame.h"
#include "id3/ID3v2Lang.h"

// The shared implementation of the two kinds; never created itself.
class TBaseCommentFrame : public TEncodingFrame {
public:
    TISO639_2LangID Language{0, 0, 0};
    std::u16string Description;
    std::u16string Text;
    // Strings after the text, each after a zero terminator ("A\0B"), as some taggers
    // write them (mutagen shows a comment's as further texts). Kept as they came
    // until the text is set to another one.
    TTextList MoreTexts;

    // The code up to its first zero byte (empty for a new frame).
    std::string GetLanguageCode() const;
    // The code's English name (system code page); the code itself when the table
    // does not know it.
    std::string GetLanguageName() const;
    // The first three characters become the code and Modified is set; a text of
    // fewer than three characters changes nothing.
    void SetLanguage(const std::string& code);
    // Sets the code of a known language name; false (code unchanged) otherwise.
    bool SetLanguageName(const std::string& name);
    void SetDescription(const std::u16string& text);
    // A new text replaces the strings after it too.
    void SetText(const std::u16string& text);

    // Description and texts all empty after trimming blanks and control characters.
    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;

protected:
    TBaseCommentFrame() = default;
    // Copies language, description and text through the setters.
    void CopyFromComment(const TBaseCommentFrame& source);
};

class TCOMMFrame : public TBaseCommentFrame {
public:
    TCOMMFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
    // From a comment or lyrics frame: language, description and text; from an
    // ID3v1 tag: its comment as the text.
    bool Assign(TBaseFrame* source) override;
};

class TUSLTFrame : public TBaseCommentFrame {
public:
    TUSLTFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
    // From a lyrics or comment frame: language, description and text.
    bool Assign(TBaseFrame* source) override;
};
