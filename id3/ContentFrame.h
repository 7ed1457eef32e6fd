// The content type frame TCON: a list of genre entries (a genre name or free text,
// each with an optional refinement) and the remix and cover flags.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "id3/EncodingFrame.h"

// One genre of a TCON frame.
class TContentEntry {
public:
    TContentEntry() = default;
    virtual ~TContentEntry() = default;
    TContentEntry(const TContentEntry&) = delete;
    TContentEntry& operator=(const TContentEntry&) = delete;

    // A genre name of the table, free text, or empty.
    std::u16string Content;
    // An optional refinement: free text or another genre name.
    std::u16string Refinement;

    // Store a text; a genre number with a name becomes that name.
    void SetContent(const std::u16string& text);
    void SetRefinement(const std::u16string& text);
    // The entry as written into the frame: (17), (17)Live, (17)(18), or free text.
    std::u16string GetEntryText() const;
    // True when Content is empty (the refinement is not looked at).
    bool IsEmpty() const { return Content.empty(); }
    // Content and Refinement both equal the other's ignoring case; false for null.
    bool SameAs(const TContentEntry* other) const;
    // Clears a refinement that only repeats the content.
    virtual void Normalize();
    // Copies both texts; null empties them.
    void CopyFrom(const TContentEntry* other);
    // Parses the first element of a TCON text into the entry and removes it (and its
    // separator) from the text. "((" at the start of a piece stands for "(".
    void ParseElement(std::u16string& text);
    // The same without changing the text; returns the number of characters the
    // element took (at least 1 for a non-empty text). Without separators (ID3v2.4,
    // one genre per string) "," and ";" are plain characters.
    size_t ParseUnescapedElement(std::u16string_view text, bool separators = true);
    // The references of the entry ("(17)", "(17)(18)", "(300)") and its free text
    // ("Live", a genre text without number), as the ID3v2.3 form writes them.
    // escapeAlways false escapes a free text only where a reader would otherwise take
    // its start for a reference ("(17)x"), as in ID3v2.4, where "(17" stays "(17".
    void EntryParts(std::u16string& references, std::u16string& freeText, bool escapeAlways = true) const;

private:
    static void ApplyGenreNumberRule(std::u16string& value, std::u16string_view text);
};

enum TContentFlag : uint32_t { cfRemix = 0, cfCover = 1 };
// Bit set over TContentFlag (FlagBit/HasFlag of ID3v2Types.h).
using TContentFlags = uint32_t;

class TTCONFrame : public TEncodingFrame {
public:
    TTCONFrame();

    // Owning list; entries live until deleted, removed, cleared or the frame goes.
    std::vector<std::unique_ptr<TContentEntry>> Entries;
    TContentFlags ContentFlags = 0;
    // Where each mark stood among the entries read (the number of entries before it),
    // so that saves in either version keep the order; -1 for a mark set since, which
    // goes first in ID3v2.3 and last in ID3v2.4.
    int32_t RemixAt = -1;
    int32_t CoverAt = -1;

    // Appends an entry, which the frame owns from then on; null is ignored. The list
    // operations and Clear leave Modified as it is.
    void AddEntry(TContentEntry* entry);
    void AddEntry(std::unique_ptr<TContentEntry> entry);
    // Raises std::out_of_range for an index outside the list.
    TContentEntry* GetEntry(int32_t index) const;
    int32_t GetEntryCount() const { return static_cast<int32_t>(Entries.size()); }
    // Removes and frees the entry; std::out_of_range for an index outside the list.
    void DeleteEntry(int32_t index);
    // Removes and frees the entry; its former index, or -1 when it is not held.
    int32_t RemoveEntry(TContentEntry* entry);
    // Removes every entry and empties ContentFlags.
    void Clear();
    void SetContentFlags(TContentFlags flags);

    // Normalises every entry, then drops every entry but the first that is empty or
    // the same as an earlier one.
    void Normalize() override;
    bool IsEmpty() override { return Entries.empty() && ContentFlags == 0; }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The strings saving writes for the version: one joined text below 2.4, one
    // string per entry and flag from 2.4 on.
    std::vector<std::u16string> StringsFor(uint16_t version) const;
    // The ID3v2.3 form of several genres: the marks, then every reference, then the
    // free texts ("(RX)(17)(54)Live"), as 2.3 readers take it apart.
    std::u16string Version23Text() const;
    class Collector;
    void ParseString(const std::u16string& text, bool version24, Collector& collector);
    void SetMarkRead(TContentFlag flag);
    // The marks that stand before the entry at index (all that remain for the end).
    std::vector<TContentFlag> MarksAt(size_t index, bool version24) const;
    // The strings read and the entries and marks they gave: an untouched frame is
    // written back in these strings for a save of the same kind of version.
    struct TLoadedState {
        TTextList Strings;
        // The entries read, unless they were the strings themselves (one entry per
        // string, its text as it stood, no refinement): then EntriesAreStrings.
        std::vector<std::pair<std::u16string, std::u16string>> Entries;
        bool EntriesAreStrings = false;
        TContentFlags Flags = 0;
    };
    TLoadedState loaded_;
    std::vector<std::pair<std::u16string, std::u16string>> EntryTexts() const;
    bool EntriesAre(const TTextList& strings) const;
    bool UntouchedSinceLoad() const;
};
