// The frame factory: the registry of frame classes searched by id, the engine's
// start-up that fills it, and the frame made for an id or a name (id3/FrameRegistry.cpp).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "id3/BaseFrame.h"

// A class reference of the frame factory: the class-level id test and the virtual
// constructor.
struct TFrameClassInfo {
    const char* Name;
    bool (*CanHandleFrameID)(const TFrameID4& id);
    TBaseFrame* (*Create)();
};
using TBaseFrameClass = const TFrameClassInfo*;

template <typename T>
TFrameClassInfo FrameClassOf(const char* name) {
    return TFrameClassInfo{name, &T::CanHandleFrameID, []() -> TBaseFrame* { return new T(); }};
}

// Searched from the last entry down; filled once by InitializeID3Engine.
extern std::vector<TFrameClassInfo> FrameClassRegistry;

// Start-up of the engine: creates GenreData, then fills the registry in its fixed
// order. Safe to call more than once. FinalizeID3Engine undoes it.
void InitializeID3Engine();
void FinalizeID3Engine();

void RegisterFrameClass(const TFrameClassInfo& cls);
// A new frame for the id (upper-cased first), not in any list.
std::unique_ptr<TBaseFrame> CreateFrameForID(const TFrameID4& id);
// "TAG" (any case) gives an ID3v1 tag; four characters an ID3v2 frame; three
// characters an ID3v2.2 id converted first; anything else null.
std::unique_ptr<TBaseFrame> CreateFrameByName(const std::string& name);
bool IsFrameIDValidForVersion(const TFrameID4& id, uint16_t version);
bool IsValidFrameIDChars(const TFrameID4& id, int highestIndex);
