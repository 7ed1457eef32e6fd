// Credit list frames: TMCL (musician credits), TIPL and IPLS (involved people).
// All three hold a list of (role, person) pairs in one body layout.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "id3/EncodingFrame.h"

class TCreditListEntry {
public:
    TCreditListEntry() = default;
    TCreditListEntry(std::u16string role, std::u16string person) : Role(std::move(role)), Person(std::move(person)) {}
    virtual ~TCreditListEntry() = default;

    std::u16string Role;    // instrument, function or involvement
    std::u16string Person;  // who is credited

    // Trims blanks and control characters from both ends of both texts.
    virtual void Normalize();
    // Both texts empty after trimming.
    bool IsEmpty() const;
    // Same role and person without regard to case; false for a null entry.
    bool SameAs(const TCreditListEntry* other) const;
    void CopyFrom(const TCreditListEntry* other);
};

class TBaseCreditListFrame : public TEncodingFrame {
public:
    ~TBaseCreditListFrame() override = default;

    std::vector<std::unique_ptr<TCreditListEntry>> Entries;

    // Appends the entry, which the frame owns from then on; null is ignored.
    void AddEntry(TCreditListEntry* entry);
    void AddEntry(std::unique_ptr<TCreditListEntry> entry);
    // Raise std::out_of_range for an index outside the list.
    TCreditListEntry* GetEntry(int index) const;
    int GetEntryCount() const { return static_cast<int>(Entries.size()); }
    void DeleteEntry(int index);
    // Removes and frees the entry; its former index, or -1 when it is not in the list.
    int RemoveEntry(TCreditListEntry* entry);
    void Clear();
    // Sets the name-value line "Role<separator>Person" for every entry (texts in the
    // system code page): a line whose name equals Role (ASCII case ignored) is
    // replaced, otherwise the line is appended. Does nothing for a null list.
    void ExportToStrings(std::vector<std::string>* list, char separator = '=') const;

    // Trims every entry, then removes every entry but the first that is empty or
    // equal (case ignored) to an entry before it.
    void Normalize() override;
    bool IsEmpty() override { return Entries.empty(); }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    // From any credit list frame: appends copies of its entries; Modified unchanged.
    bool Assign(TBaseFrame* source) override;

protected:
    TBaseCreditListFrame() = default;
};

class TTMCLFrame : public TBaseCreditListFrame {
public:
    TTMCLFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};

class TTIPLFrame : public TBaseCreditListFrame {
public:
    TTIPLFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};

class TIPLSFrame : public TBaseCreditListFrame {
public:
    TIPLSFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};
