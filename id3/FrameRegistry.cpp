// The frame factory's class registry and the engine's start-up.
#include "id3/FrameRegistry.h"

#include <algorithm>
#include <array>

#include "id3/DataFrames.h"
#include "id3/CommentFrames.h"
#include "id3/CreditFrames.h"
#include "id3/ContentFrame.h"
#include "id3/ID3GenreData.h"
#include "id3/ID3v1Tag.h"
#include "id3/NumberFrames.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "id3/TimeFrames.h"
#include "id3/UrlFrames.h"

std::vector<TFrameClassInfo> FrameClassRegistry;

namespace {
bool g_initialized = false;
}

namespace {
// Which registry entry takes an id depends only on the id and the registry, so the
// answer is remembered per id while the registry stays the same (a load asks for
// every frame, and most tags repeat the same few ids), with the known-frames row
// that describes the id. The ids are held in a small open-addressed table; once it
// is half full (a file of made-up ids), further ids are answered without being kept.
class ClassChoiceCache {
public:
    struct Choice {
        int Class = -1;  // registry index, -1 for none
        const TKnownFrame* Row = nullptr;
    };

    Choice Find(const TFrameID4& id) {
        if (data_ != FrameClassRegistry.data() || size_ != FrameClassRegistry.size()) {
            Clear();
            data_ = FrameClassRegistry.data();
            size_ = FrameClassRegistry.size();
        }
        const uint32_t key = (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                             (uint32_t(uint8_t(id[2])) << 8) | uint8_t(id[3]);
        uint32_t s = (key * 2654435761u) >> (32 - kBits);
        for (; slots_[s].Held; s = (s + 1) % kSlots)
            if (slots_[s].Key == key) return slots_[s].Answer;
        const Choice answer = Choose(id);
        if (held_ < kSlots / 2) {
            slots_[s] = Slot{key, true, answer};
            ++held_;
        }
        return answer;
    }
    void Clear() {
        slots_.fill(Slot{});
        held_ = 0;
    }

private:
    static constexpr uint32_t kBits = 9;
    static constexpr uint32_t kSlots = 1u << kBits;
    struct Slot {
        uint32_t Key = 0;
        bool Held = false;
        Choice Answer;
    };

    static Choice Choose(const TFrameID4& id) {
        Choice c;
        for (int i = static_cast<int>(FrameClassRegistry.size()) - 1; i >= 0; --i)
            if (FrameClassRegistry[static_cast<size_t>(i)].CanHandleFrameID(id)) {
                c.Class = i;
                break;
            }
        // The row UpdateDescription would find for the id.
        size_t n = 0;
        while (n < 4 && id[n] != 0) ++n;
        c.Row = FindKnownFrame(std::string_view(id.data(), n));
        return c;
    }

    const TFrameClassInfo* data_ = nullptr;
    size_t size_ = 0;
    std::array<Slot, kSlots> slots_{};
    uint32_t held_ = 0;
};
ClassChoiceCache g_choices;
}  // namespace

void RegisterFrameClass(const TFrameClassInfo& cls) {
    FrameClassRegistry.push_back(cls);
    g_choices.Clear();
}

void InitializeID3Engine() {
    if (g_initialized) return;
    g_initialized = true;
    GenreData = std::make_unique<TID3GenreData>();
    // The order decides which class gets an id: the search runs from the last entry.
    FrameClassRegistry = {
        FrameClassOf<TUnknownFrame>("TUnknownFrame"),          // 0
        FrameClassOf<TDefaultTxxxFrame>("TDefaultTxxxFrame"),  // 1
        FrameClassOf<TWURLFrame>("TWURLFrame"),  // 2
        FrameClassOf<TWXXXFrame>("TWXXXFrame"),  // 3
        FrameClassOf<TCOMMFrame>("TCOMMFrame"),  // 4
        FrameClassOf<TAPICFrame>("TAPICFrame"),  // 5
        FrameClassOf<TPRIVFrame>("TPRIVFrame"),  // 6
        FrameClassOf<TGRIDFrame>("TGRIDFrame"),  // 7
        FrameClassOf<TENCRFrame>("TENCRFrame"),  // 8
        FrameClassOf<TPCNTFrame>("TPCNTFrame"),  // 9
        FrameClassOf<TPOPMFrame>("TPOPMFrame"),  // 10
        FrameClassOf<TUSLTFrame>("TUSLTFrame"),  // 11
        FrameClassOf<TTRCKFrame>("TTRCKFrame"),  // 12
        FrameClassOf<TTPOSFrame>("TTPOSFrame"),  // 13
        FrameClassOf<TTLENFrame>("TTLENFrame"),  // 14
        FrameClassOf<TTDENFrame>("TTDENFrame"),  // 15
        FrameClassOf<TTDORFrame>("TTDORFrame"),  // 16
        FrameClassOf<TTDRCFrame>("TTDRCFrame"),  // 17
        FrameClassOf<TTDRLFrame>("TTDRLFrame"),  // 18
        FrameClassOf<TTDTGFrame>("TTDTGFrame"),  // 19
        FrameClassOf<TTSRCFrame>("TTSRCFrame"),  // 20
        FrameClassOf<TTCONFrame>("TTCONFrame"),  // 21
        FrameClassOf<TTXXXFrame>("TTXXXFrame"),  // 22
        FrameClassOf<TTYERFrame>("TTYERFrame"),  // 23
        FrameClassOf<TTORYFrame>("TTORYFrame"),  // 24
        FrameClassOf<TTIMEFrame>("TTIMEFrame"),  // 25
        FrameClassOf<TTDATFrame>("TTDATFrame"),  // 26
        FrameClassOf<TTMCLFrame>("TTMCLFrame"),  // 27
        FrameClassOf<TTIPLFrame>("TTIPLFrame"),  // 28
        FrameClassOf<TIPLSFrame>("TIPLSFrame"),  // 29
        FrameClassOf<TUFIDFrame>("TUFIDFrame"),  // 30
        FrameClassOf<TMCDIFrame>("TMCDIFrame"),  // 31
        FrameClassOf<TLINKFrame>("TLINKFrame"),  // 32
    };
}

void FinalizeID3Engine() {
    GenreData.reset();
    FrameClassRegistry.clear();
    g_choices.Clear();
    g_initialized = false;
}


std::unique_ptr<TBaseFrame> CreateFrameForID(const TFrameID4& rawId) {
    // Every frame of a load comes through here: the id is upper-cased in place, with
    // no string built for it.
    TFrameID4 id = rawId;
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const ClassChoiceCache::Choice chosen = g_choices.Find(id);
    if (chosen.Class >= 0) {
        std::unique_ptr<TBaseFrame> f(FrameClassRegistry[static_cast<size_t>(chosen.Class)].Create());
        f->FrameID = id;
        f->DescribeWith(chosen.Row);
        return f;
    }
    if (!FrameClassRegistry.empty()) return std::unique_ptr<TBaseFrame>(FrameClassRegistry.front().Create());
    auto f = std::make_unique<TUnknownFrame>();
    f->FrameID = id;
    f->UpdateDescription();
    return f;
}

std::unique_ptr<TBaseFrame> CreateFrameByName(const std::string& name) {
    if (name.size() == 4) return CreateFrameForID(MakeID4(AsciiUpper(name)));
    if (AsciiUpper(name) == "TAG") return std::make_unique<TID3v1Tag>();
    if (name.size() == 3) {
        TFrameID4 id;
        if (!ConvertV22ToV23ID(MakeID3(AsciiUpper(name)), id)) return nullptr;
        return CreateFrameForID(id);
    }
    return nullptr;
}

bool IsFrameIDValidForVersion(const TFrameID4& id, uint16_t version) {
    auto f = CreateFrameForID(id);
    if (!f) return false;
    switch (MajorOf(version)) {
        case 2: return VVHas(f->GetValidVersions(), vvID3v22);
        case 3: return VVHas(f->GetValidVersions(), vvID3v23);
        case 4: return VVHas(f->GetValidVersions(), vvID3v24);
        default: return true;
    }
}

bool IsValidFrameIDChars(const TFrameID4& id, int highestIndex) {
    for (int i = 0; i <= highestIndex && i < 4; ++i) {
        char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}
