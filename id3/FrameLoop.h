// The frame loop of the load: from the first frame header to the end of the tag
// area, each frame settled (id3/FrameQuirks.h), made by the factory and given its
// body.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "id3/BaseFrame.h"
#include "platform/Streams.h"

// The frame loop over the stream (positions as in the file) from the first frame
// at next to the end of the tag area; the frames read are appended to frames.
// tagUnsynchronised: a 2.4 tag whose header flags unsynchronisation.
void ReadFrames(std::vector<std::unique_ptr<TBaseFrame>>& frames, TStream& stream, uint16_t version,
                int64_t next, int64_t tagEnd, bool tagUnsynchronised);

// The id of the frame header at the stream's position, in the 2.3 form (a 2.2 id
// converted); the stream does not move. False for an id the version cannot hold.
bool ReadFrameID(TStream& stream, uint16_t version, TFrameID4& id);
