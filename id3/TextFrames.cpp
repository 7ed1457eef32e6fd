/*
 * Implements the text information frames. TTXXXFrame holds a description and a list of values.
 * TBaseTxxxFrame keeps the first value behind each subclass's GetText/SetText, with the rest in
 * MoreValues. TDefaultTxxxFrame stores that first value as plain text for any other T id. Loading
 * reads an encoding byte and then the strings, and a body that does not decode cleanly is kept as
 * stored. Saving writes such a stored body first; otherwise it writes the encoding byte and the
 * strings. GetDataSize follows the same choice, so the size it reports matches what SaveToStream
 * writes.
 */
#include "id3/TextFrames.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

#include "id3/ID3v1Tag.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

// ---------------------------------------------------------------- TTXXXFrame

TTXXXFrame::TTXXXFrame() {
    FrameID = MakeID4("TXXX");
    UpdateDescription();
}

void TTXXXFrame::SetDescription(const std::u16string& text) {
    if (text == Description) return;
    Description = text;
    Modified = true;
}

void TTXXXFrame::SetValue(const std::u16string& text) {
    // The early return needs both an equal value and no further values, so collapsing a list to
    // its own first value still counts as a change.
    if (text == Value && MoreValues.empty()) return;
    Value = text;
    MoreValues.clear();
    Modified = true;
}

TTextList TTXXXFrame::GetValues() const {
    TTextList values{Value};
    values.insert(values.end(), MoreValues.begin(), MoreValues.end());
    return values;
}

bool TTXXXFrame::IsEmpty() {
    return Description.empty() && Value.empty() &&
           std::all_of(MoreValues.begin(), MoreValues.end(), [](const auto& v) { return v.empty(); });
}

