/*
 * Holds the display name of each picture type and the table of picture formats, each format giving
 * a MIME type, a file extension and a description.
 */
#include "id3/ID3v2APICTypes.h"

// Indexed by the TAPICPictureType ordinal, so the rows must keep the enum's order: inserting a row
// would shift the name of every later type.
const char* const PictureTypeNames[PictureTypeCount] = {
    "Other",
    "32x32 pixels 'file icon' (PNG only)",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

// Each row pairs a MIME type with the extension written for it, leading dot included.
const TMIMEListEntry PictureFormats[PictureFormatCount] = {
    {"image/jpeg", ".jpg", "JPEG Image"},
    {"image/ms-bmp", ".bmp", "MS Bitmap Image"},
    {"image/gif", ".gif", "GIF Image"},
    {"image/tiff", ".tif", "TIFF Image"},
    {"image/x-bmp", ".xbm", "X-BMP Image"},
    {"image/png", ".png", "PiNG Image"},
};
