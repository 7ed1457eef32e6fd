#include "id3/ContentFrame.h"

#include <algorithm>
#include <cwctype>
#include <stdexcept>
#include <unordered_set>

#include "id3/ID3GenreData.h"
#include "id3/ID3v1Tag.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"

namespace {
// Letter case is folded one UTF-16 unit at a time: ASCII directly, other letters by
// the locale's rules; surrogates are left alone.
char16_t FoldUnit(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const wint_t r = std::towlower(static_cast<wint_t>(c));
    return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

std::u16string Fold(std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r) c = FoldUnit(c);
    return r;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    return true;
}

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string NameOf(int64_t index) { return Ascii16(GenreTableName(static_cast<int32_t>(index))); }

// A genre number that has a name in the table (and the table is in service).
bool HasGenreName(int64_t n) { return GenreData && n >= 0 && n < GenreCount; }

// A free text that starts with "(" is written with it doubled, so that readers take
// it as text and not as a reference or a mark ("((RX)" is the text "(RX)").
std::u16string Escape(const std::u16string& s) { return !s.empty() && s.front() == u'(' ? u"(" + s : s; }

// The same only where it is needed: a text that starts with "((" or has a ")" after
// its "(" (which might close a reference). "(17" is read as the text it is.
std::u16string EscapeWhereNeeded(const std::u16string& s) {
    if (s.empty() || s.front() != u'(') return s;
    return (s.size() > 1 && s[1] == u'(') || s.find(u')') != std::u16string::npos ? u"(" + s : s;
}

// "RX" or "CR" in any case: the remix and cover marks.
bool IsMarkName(std::u16string_view s);

// "(300)": a genre number written as a reference, which the table has no name for.
bool IsReference(std::u16string_view s) {
    if (s.size() < 3 || s.front() != u'(' || s.back() != u')') return false;
    return std::all_of(s.begin() + 1, s.end() - 1, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool IsBlank(char16_t c) { return c <= u' '; }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool IsMarkName(std::u16string_view s) { return SameText(s, u"RX") || SameText(s, u"CR"); }

struct EntryKey {
    std::u16string Content, Refinement;
    bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
    size_t operator()(const EntryKey& k) const {
        const std::hash<std::u16string> h;
        return h(k.Content) * 31 + h(k.Refinement);
    }
};
// Equal keys mean SameAs is true for the two entries.
EntryKey KeyOf(const TContentEntry& e) { return EntryKey{Fold(e.Content), Fold(e.Refinement)}; }
}  // namespace

// ---------------------------------------------------------------- TContentEntry

void TContentEntry::ApplyGenreNumberRule(std::u16string& value, std::u16string_view text) {
    const int64_t n = IntOfText(text, -1);
    // A number without a name keeps its text (falls through to the plain store).
    if (HasGenreName(n)) {
        const std::u16string name = NameOf(n);
        if (!SameText(name, value)) {
            value = name;
            return;
        }
    }
    if (text != value) value.assign(text);
}

void TContentEntry::SetContent(const std::u16string& text) { ApplyGenreNumberRule(Content, text); }

void TContentEntry::SetRefinement(const std::u16string& text) { ApplyGenreNumberRule(Refinement, text); }

void TContentEntry::EntryParts(std::u16string& references, std::u16string& freeText, bool escapeAlways) const {
    references.clear();
    freeText.clear();
    const auto Escape = escapeAlways ? ::Escape : EscapeWhereNeeded;
    const int32_t b = GenreData ? GenreIndexOfText(Content) : -1;
    if (b < 0 && !IsReference(Content)) {
        // Free text: its refinement has no place in the frame.
        freeText = Escape(Content);
        return;
    }
    references = b >= 0 ? u"(" + U16(b) + u")" : Content;
    if (Refinement.empty()) return;
    const int32_t c = GenreData ? GenreIndexOfText(Refinement) : -1;
    if (c >= 0) {
        if (c != b) references += u"(" + U16(c) + u")";
    } else if (IsReference(Refinement)) {
        references += Refinement;
    } else {
        freeText = Escape(Refinement);
    }
}

std::u16string TContentEntry::GetEntryText() const {
    std::u16string references, freeText;
    EntryParts(references, freeText);
    return references + freeText;
}

bool TContentEntry::SameAs(const TContentEntry* other) const {
    return other && SameText(Content, other->Content) && SameText(Refinement, other->Refinement);
}

void TContentEntry::Normalize() {
    if (!Refinement.empty() && SameText(Refinement, Content)) Refinement.clear();
}

void TContentEntry::CopyFrom(const TContentEntry* other) {
    if (other == this) return;
    Content = other ? other->Content : std::u16string();
    Refinement = other ? other->Refinement : std::u16string();
}

void TContentEntry::ParseElement(std::u16string& text) {
    const size_t used = ParseUnescapedElement(text);
    text.erase(0, used);
}

size_t TContentEntry::ParseUnescapedElement(std::u16string_view s, bool separators) {
    // Without separators, a text that starts with none of "(", " ", "," and ";" is
    // plain text to its end, as the walk below would find.
    if (!separators && !s.empty() && s[0] != u'(' && s[0] != u' ' && s[0] != u',' && s[0] != u';') {
        ApplyGenreNumberRule(Content.empty() ? Content : Refinement, s);
        return s.size();
    }
    enum { Idle, Plain, Group } state = Idle;
    size_t start = 0;
    size_t end = s.size();  // exclusive end of what the element takes
    bool stoppedByRefinement = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'(' && state == Idle && i + 1 < s.size() && s[i + 1] == u'(') {
            // "((" starts a text that begins with "(".
            state = Plain;
            start = ++i;
        } else if (c == u'(' && state == Idle) {
            state = Group;
            start = i;
        } else if (c == u')' && state == Group) {
            std::u16string g(s.substr(start + 1, i - start - 1));
            if (!Content.empty() && IsMarkName(g)) {
                // "(17)(RX)": the mark after a reference is a mark of its own.
                end = start;
                stoppedByRefinement = true;
                break;
            }
            state = Idle;
            const int64_t n = GenreData ? IntOfText(g, -1) : -1;
            // A number without a name keeps its parenthesised text.
            g = HasGenreName(n) ? NameOf(n) : u"(" + g + u")";
            if (Content.empty()) {
                Content = g;
                continue;
            }
            SetRefinement(g);
            if (!Refinement.empty()) {
                end = i + 1;
                stoppedByRefinement = true;
                break;
            }
            continue;
        } else if (state == Idle && !Content.empty() && (c == u',' || c == u';')) {
            // After a reference a separator ends the entry ("(17), (RX)").
            end = i + 1;
            break;
        } else if (state == Idle && c != u' ') {
            state = Plain;
            start = i;
        }
        // Inside a text a separator is part of it unless the caller splits texts.
        if (separators && (c == u',' || c == u';')) {
            end = i + 1;
            break;
        }
    }
    // A plain run is stored as text; so is a group that was never closed or that a
    // separator cut short, so that no loaded character is lost.
    if (!stoppedByRefinement && state != Idle) {
        std::u16string_view piece = s.substr(start, end - start);
        if (separators && !piece.empty() && (piece.back() == u',' || piece.back() == u';')) piece.remove_suffix(1);
        ApplyGenreNumberRule(Content.empty() ? Content : Refinement, piece);
    }
    return end;
}

