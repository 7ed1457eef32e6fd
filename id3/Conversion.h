// Version conversion with its account: what the target version has no place for
// and which frames keep a tag from being saved in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "id3/ConversionReport.h"

class TID3v2Class;

// TID3v2Class::MakeCompatible, filling the report.
bool MakeCompatibleReporting(TID3v2Class& tag, int target, TConversionReport& report);

// The year edit of a tag saved in the major version (3 or 4): the year goes into the
// date frame the version holds (TDRC in 2.4, TYER before), keeping the month, day
// and time the tag held. Date frames of the other version are given the year too,
// or, in 2.4, removed once the recording time holds what they held, so that no frame
// keeps the old year and every reader shows the new one. Date frames held as stored
// bytes (compressed, an unknown encoding byte) are read first, so that their month
// and day stay. The report names what the saved version's frames cannot hold (the
// seconds of a timestamp in a 2.3 tag). A year RefuseYearOutOfRange refuses changes
// nothing.
TConversionReport PutYearIntoTag(TID3v2Class& tag, int year, int major);

// The years a date frame holds as a year: four digits at most, and none removes the
// date. Outside them a message naming the field is shown and EMortelSaveException
// raised; Mass tag asks before its first file.
inline constexpr int kMostYear = 9999;
void RefuseYearOutOfRange(int64_t year);
