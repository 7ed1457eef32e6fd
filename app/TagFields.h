// How the tag pages hand values to frames and frames' accounts to the user: text
// lists in one line, edits over frames held as raw bytes, genre rows of unnamed
// genre numbers, and the boxes after Convert.
#pragma once
#include <QString>
#include <cstdint>

#include "id3/Conversion.h"
#include "id3/EncodingFrame.h"

class TBaseFrame;
class TID3v2Class;
class TBaseTxxxFrame;

// Code units 0 to 32 removed at both ends.
QString TrimControls(const QString& s);

// The values of an edited text field: the view shows a text list joined by " / ";
// a 2.4 tag (or a new one, saved as 2.4) takes the line back as a list.
TTextList EditedValues(const QString& text, uint8_t majorVersion);
// The text a grid cell shows for a text frame: every value of a list, joined by " / ".
QString ShownText(TBaseTxxxFrame& frame);
// "(255)": a genre number in parentheses that the table has no name for.
bool IsUnnamedGenreReference(const QString& s);
// What a tag saved in the major version could not keep of the values it held:
// "Not kept in version 2.3: " and the report's lines; empty when it kept them all.
QString NotKeptText(const TConversionReport& report, int major);
// The box after a conversion: "Tags converted", then what the version could not keep.
QString ConvertedText(const TConversionReport& report, int target);
// The box of a conversion that cannot be saved: "Conversion failed.", then the frames
// that keep the tag from the version.
QString ConversionFailedText(const TConversionReport& report, int target);
