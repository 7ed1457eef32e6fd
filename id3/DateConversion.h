// The engine's rules for date frames of both versions, shared by Convert and the
// year edit: which frame holds a date in which version, and what becomes of a date
// frame of the other version. Engine-internal (id3/Conversion.h is the interface).
#pragma once
#include <string>

#include "id3/ConversionReport.h"

class TBaseFrame;
class TID3v2Class;
class TTDRCFrame;
class TTDORFrame;

// The first frame with the id that is not marked deleted, or null.
TBaseFrame* FindLiveFrame(TID3v2Class& tag, const std::string& id);
// The same, or a new one appended when there is none (a deleted frame would be
// dropped by the save, taking the carried values with it).
TBaseFrame* FindOrCreateFrame(TID3v2Class& tag, const std::string& id);

// 2.4 recording time -> 2.3 year, date and time; 2.4 original release time -> 2.3
// original release year. The source is marked deleted only once what it holds is
// carried; 2.3 frames the tag held already are replaced and named when they said
// something else.
void RecordingTimeTo23(TID3v2Class& tag, TTDRCFrame* src, TConversionReport& report);
void OriginalTimeTo23(TID3v2Class& tag, TTDORFrame* src, TConversionReport& report);

// A 2.3 tag may hold a 2.4 timestamp beside the 2.3 frames that stand for it (another
// tagger's doing). The timestamp is kept as it is: mixing its parts with those of
// the 2.3 frames would give a date no frame held. The 2.3 frame is named and marked
// deleted; false when the tag holds no such timestamp.
bool LeftForTimestamp(TID3v2Class& tag, TBaseFrame* f, const std::string& timestampID, TConversionReport& report);