uint32_t TTXXXFrame::GetDataSize(uint16_t version) {
    // A body kept as stored decides the size. Otherwise the size is the base part plus the encoded
    // description plus the strings, clamped to UINT32_MAX so that the cast cannot wrap.
    if (const int64_t stored = StoredBodySize(version); stored >= 0) return static_cast<uint32_t>(stored);
    const int64_t size =
        TEncodingFrame::GetDataSize(version) + EncodedSize(Description, Encoding) + StringsSize(GetValues(), version);
    return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

bool TTXXXFrame::LoadFromStream(TStream& stream, uint16_t version) {
    TBodyBytes body(stream);
    // An empty body or an unreadable encoding byte leaves the fields as they were. The skip below
    // still moves the stream to the frame's end, and the frame is still marked Loaded.
    if (body.Left() > 0 && ReadEncodingByte(body)) {
        ReadString(body, Description);
        // The value and, in a list, the values after it.
        TTextList more;
        ReadValues(body, Value, more, version);
        MoreValues = std::move(more);
        KeepStoredBodyIfInvalid(body, version);
    }
    body.Skip(body.Left());
    body.Finish(stream);
    Loaded = true;
    Modified = false;
    return true;
}

bool TTXXXFrame::SaveToStream(TStream& stream, uint16_t version) {
    // A stored body goes out unchanged, and on this path Modified is left as it was.
    if (WriteStoredBody(stream, version)) return true;
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    WriteString(stream, Description);
    WriteStrings(stream, GetValues(), version);
    Modified = false;
    return true;
}

bool TTXXXFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TXXX"); }

bool TTXXXFrame::Assign(TBaseFrame* source) {
    auto* src = dynamic_cast<TTXXXFrame*>(source);
    if (!src) return false;
    Description = src->Description;
    Value = src->Value;
    MoreValues = src->MoreValues;
    Modified = true;
    return true;
}

// ---------------------------------------------------------------- TBaseTxxxFrame

TTextList TBaseTxxxFrame::GetTexts() {
    TTextList values{GetText()};
    values.insert(values.end(), MoreValues.begin(), MoreValues.end());
    return values;
}

void TBaseTxxxFrame::SetTexts(const TTextList& values) {
    const TTextList before = GetTexts();
    // SetText may set Modified on its own through DropMoreValues. The mark is therefore rebuilt
    // from the old mark and a comparison of the lists. Example: setting ["A","B"] on a frame
    // already holding ["A","B"] drops and then restores "B", the lists compare equal, and Modified
    // keeps its earlier value.
    const bool wasModified = Modified;
    SetText(values.empty() ? std::u16string() : values.front());
    // With zero or one value the range is empty, so MoreValues ends up empty.
    MoreValues.assign(values.size() > 1 ? values.begin() + 1 : values.end(), values.end());
    Modified = wasModified || GetTexts() != before;
}

void TBaseTxxxFrame::DropMoreValues() {
    if (MoreValues.empty()) return;
    MoreValues.clear();
    Modified = true;
}

bool TBaseTxxxFrame::MoreValuesEmpty() const {
    return std::all_of(MoreValues.begin(), MoreValues.end(), [](const auto& v) { return v.empty(); });
}

bool TBaseTxxxFrame::IsEmpty() { return GetText().empty() && MoreValuesEmpty(); }

uint32_t TBaseTxxxFrame::GetDataSize(uint16_t version) {
    if (const int64_t stored = StoredBodySize(version); stored >= 0) return static_cast<uint32_t>(stored);
    const int64_t size = TEncodingFrame::GetDataSize(version) + StringsSize(GetTexts(), version);
    return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

bool TBaseTxxxFrame::LoadFromStream(TStream& stream, uint16_t version) {
    TBodyBytes body(stream);
    if (body.Left() > 0 && ReadEncodingByte(body)) {
        // The typed frames parse the first value; the others are kept as they came.
        std::u16string first;
        TTextList more;
        ReadValues(body, first, more, version);
        SetLoadedText(std::move(first));
        MoreValues = std::move(more);
        KeepStoredBodyIfInvalid(body, version);
    }
    body.Skip(body.Left());
    body.Finish(stream);
    Loaded = true;
    Modified = false;
    return true;
}

bool TBaseTxxxFrame::SaveToStream(TStream& stream, uint16_t version) {
    if (WriteStoredBody(stream, version)) return true;
    TEncodingFrame::SaveToStream(stream, version);
    // "Txxx" is the placeholder id set by TDefaultTxxxFrame's constructor. A frame still carrying
    // it has no real id and is refused here.
    if (GetFrameID() == "Txxx") {
        ShowMessage(u"6: Invalid frame ID \"Txxx\" on save");
        throw EMortelFrameIDInvalid(
            u"Invalid frame ID \"Txxx\" on save. You have to assign the correct frame ID prior saving!");
    }
    stream.WriteByte(EncodingToByte(Encoding));
    WriteStrings(stream, GetTexts(), version);
    Modified = false;
    return true;
}

bool TBaseTxxxFrame::Assign(TBaseFrame* source) {
    if (auto* src = dynamic_cast<TBaseTxxxFrame*>(source)) {
        Encoding = src->Encoding;
        SetText(src->GetText());
        MoreValues = src->MoreValues;
        Modified = true;
        return true;
    }
    // From an ID3v1 block only six ids take a value. TRCK is filled only when Version11 is 1. TCON
    // gets the genre number in parentheses, so genre 17 becomes "(17)". Any other id returns false
    // and leaves the frame untouched.
    auto* v1 = dynamic_cast<TID3v1Tag*>(source);
    if (!v1) return false;
    const std::string id = GetFrameID();
    if (id == "TIT2") SetText(V1FieldText(v1->Title));
    else if (id == "TPE1") SetText(V1FieldText(v1->Artist));
    else if (id == "TALB") SetText(V1FieldText(v1->Album));
    else if (id == "TYER") SetText(V1FieldText(v1->Year));
    else if (id == "TRCK") {
        if (v1->Version11 != 1) return false;
        SetText(U16(static_cast<int64_t>(v1->Track)));
    } else if (id == "TCON") {
        SetText(u"(" + U16(static_cast<int64_t>(v1->Genre)) + u")");
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- TDefaultTxxxFrame

TDefaultTxxxFrame::TDefaultTxxxFrame() {
    FrameID = MakeID4("Txxx");
    // Text ids missing from the known-frames table (TSOC, TKWD, ...) are common in
    // real files; they must not make the file unsaveable, so they allow every version
    // until a known id's row says otherwise.
    ValidVersions = vvAll;
}

bool TDefaultTxxxFrame::CanHandleFrameID(const TFrameID4& id) {
    // The first letter must be an uppercase 'T'. TXXX is excluded in any letter case, so "TXxx" is
    // also left to other classes.
    return id[0] == 'T' && AsciiUpper(std::string(id.data(), 4)) != "TXXX";
}

void TDefaultTxxxFrame::SetText(const std::u16string& text) {
    // The other values are dropped before the equality check. Setting the same first text on a
    // list therefore still shortens it to one value and marks the frame modified.
    DropMoreValues();
    if (text == Text) return;
    Text = text;
    Modified = true;
}

// The decoded text is moved in without touching Modified. LoadFromStream clears that mark after
// this call.
void TDefaultTxxxFrame::SetLoadedText(std::u16string&& text) { Text = std::move(text); }
