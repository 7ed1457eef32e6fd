// Version conversion with its account: what the target version has no place for
// and which frames keep a tag from being saved in it.
#pragma once
#include <string>
#include <vector>

class TID3v2Class;

struct TConversionReport {
    // Values left behind because the target version cannot hold them, one line each
    // ("TDRC: seconds 45").
    std::vector<std::u16string> Dropped;
    // Ids of the live frames that the target version does not allow, in list order
    // and each once; a save in the target version fails while any remains.
    std::vector<std::string> Blocking;
};

// TID3v2Class::MakeCompatible, filling the report.
bool MakeCompatibleReporting(TID3v2Class& tag, int target, TConversionReport& report);
