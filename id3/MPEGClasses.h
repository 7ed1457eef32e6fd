// MPEG audio frame headers and the description of a file's audio: version,
// layer, bitrate, sample rate, channel mode, frame count and duration, with the
// Xing/Info and VBRI variable-bitrate headers of the first frame.
#pragma once
#include <cstdint>

#include "platform/Streams.h"

enum TMPEGVersion : uint32_t { mvMPEG1 = 0, mvMPEG2, mvMPEG25 };
enum TMPEGLayer : uint32_t { mlLayerI = 0, mlLayerII, mlLayerIII };
// The header's two mode bits, 0 to 3 in this order.
enum TMPEGChannelMode : uint32_t { mcmStereo = 0, mcmJointStereo, mcmDualChannel, mcmMono };
enum TMPEGEmphasis : uint32_t { meNone = 0, me50_15ms, meCCIT_J17 };

enum TMPEGInfoFlag : uint8_t { ifProtected = 0, ifPrivate, ifCopyright, ifOriginal };
// Bit set over TMPEGInfoFlag (bits 0 to 3); test with HasFlag/FlagBit of ID3v2Types.h.
using TMPEGInfoFlags = uint32_t;

// What GetMPEGInfo reports about a file's audio. All zero when no frame was found.
struct TMPEGInfoRecord {
    TMPEGVersion MPEGVersion = mvMPEG1;  // of the last valid frame of the scan
    TMPEGLayer Layer = mlLayerI;
    TMPEGInfoFlags InfoFlags = 0;
    int32_t Bitrate = 0;                 // estimated bits per second
    int32_t SampleRate = 0;
    TMPEGChannelMode ChannelMode = mcmStereo;
    uint8_t ModeExtension = 0;
    TMPEGEmphasis Emphasis = meNone;
    int64_t Duration = 0;                // whole seconds
    int64_t FileSize = 0;
    int64_t AudioSize = 0;               // bytes of audio
    uint32_t AverageFrameLength = 0;
    uint32_t FrameCount = 0;
    int64_t FirstFrameOffset = 0;        // stream offset of the first valid frame header
    bool IsVBR = false;
};

// One decoded MPEG audio frame header.
class TMPEGHeader {
public:
    TMPEGHeader() = default;

    uint32_t HeaderWord = 0;  // the four header bytes, most significant first
    int64_t Position = 0;     // stream offset of the first header byte
    int32_t FrameLength = 0;  // bytes; counts two more for the CRC of a protected frame
    bool Valid = false;
    TMPEGVersion MPEGVersion = mvMPEG1;
    TMPEGLayer Layer = mlLayerI;
    TMPEGChannelMode ChannelMode = mcmStereo;
    bool Protected = false;   // a 16-bit CRC follows the header
    int32_t Bitrate = 0;      // bits per second
    uint8_t Padding = 0;
    uint8_t CopyrightBit = 0;
    uint8_t Private = 0;
    uint8_t ModeExtension = 0;
    uint8_t Original = 0;
    TMPEGEmphasis Emphasis = meNone;
    int32_t SampleRate = 0;

    // Reads four bytes and decodes them; false when fewer than four arrive (or no
    // stream) or the word is no valid header. Position is set only on success; the
    // stream stays after the four bytes.
    bool ReadFromStream(TStream* stream);
    // Decodes HeaderWord; the result is also stored in Valid.
    bool Decode();
    // 0 without padding, else 4 for Layer I and 1 for the other layers.
    int32_t GetPaddingSize() const;
    // Whether this frame carries a Xing, Info or VBRI header. The stream position is
    // restored afterwards.
    bool HasVBRHeader(TStream& stream) const;
    // Copies every field of the source; a null source is ignored.
    void CopyHeader(const TMPEGHeader* source);
    void CopyHeader(const TMPEGHeader& source) { CopyHeader(&source); }

    // Samples per frame for this header's version and layer.
    int32_t SamplesPerFrame() const;
    // Offset from the header's first byte where a Xing/Info tag sits (Layer III:
    // behind the side information); 4 for the other layers.
    int64_t XingOffset() const;
};

// Samples per frame: 384 for Layer I, 1152 for Layer II and MPEG-1 Layer III,
// 576 for MPEG-2 and 2.5 Layer III.
int32_t MPEGSamplesPerFrame(TMPEGVersion version, TMPEGLayer layer);

// The scan behind TID3v2Class::GetMPEGInfo over an open stream: starts at `start`,
// looks at no more than maxFrames frame headers and stops 100 bytes before the end.
// With hasV1Tag the last 128 bytes do not count as audio. Fills info (cleared
// first) and audioByteCount; true when at least one valid frame header was found.
// The stream is read in large blocks, not once per header.
bool ScanMPEGStream(TStream& stream, int64_t start, int maxFrames, bool hasV1Tag, TMPEGInfoRecord& info,
                    int64_t& audioByteCount);
