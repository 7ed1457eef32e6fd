// Reading the bodies that a load left in the file, for a save.
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

void TID3v2Class::LoadDeferredBodies(THandleStream& file) {
    try {
        for (const auto& f : Frames)
            if (auto* apic = dynamic_cast<TAPICFrame*>(f.get()); apic && !apic->Deleted) apic->FetchPicture(file);
    } catch (const EMortelLoadException& e) {
        throw EMortelSaveException(e.Message() + u" The file was not saved.");
    }
}

std::vector<std::pair<int64_t, int64_t>> TID3v2Class::DeferredBodyRanges() const {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    static constexpr TFrameID4 kAPIC = MakeID4("APIC");
    const auto isAPIC = [](const TFrameID4& id) { return std::memcmp(id.data(), kAPIC.data(), kAPIC.size()) == 0; };
    for (const auto& f : Frames)
        // The id test first (four bytes compared at once): a load asks this of every
        // frame, and the cast costs more.
        if (auto* apic = f && isAPIC(f->FrameID) ? dynamic_cast<TAPICFrame*>(f.get()) : nullptr;
            apic && apic->PictureDeferred())
            ranges.emplace_back(apic->DeferredPictureBytes().Offset(),
                                apic->DeferredPictureBytes().Offset() + apic->DeferredPictureBytes().Length());
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}
