// The engine's rules for date frames of both versions, shared by Convert and the
// year edit: which frame holds a date in which version, what becomes of a date
// frame of the other version, and the year edit itself. Convert (id3/Conversion.h)
// builds on these; nothing here depends on it.
#pragma once
#include <cstdint>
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

// The year edit of a tag saved in the major version (2, 3 or 4): the year goes into
// the date frame the version holds (TDRC in 2.4, TYER before), keeping the month,
// day and time the tag held. A 2.3 TYER holding a whole date as other taggers write
// it ("2004-05-06 10:20", "2004/05/06") is left holding the year alone, its day and
// month going into TDAT and its time into TIME, where every reader finds them; a 2.2
// TYE keeps its date beside the new year, since readers do not join a 2.2 TDA or TIM
// to the year. Date frames of the other version are given the year too, or, in
// 2.4, removed once the recording time holds what they held, so that no frame keeps
// the old year and every reader shows the new one. Date frames held as stored bytes
// (compressed, an unknown encoding byte) are read first, so that their month and day
// stay. The report names what the saved version's frames cannot hold (the seconds of
// a timestamp in a 2.3 tag, a month without its day) and any text no date form reads
// that the year replaces. A year RefuseYearOutOfRange refuses changes nothing.
TConversionReport PutYearIntoTag(TID3v2Class& tag, int year, int major);

// The emptied year: every date frame that holds a year (TYER, TDRC) goes, and with
// it the day, month and time of TDAT and TIME once no year frame is left, since no
// reader shows them as a date without their year. A date frame the year could not be
// read from ("sometime") showed no year and stays as the file holds it, and so do
// TDAT and TIME beside it.
void RemoveYearFromTag(TID3v2Class& tag);

// The years a date frame holds as a year: four digits at most, and none removes the
// date. Outside them a message naming the field is shown and EMortelSaveException
// raised; Mass tag asks before its first file.
inline constexpr int kMostYear = 9999;
void RefuseYearOutOfRange(int64_t year);
