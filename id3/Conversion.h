// Version conversion with its account: what the target version has no place for
// and which frames keep a tag from being saved in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "id3/ConversionReport.h"
// The year edit and the date rules it shares with the conversion below.
#include "id3/DateConversion.h"

class TID3v2Class;

// TID3v2Class::MakeCompatible, filling the report.
bool MakeCompatibleReporting(TID3v2Class& tag, int target, TConversionReport& report);
