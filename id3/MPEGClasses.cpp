#include "id3/MPEGClasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "id3/ID3v2Class.h"
#include "id3/ID3v2Types.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Bitrates in kbit/s by row and the four bitrate bits; index 0 (free format) and
// 15 are invalid. Rows: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I; MPEG-2/2.5
// Layer II and III.
constexpr int32_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// Samples per second by version and the two sample-rate bits; index 3 is invalid.
constexpr int32_t kSampleRates[3][4] = {
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
};

int BitrateRow(TMPEGVersion version, TMPEGLayer layer) {
    if (version == mvMPEG1) return layer == mlLayerI ? 0 : layer == mlLayerII ? 1 : 2;
    return layer == mlLayerI ? 3 : 4;
}

// The VBRI header of the Fraunhofer encoder always sits here, counted from the
// first byte of the frame header, whatever the version and channel mode.
constexpr int64_t kVBRIOffset = 36;

// A read-only view of a stream that fetches large blocks and serves the many small
// reads and seeks of the scan from memory.
class TReadAheadStream final : public TStream {
public:
    explicit TReadAheadStream(TStream& source) : source_(source), size_(std::max<int64_t>(source.Size(), 0)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count && pos_ < size_) {
            if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
                Fill();
                if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) break;  // the source gave less
            }
            const int64_t off = pos_ - bufStart_;
            const int64_t n = std::min(count - done, bufLen_ - off);
            std::memcpy(out + done, buf_.data() + off, static_cast<size_t>(n));
            done += n;
            pos_ += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
        int64_t p = base + offset;
        if (p < 0) p = 0;
        pos_ = p;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override { throw EWriteError(u"Stream write error"); }

private:
    static constexpr int64_t kBlock = 128 * 1024;
    // A block also keeps a little of what lies before the position, so the short
    // steps back of the header probe stay inside it.
    static constexpr int64_t kKeepBehind = 4096;

    void Fill() {
        bufStart_ = std::max<int64_t>(0, pos_ - kKeepBehind);
        bufLen_ = 0;
        if (buf_.empty()) buf_.resize(static_cast<size_t>(kBlock));
        const int64_t want = std::min(kBlock, size_ - bufStart_);
        if (want <= 0 || source_.Seek(bufStart_, SeekOrigin::Begin) != bufStart_) return;
        const int64_t got = source_.Read(buf_.data(), want);
        bufLen_ = std::clamp<int64_t>(got, 0, want);
    }

    TStream& source_;
    const int64_t size_;
    int64_t pos_ = 0;
    std::vector<uint8_t> buf_;
    int64_t bufStart_ = 0;
    int64_t bufLen_ = 0;
};

enum class TVBRKind { None, Xing, VBRI };

bool Read4(TStream& stream, uint8_t (&b)[4]) { return stream.Read(b, 4) == 4; }

bool ReadBE32(TStream& stream, uint32_t& value) {
    uint8_t b[4];
    if (!Read4(stream, b)) return false;
    value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    return true;
}

TVBRKind KindOfTag(const uint8_t (&b)[4]) {
    if (std::memcmp(b, "Xing", 4) == 0 || std::memcmp(b, "Info", 4) == 0) return TVBRKind::Xing;
    if (std::memcmp(b, "VBRI", 4) == 0) return TVBRKind::VBRI;
    return TVBRKind::None;
}

// Looks for a variable-bitrate header in the frame. Layer III: a Xing/Info tag
// behind the side information, or a VBRI tag at its fixed offset. Other layers:
// any of the tags where the stream stands. On a match the stream stands right
// after the tag.
TVBRKind ProbeVBR(const TMPEGHeader& header, TStream& stream) {
    uint8_t tag[4];
    if (header.Layer == mlLayerIII) {
        stream.SetPosition(header.Position + header.XingOffset());
        if (Read4(stream, tag) && KindOfTag(tag) == TVBRKind::Xing) return TVBRKind::Xing;
        stream.SetPosition(header.Position + kVBRIOffset);
        if (Read4(stream, tag) && KindOfTag(tag) == TVBRKind::VBRI) return TVBRKind::VBRI;
        return TVBRKind::None;
    }
    if (!Read4(stream, tag)) return TVBRKind::None;
    return KindOfTag(tag);
}

