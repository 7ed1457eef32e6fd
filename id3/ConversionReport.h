// The account of a version conversion: what the target version has no place for,
// and which frames keep a tag from being saved in it.
#pragma once
#include <string>
#include <vector>

struct TConversionReport {
    // Values left behind because the target version cannot hold them, one line each
    // ("TDRC: seconds 45").
    std::vector<std::u16string> Dropped;
    // Ids of the live frames that the target version does not allow, in list order
    // and each once; a save in the target version fails while any remains.
    std::vector<std::string> Blocking;
};