// ---------------------------------------------------------------- TTCONFrame

// Gathers parsed entries while a body loads, leaving out at once every entry that the
// clean-up would drop (empty or the same as an earlier one), so that a large body
// costs time and memory in proportion to its size.
class TTCONFrame::Collector {
public:
    explicit Collector(std::vector<std::unique_ptr<TContentEntry>>& list) : list_(list) {
        if (list_.size() >= kCompareUpTo) IndexList();
    }
    void Offer(std::unique_ptr<TContentEntry> e) {
        e->Normalize();
        if (list_.empty()) {
            Keep(std::move(e));
            return;
        }
        if (e->IsEmpty()) return;
        if (indexed_ ? seen_.count(KeyOf(*e)) : Listed(*e)) return;
        Keep(std::move(e));
    }

private:
    // A few entries are compared one by one; from this many on they are looked up
    // by their folded texts.
    static constexpr size_t kCompareUpTo = 8;

    static EntryKey NormalizedKey(const TContentEntry& e) {
        EntryKey k = KeyOf(e);
        if (SameText(k.Content, k.Refinement)) k.Refinement.clear();
        return k;
    }
    // Whether an entry of the list has the key of e (which is normalised): the
    // list's own entries count as normalised.
    bool Listed(const TContentEntry& e) const {
        for (const auto& x : list_) {
            if (!SameText(x->Content, e.Content)) continue;
            const std::u16string_view refinement =
                SameText(x->Content, x->Refinement) ? std::u16string_view() : std::u16string_view(x->Refinement);
            if (SameText(refinement, e.Refinement)) return true;
        }
        return false;
    }
    void IndexList() {
        for (const auto& x : list_) seen_.insert(NormalizedKey(*x));
        indexed_ = true;
    }
    void Keep(std::unique_ptr<TContentEntry> e) {
        if (indexed_) seen_.insert(KeyOf(*e));
        list_.push_back(std::move(e));
        if (!indexed_ && list_.size() >= kCompareUpTo) IndexList();
    }

    std::vector<std::unique_ptr<TContentEntry>>& list_;
    std::unordered_set<EntryKey, EntryKeyHash> seen_;
    bool indexed_ = false;
};

