// Picture types, the position of a picture's bytes and the table of picture
// formats of the attached picture frame.
#pragma once
#include <cstdint>

// The byte stored in a frame body is the value's ordinal.
enum TAPICPictureType : uint32_t {
    ptOther = 0,
    ptFileIcon,
    ptOtherFileIcon,
    ptFrontCover,
    ptBackCover,
    ptLeafletPage,
    ptMedia,
    ptLeadArtist,
    ptArtist,
    ptConductor,
    ptBand,
    ptComposer,
    ptLyricist,
    ptRecordingLocation,
    ptDuringRecording,
    ptDuringPerformance,
    ptVideoScreenCapture,
    ptColouredFish,
    ptIllustration,
    ptBandLogo,
    ptPublisherStudioLogo
};
constexpr int PictureTypeCount = 21;
extern const char* const PictureTypeNames[PictureTypeCount];

// dpInternal: the picture bytes are in the frame; dpExternal: the frame holds a URL.
enum TAPICDataPosition : uint32_t { dpInternal = 0, dpExternal = 1 };

struct TMIMEListEntry {
    const char* MIMEType;
    const char* Extension;  // with its leading "."
    const char* Description;
};
constexpr int PictureFormatCount = 6;
extern const TMIMEListEntry PictureFormats[PictureFormatCount];
