// The frame factory's class registry and the engine's start-up.
#include "id3/FrameRegistry.h"

#include <algorithm>
#include <unordered_map>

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
// every frame, and most tags repeat the same few ids).
struct ClassChoiceCache {
    const TFrameClassInfo* data = nullptr;
    size_t size = 0;
    std::unordered_map<uint32_t, int> choice;  // id -> registry index, -1 for none

    int Find(const TFrameID4& id) {
        if (data != FrameClassRegistry.data() || size != FrameClassRegistry.size()) {
            choice.clear();
            data = FrameClassRegistry.data();
            size = FrameClassRegistry.size();
        }
        const uint32_t key = (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                             (uint32_t(uint8_t(id[2])) << 8) | uint8_t(id[3]);
        if (auto it = choice.find(key); it != choice.end()) return it->second;
        int found = -1;
        for (int i = static_cast<int>(FrameClassRegistry.size()) - 1; i >= 0; --i)
            if (FrameClassRegistry[static_cast<size_t>(i)].CanHandleFrameID(id)) {
                found = i;
                break;
            }
        choice.emplace(key, found);
        return found;
    }
};
ClassChoiceCache g_choices;
}  // namespace

void RegisterFrameClass(const TFrameClassInfo& cls) {
    FrameClassRegistry.push_back(cls);
    g_choices.choice.clear();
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
    g_choices.choice.clear();
    g_initialized = false;
}


std::unique_ptr<TBaseFrame> CreateFrameForID(const TFrameID4& rawId) {
    // Every frame of a load comes through here: the id is upper-cased in place, with
    // no string built for it.
    TFrameID4 id = rawId;
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int chosen = g_choices.Find(id);
    if (chosen >= 0) {
        std::unique_ptr<TBaseFrame> f(FrameClassRegistry[static_cast<size_t>(chosen)].Create());
        f->FrameID = id;
        f->UpdateDescription();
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
