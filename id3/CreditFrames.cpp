#include "id3/CreditFrames.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "id3/ID3v2Lang.h"
#include "platform/Text.h"

// ---------------------------------------------------------------- TCreditListEntry

namespace {
void TrimInPlace(std::u16string& s) {
    if (!s.empty() && (s.front() <= u' ' || s.back() <= u' ')) s = TrimBlanks(s);
}
}  // namespace

void TCreditListEntry::Normalize() {
    TrimInPlace(Person);
    TrimInPlace(Role);
}

bool TCreditListEntry::IsEmpty() const { return TrimBlanks(Role).empty() && TrimBlanks(Person).empty(); }

bool TCreditListEntry::SameAs(const TCreditListEntry* other) const {
    return other != nullptr && SameTextIgnoreCase(Person, other->Person) && SameTextIgnoreCase(Role, other->Role);
}

void TCreditListEntry::CopyFrom(const TCreditListEntry* other) {
    if (!other) return;
    Role = other->Role;
    Person = other->Person;
}

// ---------------------------------------------------------------- TBaseCreditListFrame

namespace {
// The case-folded pair as one key; the role's length leads the key, so that no two
// different pairs share one.
std::u16string PairKey(const TCreditListEntry& e) {
    const size_t n = e.Role.size();
    std::u16string key;
    key.reserve(2 + n + e.Person.size());
    key.push_back(static_cast<char16_t>(n >> 16));
    key.push_back(static_cast<char16_t>(n & 0xFFFF));
    key += FoldCase(e.Role);
    key += FoldCase(e.Person);
    return key;
}

// Decides for entries in list order which survive the clean-up: every entry but the
// first goes when it is empty or equal (case ignored) to an entry before it. One hash
// lookup per entry keeps large lists linear.
class DuplicateFilter {
public:
    // The entry must be normalised already. True when it is to be kept.
    bool Keep(const TCreditListEntry& e) {
        const bool first = count_++ == 0;
        if (!first && e.Role.empty() && e.Person.empty()) return false;
        return seen_.insert(PairKey(e)).second || first;
    }

private:
    size_t count_ = 0;
    std::unordered_set<std::u16string> seen_;
};

void CheckIndex(int index, size_t count) {
    if (index < 0 || static_cast<size_t>(index) >= count)
        throw std::out_of_range("List index (" + std::to_string(index) + ") out of bounds");
}
}  // namespace

void TBaseCreditListFrame::AddEntry(TCreditListEntry* entry) { AddEntry(std::unique_ptr<TCreditListEntry>(entry)); }

void TBaseCreditListFrame::AddEntry(std::unique_ptr<TCreditListEntry> entry) {
    if (entry) Entries.push_back(std::move(entry));
}

TCreditListEntry* TBaseCreditListFrame::GetEntry(int index) const {
    CheckIndex(index, Entries.size());
    return Entries[static_cast<size_t>(index)].get();
}

void TBaseCreditListFrame::DeleteEntry(int index) {
    CheckIndex(index, Entries.size());
    Entries.erase(Entries.begin() + index);
}

int TBaseCreditListFrame::RemoveEntry(TCreditListEntry* entry) {
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].get() == entry) {
            Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TBaseCreditListFrame::Clear() { Entries.clear(); }

void TBaseCreditListFrame::ExportToStrings(std::vector<std::string>* list, char separator) const {
    if (!list) return;
    auto lowerAscii = [](std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        return s;
    };
    // Index of the first line for each name, so that many entries stay cheap.
    std::unordered_map<std::string, size_t> lineOfName;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string& line = (*list)[i];
        const size_t sep = line.find(separator);
        if (sep == std::string::npos) continue;
        lineOfName.emplace(lowerAscii(line.substr(0, sep)), i);
    }
    for (const auto& e : Entries) {
        const std::string name = Utf16ToSys(e->Role);
        std::string line = name;
        line.push_back(separator);
        line += Utf16ToSys(e->Person);
        auto [it, added] = lineOfName.emplace(lowerAscii(name), list->size());
        if (added) list->push_back(std::move(line));
        else (*list)[it->second] = std::move(line);
    }
}

void TBaseCreditListFrame::Normalize() {
    TEncodingFrame::Normalize();
    // Trims every entry first, so that an entry is compared with the trimmed form of
    // the entries before it; then drops the unwanted ones in one pass.
    for (auto& e : Entries) e->Normalize();
    DuplicateFilter filter;
    size_t kept = 0;
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (!filter.Keep(*Entries[i])) continue;
        if (kept != i) Entries[kept] = std::move(Entries[i]);
        ++kept;
    }
    Entries.resize(kept);
}

uint32_t TBaseCreditListFrame::GetDataSize(uint16_t version) {
    if (const int64_t stored = StoredBodySize(version); stored >= 0) return static_cast<uint32_t>(stored);
    uint64_t size = TEncodingFrame::GetDataSize(version);
    for (const auto& e : Entries)
        size += static_cast<uint64_t>(EncodedSize(e->Role, Encoding)) +
                static_cast<uint64_t>(EncodedSize(e->Person, Encoding));
    return static_cast<uint32_t>(size);
}

bool TBaseCreditListFrame::LoadFromStream(TStream& stream, uint16_t version) {
    TBodyBytes body(stream);
    if (body.Left() > 0 && ReadEncodingByte(body)) {
        // The body is a list of strings taken two by two: role, person.
        TTextList strings;
        ReadStrings(body, strings, version);
        // Entries that the clean-up would remove (empty ones, duplicates) are dropped
        // as they are read, so a large body of such pairs costs no more than its bytes.
        DuplicateFilter filter;
        std::unique_ptr<TCreditListEntry> entry;
        for (size_t i = 0; i < strings.size(); i += 2) {
            if (!entry) entry = std::make_unique<TCreditListEntry>();
            entry->Role = std::move(strings[i]);
            entry->Person = i + 1 < strings.size() ? std::move(strings[i + 1]) : std::u16string();
            entry->Normalize();
            if (filter.Keep(*entry)) Entries.push_back(std::move(entry));
        }
    }
    Normalize();
    KeepStoredBodyIfInvalid(body, version);
    body.Finish(stream);
    Loaded = true;
    Modified = false;
    return true;
}

bool TBaseCreditListFrame::SaveToStream(TStream& stream, uint16_t version) {
    if (WriteStoredBody(stream, version)) return true;
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    for (const auto& e : Entries) {
        WriteString(stream, e->Role);
        WriteString(stream, e->Person);
    }
    Modified = false;
    return true;
}

bool TBaseCreditListFrame::Assign(TBaseFrame* source) {
    auto* src = dynamic_cast<TBaseCreditListFrame*>(source);
    if (!src) return false;
    // The count is taken first, so that a frame assigned to itself doubles once.
    const size_t n = src->Entries.size();
    Entries.reserve(Entries.size() + n);
    for (size_t i = 0; i < n; ++i) {
        auto copy = std::make_unique<TCreditListEntry>();
        copy->CopyFrom(src->Entries[i].get());
        Entries.push_back(std::move(copy));
    }
    return true;
}

// ---------------------------------------------------------------- the three ids

TTMCLFrame::TTMCLFrame() {
    FrameID = MakeID4("TMCL");
    UpdateDescription();
}
bool TTMCLFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TMCL"); }

TTIPLFrame::TTIPLFrame() {
    FrameID = MakeID4("TIPL");
    UpdateDescription();
}
bool TTIPLFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TIPL"); }

TIPLSFrame::TIPLSFrame() {
    FrameID = MakeID4("IPLS");
    UpdateDescription();
}
bool TIPLSFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("IPLS"); }