TTCONFrame::TTCONFrame() {
    FrameID = MakeID4("TCON");
    UpdateDescription();
}

bool TTCONFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TCON"); }

void TTCONFrame::AddEntry(TContentEntry* entry) { AddEntry(std::unique_ptr<TContentEntry>(entry)); }

void TTCONFrame::AddEntry(std::unique_ptr<TContentEntry> entry) {
    if (entry) Entries.push_back(std::move(entry));
}

TContentEntry* TTCONFrame::GetEntry(int32_t index) const {
    if (index < 0 || index >= GetEntryCount()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return Entries[static_cast<size_t>(index)].get();
}

void TTCONFrame::DeleteEntry(int32_t index) {
    if (index < 0 || index >= GetEntryCount()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    Entries.erase(Entries.begin() + index);
}

int32_t TTCONFrame::RemoveEntry(TContentEntry* entry) {
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].get() == entry) {
            Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(i));
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void TTCONFrame::Clear() {
    Entries.clear();
    ContentFlags = 0;
    RemixAt = CoverAt = -1;
}

void TTCONFrame::SetContentFlags(TContentFlags flags) {
    if (flags == ContentFlags) return;
    ContentFlags = flags;
    if (!::HasFlag(flags, cfRemix)) RemixAt = -1;
    if (!::HasFlag(flags, cfCover)) CoverAt = -1;
    Modified = true;
}

void TTCONFrame::SetMarkRead(TContentFlag flag) {
    int32_t& at = flag == cfRemix ? RemixAt : CoverAt;
    if (!::HasFlag(ContentFlags, flag)) at = GetEntryCount();
    ContentFlags |= FlagBit(flag);
}

std::vector<TContentFlag> TTCONFrame::MarksAt(size_t index, bool version24) const {
    std::vector<TContentFlag> r;
    const bool last = index >= Entries.size();
    for (const TContentFlag flag : {cfRemix, cfCover}) {
        if (!::HasFlag(ContentFlags, flag)) continue;
        const int32_t at = flag == cfRemix ? RemixAt : CoverAt;
        // A mark of no known place goes where the version puts marks.
        const size_t place = at < 0 ? (version24 ? Entries.size() : 0) : std::min<size_t>(at, Entries.size());
        if (place == index || (last && place >= Entries.size())) r.push_back(flag);
    }
    return r;
}

void TTCONFrame::Normalize() {
    for (auto& e : Entries) e->Normalize();
    if (Entries.size() <= 1) return;
    std::vector<std::unique_ptr<TContentEntry>> kept;
    kept.reserve(Entries.size());
    std::unordered_set<EntryKey, EntryKeyHash> seen;
    for (auto& e : Entries) {
        if (kept.empty()) {
            seen.insert(KeyOf(*e));
            kept.push_back(std::move(e));
        } else if (!e->IsEmpty() && seen.insert(KeyOf(*e)).second) {
            kept.push_back(std::move(e));
        }
    }
    Entries = std::move(kept);
}

std::u16string TTCONFrame::Version23Text() const {
    std::u16string references, texts;
    for (size_t i = 0; i <= Entries.size(); ++i) {
        for (const TContentFlag mark : MarksAt(i, false)) references += mark == cfRemix ? u"(RX)" : u"(CR)";
        if (i == Entries.size()) break;
        const auto& e = Entries[i];
        std::u16string r, t;
        e->EntryParts(r, t);
        references += r;
        if (t.empty()) continue;
        // Readers of 2.3 take one text after the references; several texts go into
        // it as the list that this frame reads back as several genres.
        if (!texts.empty()) texts += u", ";
        texts += t;
    }
    return references + texts;
}

std::vector<std::pair<std::u16string, std::u16string>> TTCONFrame::EntryTexts() const {
    std::vector<std::pair<std::u16string, std::u16string>> r;
    r.reserve(Entries.size());
    for (const auto& e : Entries) r.emplace_back(e->Content, e->Refinement);
    return r;
}

bool TTCONFrame::EntriesAre(const TTextList& strings) const {
    if (Entries.size() != strings.size()) return false;
    for (size_t i = 0; i < strings.size(); ++i)
        if (!Entries[i]->Refinement.empty() || Entries[i]->Content != strings[i]) return false;
    return true;
}

bool TTCONFrame::UntouchedSinceLoad() const {
    if (loaded_.Strings.empty() || ContentFlags != loaded_.Flags) return false;
    return loaded_.EntriesAreStrings ? EntriesAre(loaded_.Strings) : EntryTexts() == loaded_.Entries;
}

std::vector<std::u16string> TTCONFrame::StringsFor(uint16_t version) const {
    // Written back as read while nothing changed and the version keeps its kind: the
    // reading of genre texts differs between readers, the bytes do not.
    if (UntouchedSinceLoad() && (version < 0x0400) == ListReadBelow24) return loaded_.Strings;
    if (version < 0x0400) return {Version23Text()};
    std::vector<std::u16string> out;
    out.reserve(Entries.size() + 2);
    for (size_t i = 0; i <= Entries.size(); ++i) {
        for (const TContentFlag mark : MarksAt(i, true)) out.push_back(mark == cfRemix ? u"(RX)" : u"(CR)");
        if (i == Entries.size()) break;
        std::u16string references, freeText;
        Entries[i]->EntryParts(references, freeText, false);
        out.push_back(references + freeText);
    }
    return out;
}

uint32_t TTCONFrame::GetDataSize(uint16_t version) {
    if (const int64_t stored = StoredBodySize(version); stored >= 0) return static_cast<uint32_t>(stored);
    const int64_t size = TEncodingFrame::GetDataSize(version) + EncodedListSize(StringsFor(version), Encoding);
    return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

void TTCONFrame::ParseString(const std::u16string& text, bool version24, Collector& collector) {
    size_t pos = 0, end = text.size();
    while (pos < end && IsBlank(text[pos])) ++pos;
    while (end > pos && IsBlank(text[end - 1])) --end;
    const std::u16string_view whole(text.data() + pos, end - pos);
    // ID3v2.4 writes the marks as strings of their own without parentheses.
    if (version24 && (whole == u"RX" || whole == u"CR")) {
        SetMarkRead(whole == u"RX" ? cfRemix : cfCover);
        return;
    }
    for (;;) {
        // Blanks, and in 2.3 the separators some writers put between references and marks.
        while (pos < end && (IsBlank(text[pos]) || (!version24 && (text[pos] == u',' || text[pos] == u';')))) ++pos;
        if (pos == end) break;
        std::u16string_view rest(text.data() + pos, end - pos);
        const bool mayBeMark = rest.front() == u'(';
        if (mayBeMark && StartsWithNoCase(rest, u"(RX)")) {
            SetMarkRead(cfRemix);
            pos += 4;
            continue;
        }
        if (mayBeMark && StartsWithNoCase(rest, u"(CR)")) {
            SetMarkRead(cfCover);
            pos += 4;
            continue;
        }
        if (rest.empty()) break;
        // A string is one genre: a comma or a semicolon in it is part of the genre's
        // text, in 2.3 too ("Rock, Pop"), as other readers take it.
        auto entry = std::make_unique<TContentEntry>();
        pos += entry->ParseUnescapedElement(rest, false);
        collector.Offer(std::move(entry));
    }
}

bool TTCONFrame::LoadFromStream(TStream& stream, uint16_t version) {
    TBodyBytes body(stream);
    loaded_ = TLoadedState{};
    if (body.Left() > 0 && ReadEncodingByte(body)) {
        Collector collector(Entries);
        TTextList strings;
        ReadStrings(body, strings, version);
        for (const auto& s : strings) ParseString(s, version >= 0x0400, collector);
        Normalize();
        // Most genres are one plain text each: the strings then say what the entries
        // were, with no copy of them.
        loaded_.EntriesAreStrings = EntriesAre(strings);
        if (!loaded_.EntriesAreStrings) loaded_.Entries = EntryTexts();
        loaded_.Strings = std::move(strings);
        loaded_.Flags = ContentFlags;
        KeepStoredBodyIfInvalid(body, version);
    }
    body.Finish(stream);
    Loaded = true;
    Modified = false;
    return true;
}

bool TTCONFrame::SaveToStream(TStream& stream, uint16_t version) {
    if (WriteStoredBody(stream, version)) return true;
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    WriteEncodedStrings(stream, StringsFor(version), Encoding, ByteOrder);
    Modified = false;
    return true;
}

bool TTCONFrame::Assign(TBaseFrame* source) {
    if (source == this) return true;
    if (auto* tcon = dynamic_cast<TTCONFrame*>(source)) {
        Clear();
        for (const auto& e : tcon->Entries) {
            auto copy = std::make_unique<TContentEntry>();
            copy->CopyFrom(e.get());
            AddEntry(std::move(copy));
        }
        // The remix and cover marks are genre information too; keep them.
        ContentFlags = tcon->ContentFlags;
        RemixAt = tcon->RemixAt;
        CoverAt = tcon->CoverAt;
        return true;
    }
    if (auto* v1 = dynamic_cast<TID3v1Tag*>(source)) {
        Clear();
        auto e = std::make_unique<TContentEntry>();
        e->SetContent(U16(v1->Genre));
        AddEntry(std::move(e));
        return true;
    }
    if (auto* text = dynamic_cast<TBaseTxxxFrame*>(source)) {
        Clear();
        auto e = std::make_unique<TContentEntry>();
        e->SetContent(text->GetText());
        AddEntry(std::move(e));
        return true;
    }
    return false;
}