// Rounds halves to even and clamps into [lo, hi]; infinities and NaN never reach
// the integer conversion.
int64_t RoundClamped(double v, int64_t lo, int64_t hi) {
    if (std::isnan(v)) return lo;
    if (std::isinf(v)) return v > 0 ? hi : lo;
    v = std::nearbyint(v);
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------- TMPEGHeader

int32_t MPEGSamplesPerFrame(TMPEGVersion version, TMPEGLayer layer) {
    switch (layer) {
        case mlLayerI: return 384;
        case mlLayerII: return 1152;
        default: return version == mvMPEG1 ? 1152 : 576;
    }
}

int32_t TMPEGHeader::SamplesPerFrame() const { return MPEGSamplesPerFrame(MPEGVersion, Layer); }

int64_t TMPEGHeader::XingOffset() const {
    if (Layer != mlLayerIII) return 4;
    // Four header bytes plus the side information.
    if (MPEGVersion == mvMPEG1) return ChannelMode == mcmMono ? 21 : 36;
    return ChannelMode == mcmMono ? 13 : 21;
}

bool TMPEGHeader::ReadFromStream(TStream* stream) {
    if (stream == nullptr) return false;
    uint8_t b[4];
    if (stream->Read(b, 4) != 4) return false;
    HeaderWord = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    if (!Decode()) return false;
    Position = stream->Position() - 4;
    return true;
}

bool TMPEGHeader::Decode() {
    Valid = false;
    const uint32_t w = HeaderWord;
    if (w < 0xFFE00000u) return false;

    switch ((w >> 19) & 3) {
        case 0: MPEGVersion = mvMPEG25; break;
        case 2: MPEGVersion = mvMPEG2; break;
        case 3: MPEGVersion = mvMPEG1; break;
        default: return false;
    }
    switch ((w >> 17) & 3) {
        case 1: Layer = mlLayerIII; break;
        case 2: Layer = mlLayerII; break;
        case 3: Layer = mlLayerI; break;
        default: return false;
    }
    Protected = ((w >> 16) & 1) == 0;
    Padding = static_cast<uint8_t>((w >> 9) & 1);
    Private = static_cast<uint8_t>((w >> 8) & 1);
    ChannelMode = static_cast<TMPEGChannelMode>((w >> 6) & 3);
    ModeExtension = static_cast<uint8_t>((w >> 4) & 3);
    CopyrightBit = static_cast<uint8_t>((w >> 3) & 1);
    Original = static_cast<uint8_t>((w >> 2) & 1);
    switch (w & 3) {
        case 0: Emphasis = meNone; break;
        case 1: Emphasis = me50_15ms; break;
        case 3: Emphasis = meCCIT_J17; break;
        default: return false;
    }

    SampleRate = kSampleRates[MPEGVersion][(w >> 10) & 3];
    if (SampleRate == 0) return false;
    Bitrate = kBitrates[BitrateRow(MPEGVersion, Layer)][(w >> 12) & 15] * 1000;
    if (Bitrate <= 0) return false;

    // Layer II allows the lowest bitrates only in mono and the highest only in
    // the other modes.
    if (Layer == mlLayerII) {
        const bool mono = ChannelMode == mcmMono;
        switch (Bitrate) {
            case 32000:
            case 48000:
            case 56000:
            case 80000:
                if (!mono) return false;
                break;
            case 224000:
            case 256000:
            case 320000:
            case 384000:
                if (mono) return false;
                break;
            default: break;
        }
    }

    if (Layer == mlLayerI)
        FrameLength = ((Bitrate * 12) / SampleRate + Padding) * 4;
    else if (Layer == mlLayerII || MPEGVersion == mvMPEG1)
        FrameLength = Bitrate * 144 / SampleRate + Padding;
    else
        FrameLength = Bitrate * 72 / SampleRate + Padding;
    if (Protected) FrameLength += 2;

    Valid = true;
    return true;
}

int32_t TMPEGHeader::GetPaddingSize() const {
    if (Padding == 0) return 0;
    return Layer == mlLayerI ? 4 : 1;
}

bool TMPEGHeader::HasVBRHeader(TStream& stream) const {
    const int64_t saved = stream.Position();
    const bool found = ProbeVBR(*this, stream) != TVBRKind::None;
    stream.SetPosition(saved);
    return found;
}

void TMPEGHeader::CopyHeader(const TMPEGHeader* source) {
    if (source == nullptr || source == this) return;
    *this = *source;
}

// ---------------------------------------------------------------- the scan

bool ScanMPEGStream(TStream& source, int64_t start, int maxFrames, bool hasV1Tag, TMPEGInfoRecord& info,
                    int64_t& audioByteCount) {
    info = TMPEGInfoRecord{};
    audioByteCount = 0;

    TReadAheadStream stream(source);
    const int64_t size = stream.Size();
    stream.SetPosition(std::max<int64_t>(start, 0));

    int64_t audio = 0;
    double sum = 0;
    int count = 0;
    bool found = false;
    int32_t firstBitrate = 0;
    TMPEGHeader header, last, vbr;
    bool haveVBR = false;

    while (stream.Position() < size - 100 && count < maxFrames) {
        const int64_t at = stream.Position();
        if (!header.ReadFromStream(&stream)) {
            // Slide forward by one byte.
            stream.SetPosition(at + 1);
            continue;
        }
        if (!found) {
            found = true;
            audio = size - header.Position;
            firstBitrate = header.Bitrate;
            info.FirstFrameOffset = header.Position;
        } else if (header.Bitrate != firstBitrate) {
            info.IsVBR = true;
        }
        if (header.HasVBRHeader(stream)) {
            vbr.CopyHeader(header);
            haveVBR = true;
        }
        // FrameLength adds two bytes for a CRC that the frame's length already
        // holds: the frame really ends two bytes earlier, and the average is taken
        // over the real lengths.
        const int64_t length = header.FrameLength - (header.Protected ? 2 : 0);
        sum += static_cast<double>(length);
        stream.SetPosition(header.Position + length);
        ++count;
        last.CopyHeader(header);
    }

    if (!found) {
        info = TMPEGInfoRecord{};
        return false;
    }
    if (hasV1Tag) audio -= 128;
    if (audio < 0) audio = 0;

    double average = sum / count;
    int64_t bytesPerSecond = last.Bitrate / 8;
    const int64_t samplesPerFrame = last.SamplesPerFrame();
    int64_t frameCount = RoundClamped(static_cast<double>(audio) / average, 0, std::numeric_limits<uint32_t>::max());
    int64_t duration = -1;  // -1: from the byte count and bytes per second below

    if (haveVBR) {
        // Where the probe looked: behind the side information for Layer III, right
        // after the header bytes for the other layers.
        stream.SetPosition(vbr.Position + 4);
        const TVBRKind kind = ProbeVBR(vbr, stream);
        // A header field of 0 says nothing; the scan's own figure stays.
        if (kind == TVBRKind::Xing) {
            info.IsVBR = true;
            uint32_t flags = 0, value = 0;
            if (ReadBE32(stream, flags)) {
                if ((flags & 1) && ReadBE32(stream, value) && value > 0) frameCount = value;
                if ((flags & 2) && ReadBE32(stream, value) && value > 0) {
                    audio = value;
                    if (frameCount > 0) average = static_cast<double>(audio) / static_cast<double>(frameCount);
                }
            }
        } else if (kind == TVBRKind::VBRI) {
            info.IsVBR = true;
            uint32_t versionAndDelay = 0, bytes = 0, frames = 0;
            if (ReadBE32(stream, versionAndDelay)) {
                stream.Seek(2, SeekOrigin::Current);  // quality
                const bool haveBytes = ReadBE32(stream, bytes) && bytes > 0;
                const bool haveFrames = ReadBE32(stream, frames) && frames > 0;
                if (haveBytes) audio = bytes;
                if (haveFrames) frameCount = frames;
                if (frameCount > 0 && audio > 0)
                    average = static_cast<double>(audio) / static_cast<double>(frameCount);
            }
        }
        if (kind != TVBRKind::None && last.SampleRate > 0) {
            const int64_t seconds = samplesPerFrame * frameCount / last.SampleRate;
            if (seconds > 0) {
                const int64_t perSecond = audio / seconds;
                if (perSecond > 0)
                    bytesPerSecond = perSecond;
                else
                    duration = seconds;  // fewer bytes than seconds: the frame count decides
            }
        }
    }

    double divisor;
    if (last.Layer == mlLayerI)
        divisor = 48;
    else if (last.MPEGVersion == mvMPEG1 || last.Layer == mlLayerII)
        divisor = 144;
    else
        divisor = 72;
    const double estimate = static_cast<double>(last.SampleRate) * average / divisor;

    if (duration < 0) duration = bytesPerSecond > 0 ? audio / bytesPerSecond : 0;

    info.Duration = duration;
    info.MPEGVersion = last.MPEGVersion;
    info.Layer = last.Layer;
    info.SampleRate = last.SampleRate;
    info.ChannelMode = last.ChannelMode;
    info.ModeExtension = last.ModeExtension;
    info.Emphasis = last.Emphasis;
    info.InfoFlags = 0;
    if (last.Protected) info.InfoFlags |= FlagBit(ifProtected);
    if (last.Private) info.InfoFlags |= FlagBit(ifPrivate);
    if (last.CopyrightBit) info.InfoFlags |= FlagBit(ifCopyright);
    if (last.Original) info.InfoFlags |= FlagBit(ifOriginal);
    info.FileSize = size;
    info.AudioSize = audio;
    info.Bitrate = static_cast<int32_t>(RoundClamped(estimate, 0, std::numeric_limits<int32_t>::max()));
    info.AverageFrameLength =
        static_cast<uint32_t>(RoundClamped(average, 0, std::numeric_limits<uint32_t>::max()));
    info.FrameCount = static_cast<uint32_t>(frameCount);
    audioByteCount = audio;
    return true;
}

// ---------------------------------------------------------------- the tag object's part

bool TID3v2Class::ScanMPEGFrames(TMPEGInfoRecord& info, int maxFrames) {
    info = TMPEGInfoRecord{};
    TFileStream file(Utf16ToSys(FileName), fmOpenRead | fmShareDenyWrite);
    const int64_t start = HasV2Tag ? static_cast<int64_t>(TagSize) + 10 : 0;
    int64_t audio = 0;
    const bool found = ScanMPEGStream(file, start, maxFrames, V1TagFound, info, audio);
    AudioByteCount = static_cast<int32_t>(std::clamp<int64_t>(audio, 0, std::numeric_limits<int32_t>::max()));
    return found;
}

bool TID3v2Class::GetMPEGInfo(TMPEGInfoRecord& info, int level) {
    // Level 0 is the quick look, level 1 the longer one; there is no other level.
    return ScanMPEGFrames(info, level >= 1 ? 100 : 25);
}
