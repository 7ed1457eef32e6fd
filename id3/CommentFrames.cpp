/*
 * Implements the frames that carry a language code, a description and a text, with optional extra
 * texts: comments (COMM) and unsynchronised lyrics (USLT) share one base. A load reads the
 * encoding byte, three language bytes, the description and the texts, and keeps the stored body
 * when it is invalid. Size and save use that stored body when there is one and otherwise encode
 * the fields. Each of the two classes can take its values from either class, and COMM can also
 * take them from an ID3v1 tag's comment.
 */
#include "id3/CommentFrames.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "id3/ID3v1Tag.h"
#include "platform/Text.h"

// ---------------------------------------------------------------- TBaseCommentFrame

std::string TBaseCommentFrame::GetLanguageCode() const { return LangIDText(Language); }

std::string TBaseCommentFrame::GetLanguageName() const {
    TID3LanguageData data;
    return data.LanguageCodeToName(Language, GetLanguageCode());
}

void TBaseCommentFrame::SetLanguage(const std::string& code) {
    // A code shorter than three characters is ignored. Any other code marks the frame modified,
    // even when it is the same code.
    if (code.size() < 3) return;
    Language = MakeLangID(code);
    Modified = true;
}

bool TBaseCommentFrame::SetLanguageName(const std::string& name) {
    TID3LanguageData data;
    // "XXX" is the not-found result. A code equal to it in any letter case leaves Language
    // unchanged and returns false.
    const TISO639_2LangID code = data.LanguageNameToCode(name, MakeLangID("XXX"));
    if (AsciiUpper(std::string(code.data(), code.size())) == "XXX") return false;
    Language = code;
    return true;
}

void TBaseCommentFrame::SetDescription(const std::u16string& text) {
    if (text == Description) return;
    Description = text;
    Modified = true;
}

void TBaseCommentFrame::SetText(const std::u16string& text) {
    if (text == Text) return;
    Text = text;
    // A new text drops the extra texts, so the frame then holds a single text.
    MoreTexts.clear();
    Modified = true;
}

bool TBaseCommentFrame::IsEmpty() {
    // Blank-only fields count as empty. For example, Text " " with an empty Description and no
    // extra texts is empty.
    return TrimBlanks(Text).empty() && TrimBlanks(Description).empty() &&
           std::all_of(MoreTexts.begin(), MoreTexts.end(), [](const auto& t) { return TrimBlanks(t).empty(); });
}

uint32_t TBaseCommentFrame::GetDataSize(uint16_t version) {
    // A non-negative stored size means the body read is written back byte for byte. Otherwise the
    // size is the base part plus 3 language bytes plus each encoded string, capped at UINT32_MAX.
    if (const int64_t stored = StoredBodySize(version); stored >= 0) return static_cast<uint32_t>(stored);
    int64_t size = TEncodingFrame::GetDataSize(version) + 3 + EncodedSize(Description, Encoding) + EncodedSize(Text, Encoding);
    for (const auto& t : MoreTexts) size += EncodedSize(t, Encoding);
    return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

bool TBaseCommentFrame::LoadFromStream(TStream& stream, uint16_t version) {
    TBodyBytes body(stream);
    // An empty body, or an encoding byte that fails to read, leaves every field as it was; the
    // bytes are then skipped.
    if (body.Left() > 0 && ReadEncodingByte(body)) {
        Language = {0, 0, 0};
        // A body with fewer than three bytes left fills only that many language bytes; the rest
        // stay zero.
        const int64_t language = std::min<int64_t>(body.Left(), 3);
        std::memcpy(Language.data(), body.At(), static_cast<size_t>(language));
        body.Skip(language);
        ReadString(body, Description);
        // Some writers end the description with a second terminator; the text follows it.
        const int32_t cs = EncodingCharSize(Encoding);
        // For example, in UTF-16 (size 2) a 00 00 pair right after the description is skipped
        // before the text.
        if (body.Left() >= cs && body.At()[0] == 0 && (cs == 1 || body.At()[1] == 0)) body.Skip(cs);
        TTextList more;
        ReadValues(body, Text, more, version);
        MoreTexts = std::move(more);
        KeepStoredBodyIfInvalid(body, version);
    }
    // Any unread bytes are skipped before Finish, so the whole body counts as consumed.
    body.Skip(body.Left());
    body.Finish(stream);
    Loaded = true;
    Modified = false;
    return true;
}

bool TBaseCommentFrame::SaveToStream(TStream& stream, uint16_t version) {
    // A stored body, when there is one, is written instead of the fields.
    if (WriteStoredBody(stream, version)) return true;
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    stream.WriteBuffer(Language.data(), static_cast<int64_t>(Language.size()));
    WriteString(stream, Description);
    WriteString(stream, Text);
    // Each string on its own in every version: a "/" would join them into one text.
    for (const auto& t : MoreTexts) WriteString(stream, t);
    Loaded = true;
    Modified = false;
    return true;
}

void TBaseCommentFrame::CopyFromComment(const TBaseCommentFrame& source) {
    // Copies of the source's values first: the source may be this frame itself.
    const std::string code = source.GetLanguageCode();
    const std::u16string description = source.Description;
    const std::u16string text = source.Text;
    const TTextList more = source.MoreTexts;
    // SetDescription and SetText mark the frame modified only on a change, while SetLanguage
    // always does.
    SetLanguage(code);
    SetDescription(description);
    SetText(text);
    // The extra texts are compared after SetText, since a changed text clears them. An equal list
    // leaves Modified as it is.
    if (more != MoreTexts) {
        MoreTexts = more;
        Modified = true;
    }
}

// ---------------------------------------------------------------- TCOMMFrame

TCOMMFrame::TCOMMFrame() {
    FrameID = MakeID4("COMM");
    UpdateDescription();
}

bool TCOMMFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("COMM"); }

bool TCOMMFrame::Assign(TBaseFrame* source) {
    if (auto* comm = dynamic_cast<TCOMMFrame*>(source)) {
        CopyFromComment(*comm);
        return true;
    }
    // From an ID3v1 tag only the comment text is taken; language and description keep their
    // values.
    if (auto* v1 = dynamic_cast<TID3v1Tag*>(source)) {
        SetText(V1FieldText(v1->Comment));
        return true;
    }
    if (auto* uslt = dynamic_cast<TUSLTFrame*>(source)) {
        CopyFromComment(*uslt);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TUSLTFrame

TUSLTFrame::TUSLTFrame() {
    FrameID = MakeID4("USLT");
    UpdateDescription();
}

bool TUSLTFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("USLT"); }

bool TUSLTFrame::Assign(TBaseFrame* source) {
    if (auto* uslt = dynamic_cast<TUSLTFrame*>(source)) {
        CopyFromComment(*uslt);
        return true;
    }
    // USLT takes a COMM frame's values as well. Any other source returns false with the frame
    // unchanged.
    if (auto* comm = dynamic_cast<TCOMMFrame*>(source)) {
        CopyFromComment(*comm);
        return true;
    }
    return false;
}
