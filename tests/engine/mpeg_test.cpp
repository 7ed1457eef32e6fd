/*
 * Tests the MPEG audio frame-header decoder (TMPEGHeader), its Xing/VBRI probe, the stream scan
 * ScanMPEGStream and the TID3v2Class::GetMPEGInfo wrapper. Each fixture starts as a Spec that
 * names a header by meaning. BitrateIndex, RateIndex and Word turn that Spec into the 32-bit
 * header word using the test's own tables, so the expectations never come from the decoder's
 * tables. FrameOf, Repeat and EncoderPadded lay frames end to end, Overwrite plants a Xing or VBRI
 * block inside the first frame, and Scan runs the scan over an in-memory stream. The last test
 * encodes WAV files with lame and compares the result with what the Python mutagen library
 * reports; it is skipped when lame is absent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "id3/ID3v2Class.h"
#include "id3/ID3v2Types.h"
#include "id3/MPEGClasses.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

// ------------------------------------------------------------------ fixture builders

// A frame header described by its meaning; the test's own tables turn it into bits.
struct Spec {
    // The defaults describe an MPEG-1 Layer III frame at 128 kbit/s and 44100 Hz in stereo. The
    // case tables use positional brace initialisation, so this field order is the order of the
    // values in every table row.
    TMPEGVersion version = mvMPEG1;
    TMPEGLayer layer = mlLayerIII;
    // Bit rate in kbit/s and sample rate in Hz. Both must appear in the tables of BitrateIndex and
    // RateIndex for the chosen version and layer, or the test records a failure.
    int kbps = 128;
    int rate = 44100;
    TMPEGChannelMode mode = mcmStereo;
    int padding = 0;
    // true asks for a CRC-protected frame, which Word encodes as a cleared protection bit.
    bool crc = false;
    // This field and the ones after it are raw header bit values that Word ORs in without range
    // checks. Emphasis 2 is the value InvalidWords expects the decoder to reject.
    int priv = 0;
    int copyright = 0;
    int original = 0;
    int modeExt = 0;
    int emphasis = 0;
};

int BitrateIndex(const Spec& s) {
    static const int mpeg1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    };
    static const int mpeg2L1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static const int mpeg2L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int* row = s.version == mvMPEG1 ? mpeg1[s.layer] : s.layer == mlLayerI ? mpeg2L1 : mpeg2L23;
    // The search starts at 1 and stops before 15, so the free-format index 0 and index 15 are
    // never produced; InvalidWords builds those words by hand.
    for (int i = 1; i < 15; ++i)
        if (row[i] == s.kbps) return i;
    // ADD_FAILURE marks the test failed but lets it go on. The returned index 0 makes a
    // free-format word, which InvalidWords shows the decoder rejects, so the bad Spec also shows
    // up as an invalid header.
    ADD_FAILURE() << "no bitrate index for " << s.kbps;
    return 0;
}

// Maps the sample rate to its 2-bit index within the row for the version. The row is chosen by the
// version enumerator, so mvMPEG1, mvMPEG2 and mvMPEG25 must be 0, 1 and 2. Example: 22050 with
// mvMPEG2 gives index 0.
int RateIndex(const Spec& s) {
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    for (int i = 0; i < 3; ++i)
        if (rates[s.version][i] == s.rate) return i;
    ADD_FAILURE() << "no sample-rate index for " << s.rate;
    // After a failed lookup the function returns index 3, a value InvalidWords shows the decoder
    // rejects.
    return 3;
}

uint32_t Word(const Spec& s) {
    // MPEG-1, 2 and 2.5 get the version codes 3, 2 and 0. Code 1 is never produced here, and
    // InvalidWords expects it to be rejected.
    const uint32_t versionBits = s.version == mvMPEG1 ? 3 : s.version == mvMPEG2 ? 2 : 0;
    const uint32_t layerBits = s.layer == mlLayerI ? 3 : s.layer == mlLayerII ? 2 : 1;
    // The protection bit is inverted: 0 means a CRC follows the header. The mode enumerator is
    // written straight into the two mode bits, so its numeric value is the header's mode code.
    // Example: the default Spec gives versionBits 3, layerBits 1, bitrate index 9 and rate index
    // 0.
    return 0xFFE00000u | versionBits << 19 | layerBits << 17 | (s.crc ? 0u : 1u) << 16 |
           uint32_t(BitrateIndex(s)) << 12 | uint32_t(RateIndex(s)) << 10 | uint32_t(s.padding) << 9 |
           uint32_t(s.priv) << 8 | uint32_t(s.mode) << 6 | uint32_t(s.modeExt) << 4 | uint32_t(s.copyright) << 3 |
           uint32_t(s.original) << 2 | uint32_t(s.emphasis);
}

// The bytes a real frame occupies (its CRC included).
int RealLength(const Spec& s) {
    // Integer division truncates the result, as the expected frame lengths do. Example: 144 *
    // 128000 / 44100 = 417.96, which gives 417, or 418 with padding.
    const int br = s.kbps * 1000;
    if (s.layer == mlLayerI) return (12 * br / s.rate + s.padding) * 4;
    // Layer II at every version and Layer III at MPEG-1 use the factor 144. For example, 384
    // kbit/s at 48000 Hz gives 1152 bytes.
    if (s.layer == mlLayerII || s.version == mvMPEG1) return 144 * br / s.rate + s.padding;
    // MPEG-2 and 2.5 Layer III frames hold half the samples, hence 72. For example, 8 kbit/s at
    // 8000 Hz gives 72 bytes and 64 kbit/s at 22050 Hz gives 208.
    return 72 * br / s.rate + s.padding;
}

// One frame: header, then zero bytes up to its length.
Bytes FrameOf(const Spec& s) {
    // The length does not add the 2 CRC bytes. A protected frame therefore keeps the size of an
    // unprotected one while its decoded FrameLength is 2 larger, which
    // ProtectedFramesLandOnEveryHeader relies on.
    Bytes f(static_cast<size_t>(RealLength(s)), 0);
    const uint32_t w = Word(s);
    // The header is written big-endian, the order a stream reader meets it. The rest of the frame
    // stays zero, so a Xing or VBRI tag exists only where Overwrite plants one.
    f[0] = uint8_t(w >> 24);
    f[1] = uint8_t(w >> 16);
    f[2] = uint8_t(w >> 8);
    f[3] = uint8_t(w);
    return f;
}

// Takes the buffer by value and returns the copy with data written from offset at onward. The
// caller's buffer is left unchanged, and data must fit inside b.
Bytes Overwrite(Bytes b, size_t at, const Bytes& data) {
    for (size_t i = 0; i < data.size(); ++i) b.at(at + i) = data[i];
    return b;
}

// Concatenates n identical frames into a constant-bitrate stream of n * RealLength(s) bytes.
Bytes Repeat(const Spec& s, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
        Bytes f = FrameOf(s);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Frames as an encoder lays them out: padded whenever the running byte count
// would fall behind the exact rate (MPEG-1 Layer III).
Bytes EncoderPadded(Spec s, int n) {
    Bytes out;
    // This is the numerator of the exact frame size: 144 * 128 * 1000 = 18432000, which at 44100
    // Hz is 417.96 bytes per frame.
    const int64_t perFrameNum = 144LL * s.kbps * 1000;
    for (int64_t k = 0; k < n; ++k) {
        // before and after are the floored ideal byte positions where frame k starts and ends.
        // They are computed in 64 bits so that k times the numerator cannot overflow.
        const int64_t before = k * perFrameNum / s.rate, after = (k + 1) * perFrameNum / s.rate;
        // Padding is how far the ideal span exceeds the floored frame size. At 128k and 44.1k,
        // frame 0 spans 0 to 417 and gets padding 0, while frame 1 spans 417 to 835 and gets
        // padding 1. Nearly every frame is therefore 418 bytes, and the average tracks 417.96.
        s.padding = int(after - before - perFrameNum / s.rate);
        Bytes f = FrameOf(s);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Builds a Xing/Info block: the 4-byte tag, a big-endian flags word, then the frame count only
// when flag value 1 is set and the byte count only when flag value 2 is set, in that order.
// Example: Xing("Xing", 1, 2000, 0) yields 12 bytes with no byte count.
Bytes Xing(const std::string& tag, uint32_t flags, uint32_t frames, uint32_t bytes) {
    Bytes b = Cat({Str(tag), BE32(flags)});
    if (flags & 1) b = Cat({b, BE32(frames)});
    if (flags & 2) b = Cat({b, BE32(bytes)});
    return b;
}

// Builds a VBRI block: the tag, a fixed run of bytes the tests never vary, then the byte count and
// the frame count as big-endian words, then a fixed tail. Unlike Xing, the byte count comes first.
Bytes Vbri(uint32_t bytes, uint32_t frames) {
    return Cat({Str("VBRI"), B({0, 1, 0x04, 0x40, 0, 75}), BE32(bytes), BE32(frames), B({0, 0, 0, 1, 0, 2, 0, 1})});
}

// Holds what one ScanMPEGStream call leaves behind: its return value, the record it filled and the
// audio byte count it reported through its out parameter.
struct ScanResult {
    bool ok = false;
    TMPEGInfoRecord info;
    // Starts at -1 rather than 0, so a test can see that even a failed scan writes 0 here.
    int64_t audio = -1;
};

// Wraps data in a memory stream and scans from byte start, looking at up to maxFrames frames. v1
// makes the scan take 128 bytes off the audio, as V1TagTakesItsBytesOffTheAudio checks.
ScanResult Scan(const Bytes& data, int64_t start = 0, int maxFrames = 25, bool v1 = false) {
    TMemoryStream ms;
    ms.Assign(data.data(), data.size());
    ScanResult r;
    r.ok = ScanMPEGStream(ms, start, maxFrames, v1, r.info, r.audio);
    return r;
}

// Checks the record expected after a failed scan or a failed GetMPEGInfo, even when its fields
// held other values beforehand. Every count, size, rate and offset must be zero, IsVBR false, and
// each enum at the value listed.
void ExpectAllZero(const TMPEGInfoRecord& i) {
    EXPECT_EQ(i.MPEGVersion, mvMPEG1);
    EXPECT_EQ(i.Layer, mlLayerI);
    EXPECT_EQ(i.InfoFlags, 0u);
    EXPECT_EQ(i.Bitrate, 0);
    EXPECT_EQ(i.SampleRate, 0);
    EXPECT_EQ(i.ChannelMode, mcmStereo);
    EXPECT_EQ(i.ModeExtension, 0);
    EXPECT_EQ(i.Emphasis, meNone);
    EXPECT_EQ(i.Duration, 0);
    EXPECT_EQ(i.FileSize, 0);
    EXPECT_EQ(i.AudioSize, 0);
    EXPECT_EQ(i.AverageFrameLength, 0u);
    EXPECT_EQ(i.FrameCount, 0u);
    EXPECT_EQ(i.FirstFrameOffset, 0);
    EXPECT_FALSE(i.IsVBR);
}

// Decodes a hand-made word without any stream, so Position is left as constructed.
TMPEGHeader Decoded(uint32_t word) {
    TMPEGHeader h;
    h.HeaderWord = word;
    h.Decode();
    return h;
}

// A memory stream that counts how often it is read and positioned.
class CountingStream : public TMemoryStream {
public:
    // The counters let ReadsTheAudioInBlocks put bounds on how many reads and repositionings the
    // scan makes. Both overrides count the call, then delegate unchanged.
    int reads = 0;
    int seeks = 0;
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
};

}  // namespace

// ------------------------------------------------------------------ header decoding

TEST(MPEGHeader, DecodesAKnownHeaderWord) {
    // This is the reference word. The expectations below spell out what it encodes, and its
    // 417-byte frame length matches RealLength for 128 kbit/s at 44100 Hz.
    TMPEGHeader h = Decoded(0xFFFB9064);
    EXPECT_TRUE(h.Valid);
    EXPECT_EQ(h.MPEGVersion, mvMPEG1);
    EXPECT_EQ(h.Layer, mlLayerIII);
    EXPECT_FALSE(h.Protected);
    EXPECT_EQ(h.Bitrate, 128000);
    EXPECT_EQ(h.SampleRate, 44100);
    EXPECT_EQ(h.ChannelMode, mcmJointStereo);
    EXPECT_EQ(h.ModeExtension, 2);
    EXPECT_EQ(h.Original, 1);
    EXPECT_EQ(h.CopyrightBit, 0);
    EXPECT_EQ(h.Private, 0);
    EXPECT_EQ(h.Padding, 0);
    EXPECT_EQ(h.Emphasis, meNone);
    EXPECT_EQ(h.FrameLength, 417);
}

// Sets the flag bits the default Spec leaves clear, to check that each lands in its own field.
// Emphasis 1 and 3 must map to the two named emphasis values.
TEST(MPEGHeader, FieldBitsAndEmphasis) {
    Spec s;
    s.priv = 1;
    s.copyright = 1;
    s.mode = mcmDualChannel;
    s.modeExt = 1;
    s.emphasis = 1;
    TMPEGHeader h = Decoded(Word(s));
    ASSERT_TRUE(h.Valid);
    EXPECT_EQ(h.Private, 1);
    EXPECT_EQ(h.CopyrightBit, 1);
    EXPECT_EQ(h.Original, 0);
    EXPECT_EQ(h.ChannelMode, mcmDualChannel);
    EXPECT_EQ(h.ModeExtension, 1);
    EXPECT_EQ(h.Emphasis, me50_15ms);
    s.emphasis = 3;
    EXPECT_EQ(Decoded(Word(s)).Emphasis, meCCIT_J17);
}

TEST(MPEGHeader, InvalidWords) {
    // Each bad word differs from the known-good word in a single field, so a rejection can be
    // pinned to that field. The final check confirms the base word itself decodes as valid.
    const uint32_t good = 0xFFFB9064;
    const struct {
        const char* what;
        uint32_t word;
    } cases[] = {
        {"sync bits incomplete", 0xFFDB9064},
        {"zero word", 0},
        {"version bits 1", (good & ~(3u << 19)) | (1u << 19)},
        {"layer bits 0", good & ~(3u << 17)},
        {"sample-rate bits 3", good | (3u << 10)},
        {"bitrate bits 0 (free format)", good & ~(15u << 12)},
        {"bitrate bits 15", good | (15u << 12)},
        {"emphasis bits 2", (good & ~3u) | 2u},
    };
    for (const auto& c : cases) {
        TMPEGHeader h;
        // Valid is forced to true first, so the check proves that a failing Decode clears it
        // rather than leaving a stale value.
        h.Valid = true;
        h.HeaderWord = c.word;
        EXPECT_FALSE(h.Decode()) << c.what;
        EXPECT_FALSE(h.Valid) << c.what;
    }
    EXPECT_TRUE(Decoded(good).Valid);
}

// These expected lengths include padding and, for protected frames, the 2 CRC bytes: 417 becomes
// 418, 419 and 420. The other rows cover every version and layer; MPEG-2.5 at 64 kbit/s and 11025
// Hz gives 72 * 64000 / 11025 = 417.
TEST(MPEGHeader, FrameLengthsAndRates) {
    const struct {
        const char* what;
        Spec spec;
        int frameLength;
    } cases[] = {
        {"MPEG-1 L3 128k 44.1k", {mvMPEG1, mlLayerIII, 128, 44100}, 417},
        {"with padding", {mvMPEG1, mlLayerIII, 128, 44100, mcmStereo, 1}, 418},
        {"with CRC", {mvMPEG1, mlLayerIII, 128, 44100, mcmStereo, 0, true}, 419},
        {"with CRC and padding", {mvMPEG1, mlLayerIII, 128, 44100, mcmStereo, 1, true}, 420},
        {"MPEG-1 L3 320k 32k", {mvMPEG1, mlLayerIII, 320, 32000}, 1440},
        {"MPEG-2 L2 64k 24k", {mvMPEG2, mlLayerII, 64, 24000}, 384},
        {"MPEG-2 L3 64k 22.05k", {mvMPEG2, mlLayerIII, 64, 22050}, 208},
        {"MPEG-2.5 L3 8k 8k mono", {mvMPEG25, mlLayerIII, 8, 8000, mcmMono}, 72},
        {"MPEG-2.5 L3 64k 11.025k", {mvMPEG25, mlLayerIII, 64, 11025}, 417},
        {"MPEG-1 L1 32k 44.1k", {mvMPEG1, mlLayerI, 32, 44100}, 32},
        {"MPEG-1 L1 448k 48k padded", {mvMPEG1, mlLayerI, 448, 48000, mcmStereo, 1}, 452},
        {"MPEG-2 L1 256k 16k", {mvMPEG2, mlLayerI, 256, 16000}, 768},
        {"MPEG-1 L2 384k 48k", {mvMPEG1, mlLayerII, 384, 48000}, 1152},
    };
    for (const auto& c : cases) {
        TMPEGHeader h = Decoded(Word(c.spec));
        ASSERT_TRUE(h.Valid) << c.what;
        EXPECT_EQ(h.FrameLength, c.frameLength) << c.what;
        EXPECT_EQ(h.Bitrate, c.spec.kbps * 1000) << c.what;
        EXPECT_EQ(h.SampleRate, c.spec.rate) << c.what;
        EXPECT_EQ(h.MPEGVersion, c.spec.version) << c.what;
        EXPECT_EQ(h.Layer, c.spec.layer) << c.what;
        EXPECT_EQ(h.Protected, c.spec.crc) << c.what;
    }
}

// Layer II permits only some bitrates with some channel modes. Each row pair sets a rejected
// combination against an accepted one at the same version and rate. The final check shows that the
// same 32k stereo word is accepted for Layer III.
TEST(MPEGHeader, LayerIIBitrateAndModeCombinations) {
    const struct {
        TMPEGVersion version;
        int kbps;
        int rate;
        TMPEGChannelMode mode;
        bool valid;
    } cases[] = {
        {mvMPEG1, 32, 44100, mcmStereo, false},     {mvMPEG1, 32, 44100, mcmMono, true},
        {mvMPEG1, 80, 44100, mcmJointStereo, false}, {mvMPEG1, 64, 44100, mcmStereo, true},
        {mvMPEG1, 384, 44100, mcmMono, false},      {mvMPEG1, 384, 44100, mcmStereo, true},
        {mvMPEG1, 224, 48000, mcmMono, false},      {mvMPEG1, 192, 48000, mcmMono, true},
        {mvMPEG2, 48, 24000, mcmStereo, false},     {mvMPEG2, 48, 24000, mcmMono, true},
    };
    for (const auto& c : cases) {
        Spec s{c.version, mlLayerII, c.kbps, c.rate, c.mode};
        EXPECT_EQ(Decoded(Word(s)).Valid, c.valid) << c.kbps << " kbit/s, mode " << c.mode;
    }
    // Layer III has no such rule.
    EXPECT_TRUE(Decoded(Word(Spec{mvMPEG1, mlLayerIII, 32, 44100, mcmStereo})).Valid);
}

TEST(MPEGHeader, PaddingSize) {
    EXPECT_EQ(Decoded(Word(Spec{mvMPEG1, mlLayerI, 32, 44100, mcmStereo, 1})).GetPaddingSize(), 4);
    EXPECT_EQ(Decoded(Word(Spec{mvMPEG1, mlLayerIII, 128, 44100, mcmStereo, 1})).GetPaddingSize(), 1);
    EXPECT_EQ(Decoded(Word(Spec{mvMPEG1, mlLayerII, 128, 44100, mcmStereo, 1})).GetPaddingSize(), 1);
    EXPECT_EQ(Decoded(Word(Spec{mvMPEG1, mlLayerI, 32, 44100, mcmStereo, 0})).GetPaddingSize(), 0);
}

// A null stream and a 3-byte stream both fail, since neither yields a full 4-byte word.
TEST(MPEGHeader, ReadFromStream) {
    TMPEGHeader h;
    EXPECT_FALSE(h.ReadFromStream(nullptr));

    TMemoryStream shortStream;
    shortStream.Assign("\xFF\xFB\x90", 3);
    EXPECT_FALSE(h.ReadFromStream(&shortStream));

    // Five junk bytes come first. Reading from position 5 checks that Position records where the
    // word began and that the stream stops just past it, at 9.
    Bytes data = Cat({B({1, 2, 3, 4, 5}), B({0xFF, 0xFB, 0x90, 0x64}), B({9, 9})});
    TMemoryStream ms;
    ms.Assign(data.data(), data.size());
    ms.SetPosition(5);
    ASSERT_TRUE(h.ReadFromStream(&ms));
    EXPECT_EQ(h.HeaderWord, 0xFFFB9064u);
    EXPECT_EQ(h.Position, 5);
    EXPECT_EQ(ms.Position(), 9);

    // An invalid word is read (the stream moves on) but leaves Position alone.
    ms.SetPosition(0);
    // Reading from 0 consumes the junk word 01 02 03 04. The stream advances to 4, while Position
    // keeps the 5 from the last valid read.
    EXPECT_FALSE(h.ReadFromStream(&ms));
    EXPECT_FALSE(h.Valid);
    EXPECT_EQ(h.HeaderWord, 0x01020304u);
    EXPECT_EQ(h.Position, 5);
    EXPECT_EQ(ms.Position(), 4);
}

TEST(MPEGHeader, CopyHeader) {
    TMPEGHeader src = Decoded(Word(Spec{mvMPEG2, mlLayerIII, 64, 22050, mcmMono, 1, true, 1, 1, 1, 2, 3}));
    src.Position = 1234;
    TMPEGHeader dst;
    dst.CopyHeader(src);
    EXPECT_EQ(dst.HeaderWord, src.HeaderWord);
    EXPECT_EQ(dst.Position, 1234);
    EXPECT_EQ(dst.FrameLength, src.FrameLength);
    EXPECT_TRUE(dst.Valid);
    EXPECT_EQ(dst.MPEGVersion, mvMPEG2);
    EXPECT_EQ(dst.ChannelMode, mcmMono);
    EXPECT_TRUE(dst.Protected);
    EXPECT_EQ(dst.Padding, 1);
    EXPECT_EQ(dst.Private, 1);
    EXPECT_EQ(dst.CopyrightBit, 1);
    EXPECT_EQ(dst.Original, 1);
    EXPECT_EQ(dst.ModeExtension, 2);
    EXPECT_EQ(dst.Emphasis, meCCIT_J17);
    EXPECT_EQ(dst.SampleRate, 22050);
    // A null source leaves the destination as it was; Position shows this.
    dst.CopyHeader(nullptr);
    EXPECT_EQ(dst.Position, 1234);
}

// ------------------------------------------------------------------ variable-bitrate probe

TEST(MPEGHeader, VBRHeaderProbe) {
    // The at column is the byte offset inside the frame where the tag is written. The expected
    // results put Xing/Info at one place chosen by version and channel mode: 36, 21 or 13 in Layer
    // III, and 4 in Layer II. VBRI is found only at 36, and the tag must match case exactly.
    const struct {
        const char* what;
        Spec spec;
        size_t at;
        std::string tag;
        bool found;
    } cases[] = {
        {"MPEG-1 stereo Xing", {mvMPEG1, mlLayerIII, 128, 44100}, 36, "Xing", true},
        {"MPEG-1 stereo Info", {mvMPEG1, mlLayerIII, 128, 44100}, 36, "Info", true},
        {"MPEG-1 mono Xing", {mvMPEG1, mlLayerIII, 128, 44100, mcmMono}, 21, "Xing", true},
        {"MPEG-1 mono Xing at the stereo place", {mvMPEG1, mlLayerIII, 128, 44100, mcmMono}, 36, "Xing", false},
        {"MPEG-2 stereo Xing", {mvMPEG2, mlLayerIII, 64, 22050}, 21, "Xing", true},
        {"MPEG-2.5 mono Xing", {mvMPEG25, mlLayerIII, 32, 11025, mcmMono}, 13, "Xing", true},
        {"MPEG-2.5 mono Xing at the stereo place", {mvMPEG25, mlLayerIII, 32, 11025, mcmMono}, 21, "Xing", false},
        {"MPEG-2 stereo VBRI", {mvMPEG2, mlLayerIII, 64, 22050}, 36, "VBRI", true},
        {"MPEG-2 stereo VBRI at the Xing place", {mvMPEG2, mlLayerIII, 64, 22050}, 21, "VBRI", false},
        {"MPEG-1 mono VBRI", {mvMPEG1, mlLayerIII, 128, 44100, mcmMono}, 36, "VBRI", true},
        {"lower-case tag", {mvMPEG1, mlLayerIII, 128, 44100}, 36, "xing", false},
        {"Layer II right after the header", {mvMPEG1, mlLayerII, 128, 44100}, 4, "Xing", true},
        {"Layer II behind side information", {mvMPEG1, mlLayerII, 128, 44100}, 36, "Xing", false},
    };
    for (const auto& c : cases) {
        // Three leading bytes make the header start at 3, so the probe must work from the header's
        // position rather than from the start of the stream.
        const Bytes data = Cat({B({7, 7, 7}), Overwrite(FrameOf(c.spec), c.at, Str(c.tag))});
        TMemoryStream ms;
        ms.Assign(data.data(), data.size());
        ms.SetPosition(3);
        TMPEGHeader h;
        ASSERT_TRUE(h.ReadFromStream(&ms)) << c.what;
        EXPECT_EQ(h.HasVBRHeader(ms), c.found) << c.what;
        // After the probe, the stream is back just past the header (3 + 4), so a caller can keep
        // reading from there.
        EXPECT_EQ(ms.Position(), 7) << c.what;
    }
}

TEST(MPEGHeader, VBRProbeOnATruncatedFrame) {
    // The header is the last thing in the stream: nothing to find, nothing read beyond.
    Bytes data = B({0xFF, 0xFB, 0x90, 0x64, 'X', 'i'});
    // The six bytes hold only the header and two tag letters. The probe must report nothing and
    // restore the position to 4.
    TMemoryStream ms;
    ms.Assign(data.data(), data.size());
    TMPEGHeader h;
    ASSERT_TRUE(h.ReadFromStream(&ms));
    EXPECT_FALSE(h.HasVBRHeader(ms));
    EXPECT_EQ(ms.Position(), 4);
}

// ------------------------------------------------------------------ the scan: constant bitrate

TEST(MPEGScan, ConstantBitrateStreams) {
    const struct {
        const char* what;
        Spec spec;
        int frames;
        int32_t bitrate;
        uint32_t frameLength;
        int64_t duration;
    } cases[] = {
        // 200 frames of 384 bytes = 76800 bytes at 16000 bytes/s.
        {"MPEG-1 L3 128k 48k", {mvMPEG1, mlLayerIII, 128, 48000, mcmJointStereo}, 200, 128000, 384, 4},
        {"MPEG-1 L2 192k 48k", {mvMPEG1, mlLayerII, 192, 48000}, 200, 192000, 576, 4},
        {"MPEG-1 L1 384k 48k", {mvMPEG1, mlLayerI, 384, 48000}, 200, 384000, 384, 1},
        {"MPEG-2 L3 64k 24k", {mvMPEG2, mlLayerIII, 64, 24000}, 200, 64000, 192, 4},
        {"MPEG-2 L2 64k 24k", {mvMPEG2, mlLayerII, 64, 24000}, 200, 64000, 384, 9},
        {"MPEG-2.5 L3 16k 8k mono", {mvMPEG25, mlLayerIII, 16, 8000, mcmMono}, 200, 16000, 144, 14},
        {"MPEG-2.5 L3 32k 12k", {mvMPEG25, mlLayerIII, 32, 12000}, 300, 32000, 192, 14},
    };
    for (const auto& c : cases) {
        const Bytes audio = Repeat(c.spec, c.frames);
        // Each stream is scanned from 0, then again behind 50 zero bytes with start 50. The shift
        // must change FirstFrameOffset and FileSize and nothing else.
        for (int64_t start : {0, 50}) {
            const Bytes data = Cat({Bytes(size_t(start), 0), audio});
            ScanResult r = Scan(data, start);
            ASSERT_TRUE(r.ok) << c.what;
            const TMPEGInfoRecord& i = r.info;
            EXPECT_EQ(i.MPEGVersion, c.spec.version) << c.what;
            EXPECT_EQ(i.Layer, c.spec.layer) << c.what;
            EXPECT_EQ(i.SampleRate, c.spec.rate) << c.what;
            EXPECT_EQ(i.ChannelMode, c.spec.mode) << c.what;
            EXPECT_EQ(i.Bitrate, c.bitrate) << c.what;
            EXPECT_EQ(i.AverageFrameLength, c.frameLength) << c.what;
            EXPECT_EQ(i.FrameCount, uint32_t(c.frames)) << c.what;
            EXPECT_EQ(i.AudioSize, int64_t(audio.size())) << c.what;
            EXPECT_EQ(r.audio, int64_t(audio.size())) << c.what;
            EXPECT_EQ(i.FileSize, int64_t(data.size())) << c.what;
            EXPECT_EQ(i.FirstFrameOffset, start) << c.what;
            EXPECT_EQ(i.Duration, c.duration) << c.what;
            EXPECT_FALSE(i.IsVBR) << c.what;
        }
    }
}

TEST(MPEGScan, EncoderPaddedStreamAt44100) {
    Spec s{mvMPEG1, mlLayerIII, 128, 44100, mcmJointStereo};
    const Bytes audio = EncoderPadded(s, 431);  // about 11.26 s
    // EncoderPadded frames average 417.96 bytes. The scan may therefore report a bitrate within
    // 128 of 128000, an average frame length rounded to 418 and a frame count within one of 431.
    ScanResult r = Scan(audio, 0, 100);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.info.Bitrate, 128000, 128);
    EXPECT_EQ(r.info.AverageFrameLength, 418u);
    EXPECT_NEAR(double(r.info.FrameCount), 431.0, 1.0);
    // Duration follows from the byte total at the nominal 16000 bytes per second: about 180140 /
    // 16000, truncated to 11.
    EXPECT_EQ(r.info.Duration, int64_t(audio.size()) / 16000);
    EXPECT_EQ(r.info.Duration, 11);
    EXPECT_FALSE(r.info.IsVBR);
}

TEST(MPEGScan, FrameCountRoundsHalvesToEven) {
    // Half a frame of trailing bytes: 60.5 frames count as 60, 61.5 as 62.
    const Spec s{mvMPEG1, mlLayerIII, 128, 48000};
    // The 192 trailing bytes are half of a 384-byte frame. The frame count is bytes / 384 with
    // exact halves rounded to the even neighbour.
    for (const auto& [frames, expected] : {std::pair{60, 60u}, std::pair{61, 62u}}) {
        ScanResult r = Scan(Cat({Repeat(s, frames), Bytes(192, 0)}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.FrameCount, expected) << frames;
    }
}

TEST(MPEGScan, ProtectedFramesLandOnEveryHeader) {
    // A CRC sits inside the frame: a 128k/48k frame is 384 bytes with or without
    // one. Only frame 24 has its original bit set; the 25-frame scan must end there.
    for (int padding : {0, 1}) {
        Spec s{mvMPEG1, mlLayerIII, 128, 48000, mcmStereo, padding, true};
        Bytes audio;
        for (int k = 0; k < 60; ++k) {
            Spec f = s;
            // InfoFlags come from the last scanned frame. ifOriginal therefore appears only if the
            // scan stepped 384 (plus padding) bytes each time and stopped on frame 24, rather than
            // stepping by the 2-byte-longer decoded length.
            f.original = k == 24 ? 1 : 0;
            audio = Cat({audio, FrameOf(f)});
        }
        ScanResult r = Scan(audio, 0, 25);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.InfoFlags, FlagBit(ifProtected) | FlagBit(ifOriginal)) << padding;
        EXPECT_EQ(r.info.AverageFrameLength, uint32_t(384 + padding));
        EXPECT_EQ(r.info.FrameCount, 60u);
        // With padding, every frame is 385 bytes, and the bitrate follows from the average frame
        // length: 385 * 8 * 48000 / 1152 = 128333.
        EXPECT_EQ(r.info.Bitrate, padding ? 128333 : 128000);
        // The decoded length still adds the 2 CRC bytes (386 or 387), yet the counts above show
        // the scan stepping by 384 or 385.
        EXPECT_EQ(Decoded(Word(s)).FrameLength, 386 + padding);
    }
}

TEST(MPEGScan, InfoFlagsAndModeOfTheLastFrame) {
    Spec first{mvMPEG1, mlLayerIII, 128, 48000, mcmStereo};
    Spec later = first;
    later.priv = 1;
    later.copyright = 1;
    later.mode = mcmJointStereo;
    later.modeExt = 3;
    later.emphasis = 1;
    const Bytes audio = Cat({Repeat(first, 10), Repeat(later, 30)});
    ScanResult r = Scan(audio);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.InfoFlags, FlagBit(ifPrivate) | FlagBit(ifCopyright));
    EXPECT_EQ(r.info.ChannelMode, mcmJointStereo);
    EXPECT_EQ(r.info.ModeExtension, 3);
    EXPECT_EQ(r.info.Emphasis, me50_15ms);
    EXPECT_FALSE(r.info.IsVBR);
}

TEST(MPEGScan, BitrateChangeMarksVariableBitrate) {
    // Within the default 25 frames the scan sees 10 frames of 384 bytes and 15 of 576. (3840 +
    // 8640) / 25 = 499.2, which rounds to 499.
    const Bytes audio = Cat({Repeat(Spec{mvMPEG1, mlLayerIII, 128, 48000}, 10), Repeat(Spec{mvMPEG1, mlLayerIII, 192, 48000}, 30)});
    ScanResult r = Scan(audio);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.info.IsVBR);
    // Average over 10 x 384 and 15 x 576 bytes.
    EXPECT_EQ(r.info.AverageFrameLength, 499u);
}

TEST(MPEGScan, GarbageBeforeTheAudioIsSkipped) {
    // The garbage ends in bytes that begin with the 11 sync bits but carry version and layer codes
    // InvalidWords rejects. The scan must skip past them and report the first real frame at the
    // garbage's length.
    const Bytes garbage = Cat({FakeAudio(997), B({0xFF, 0xE0, 0xFF, 0xFF, 0xFF})});
    const Bytes audio = Repeat(Spec{mvMPEG1, mlLayerIII, 128, 48000}, 100);
    ScanResult r = Scan(Cat({garbage, audio}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.FirstFrameOffset, int64_t(garbage.size()));
    EXPECT_EQ(r.info.AudioSize, int64_t(audio.size()));
    EXPECT_EQ(r.info.FrameCount, 100u);
}

TEST(MPEGScan, V1TagTakesItsBytesOffTheAudio) {
    const Bytes audio = Repeat(Spec{mvMPEG1, mlLayerIII, 128, 48000}, 100);
    ScanResult with = Scan(audio, 0, 25, true);
    ScanResult without = Scan(audio, 0, 25, false);
    ASSERT_TRUE(with.ok && without.ok);
    // The v1 flag removes exactly 128 bytes from AudioSize, and the count reported through the out
    // parameter matches the record.
    EXPECT_EQ(without.info.AudioSize - with.info.AudioSize, 128);
    EXPECT_EQ(with.audio, with.info.AudioSize);
}

TEST(MPEGScan, NoFrameGivesFalseAndAZeroRecord) {
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"garbage", FakeAudio(5000)},
        {"sync bytes only", Bytes(3000, 0xFF)},
        {"a valid frame inside the last 100 bytes", Cat({FakeAudio(500), FrameOf(Spec{mvMPEG2, mlLayerIII, 8, 22050})})},
    };
    // The last case ends the data with a whole 26-byte MPEG-2 frame. The expected failure shows a
    // lone frame that close to the end is not accepted.
    for (const auto& c : cases) {
        ScanResult r = Scan(c.data, 0, 25, true);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.audio, 0) << c.what;
        ExpectAllZero(r.info);
    }
    // A start beyond the end finds nothing either.
    ScanResult r = Scan(Repeat(Spec{}, 10), 1 << 20);
    EXPECT_FALSE(r.ok);
}

TEST(MPEGScan, ReadsTheAudioInBlocks) {
    CountingStream cs;
    // The frames follow 20000 bytes of fake audio. The bounds on Read and Seek calls below show
    // the scan reads in large blocks rather than one header at a time.
    const Bytes audio = Cat({FakeAudio(20000), Repeat(Spec{mvMPEG1, mlLayerIII, 320, 32000}, 150)});
    cs.Assign(audio.data(), audio.size());
    TMPEGInfoRecord info;
    int64_t bytes = 0;
    ASSERT_TRUE(ScanMPEGStream(cs, 0, 100, false, info, bytes));
    EXPECT_EQ(info.FirstFrameOffset, 20000);
    // 20000 bytes slid over and 100 frames of 1440 bytes: a handful of block reads.
    EXPECT_LE(cs.reads, 4);
    EXPECT_LE(cs.seeks, 12);
}

// ------------------------------------------------------------------ the scan: Xing and VBRI

TEST(MPEGScan, XingAndInfoHeaders) {
    // The at column holds the Xing offset for each layout. The tagged frame is followed by 60
    // plain frames, all behind 20 zero bytes and scanned from 20.
    const Spec stereo44{mvMPEG1, mlLayerIII, 128, 44100, mcmJointStereo};
    const Spec mono25{mvMPEG25, mlLayerIII, 32, 11025, mcmMono};
    const Spec stereo2{mvMPEG2, mlLayerIII, 64, 22050, mcmStereo};
    const struct {
        const char* what;
        Spec spec;
        size_t at;
        Bytes header;
        uint32_t frameCount;
        int64_t audioSize;  // -1: the scan's own count
        int32_t bitrate;    // -1: not checked
        int64_t duration;
    } cases[] = {
        // 1000 frames of 1152 samples = 26.12 s; 400000 / 26 = 15384 bytes/s.
        {"Xing, frames and bytes", stereo44, 36, Xing("Xing", 3, 1000, 400000), 1000, 400000, 122500, 26},
        {"Info, frames and bytes", stereo44, 36, Xing("Info", 3, 1000, 400000), 1000, 400000, 122500, 26},
        // Frames only: the scan's byte count and average stay.
        {"Xing, frames only", stereo44, 36, Xing("Xing", 1, 2000, 0), 2000, -1, 127706, 52},
        // 576 samples at 11025 Hz: 5000 frames = 261.2 s; 1000000 / 261 = 3831 bytes/s.
        {"MPEG-2.5 mono Xing", mono25, 13, Xing("Xing", 3, 5000, 1000000), 5000, 1000000, 30625, 261},
        {"MPEG-2 stereo Xing", stereo2, 21, Xing("Xing", 3, 3000, 600000), 3000, 600000, 61250, 78},
    };
    for (const auto& c : cases) {
        const Bytes audio = Cat({Overwrite(FrameOf(c.spec), c.at, c.header), Repeat(c.spec, 60)});
        const Bytes data = Cat({Bytes(20, 0), audio});
        ScanResult r = Scan(data, 20);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_TRUE(r.info.IsVBR) << c.what;
        EXPECT_EQ(r.info.FrameCount, c.frameCount) << c.what;
        // -1 means the header carries no byte count, so the expected size is the scan's own: the
        // tagged frame plus 60 frames.
        const int64_t size = c.audioSize < 0 ? int64_t(audio.size()) : c.audioSize;
        EXPECT_EQ(r.info.AudioSize, size) << c.what;
        EXPECT_EQ(r.audio, size) << c.what;
        // The bitrate comes from bytes per frame: 400000 / 1000 = 400, and 400 * 8 * 44100 / 1152
        // = 122500. With frames only, the scan's own 417-byte average gives 127706.
        if (c.bitrate >= 0) {
            EXPECT_EQ(r.info.Bitrate, c.bitrate) << c.what;
        }
        // Duration comes from the header's frame count at 1152 samples per frame: 2000 * 1152 /
        // 44100 = 52.2, truncated to 52.
        EXPECT_EQ(r.info.Duration, c.duration) << c.what;
        EXPECT_EQ(r.info.FirstFrameOffset, 20) << c.what;
    }
}

TEST(MPEGScan, VBRIHeaderSitsAtAFixedPlace) {
    // In a mono MPEG-2 frame the Xing place is 13, but VBRI is still 36 bytes in.
    const struct {
        const char* what;
        Spec spec;
        uint32_t bytes, frames;
        int32_t bitrate;
        int64_t duration;
    } cases[] = {
        // 576 * 4000 / 22050 = 104 s; 500000 / 104 = 4807 bytes/s; 22050 * 125 / 72.
        {"MPEG-2 mono", {mvMPEG2, mlLayerIII, 32, 22050, mcmMono}, 500000, 4000, 38281, 104},
        // 1152 * 2000 / 44100 = 52 s; 900000 / 52 = 17307; 44100 * 450 / 144 = 137812.5.
        {"MPEG-1 stereo", {mvMPEG1, mlLayerIII, 128, 44100}, 900000, 2000, 137812, 52},
        {"MPEG-1 mono", {mvMPEG1, mlLayerIII, 128, 44100, mcmMono}, 900000, 2000, 137812, 52},
    };
    for (const auto& c : cases) {
        const Bytes audio = Cat({Overwrite(FrameOf(c.spec), 36, Vbri(c.bytes, c.frames)), Repeat(c.spec, 40)});
        ScanResult r = Scan(audio);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_TRUE(r.info.IsVBR) << c.what;
        EXPECT_EQ(r.info.FrameCount, c.frames) << c.what;
        EXPECT_EQ(r.info.AudioSize, c.bytes) << c.what;
        // The average frame length is bytes / frames rounded to nearest: 500000 / 4000 = 125 and
        // 900000 / 2000 = 450.
        EXPECT_EQ(r.info.AverageFrameLength, uint32_t(std::nearbyint(double(c.bytes) / c.frames))) << c.what;
        // The bitrate is the average times 8 times the rate, over samples per frame, truncated:
        // 450 * 8 * 44100 / 1152 = 137812.5 gives 137812.
        EXPECT_EQ(r.info.Bitrate, c.bitrate) << c.what;
        EXPECT_EQ(r.info.Duration, c.duration) << c.what;
    }
}

TEST(MPEGScan, LyingVariableBitrateHeaders) {
    const Spec s{mvMPEG1, mlLayerIII, 128, 48000};  // 384-byte frames
    const int n = 60;
    // scanned counts the tagged frame plus 60 more, 61 * 384 = 23424 bytes. It is the count the
    // rows expect whenever a header's byte count is zero or absent.
    const int64_t scanned = int64_t(n + 1) * 384;
    const struct {
        const char* what;
        size_t at;
        Bytes header;
        uint32_t frameCount;
        int64_t audioSize;
        int64_t duration;
        int32_t bitrate;  // -1: not checked
    } cases[] = {
        {"Xing with zero frames and bytes", 36, Xing("Xing", 3, 0, 0), uint32_t(n + 1), scanned, scanned / 16000, 128000},
        {"Xing with zero frames", 36, Xing("Xing", 3, 0, 50000), uint32_t(n + 1), 50000, 1, -1},
        {"Xing with zero bytes", 36, Xing("Xing", 3, 500, 0), 500, scanned, 12, -1},
        // One frame is 24 ms: no whole second, the scan's bytes per second stay.
        {"Xing with one frame", 36, Xing("Xing", 3, 1, 9000), 1, 9000, 0, -1},
        // Fewer bytes than seconds: the frame count decides the duration.
        {"Xing with fewer bytes than seconds", 36, Xing("Xing", 3, 100000, 5), 100000, 5, 2400, 0},
        {"Xing with the largest counts", 36, Xing("Xing", 3, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu, 0xFFFFFFFFLL,
         0xFFFFFFFFLL / (0xFFFFFFFFLL / (1152LL * 0xFFFFFFFFLL / 48000)), 333},
        {"Xing with huge bytes for one frame", 36, Xing("Xing", 3, 1, 0xFFFFFFFFu), 1, 0xFFFFFFFFLL, 0xFFFFFFFFLL / 16000,
         std::numeric_limits<int32_t>::max()},
        {"Xing with unknown flags only", 36, Xing("Xing", 0xFFFFFFFCu, 0, 0), uint32_t(n + 1), scanned,
         scanned / (scanned / 1), 128000},
        {"VBRI with zero frames", 36, Vbri(70000, 0), uint32_t(n + 1), 70000, 1, -1},
        {"VBRI with zero bytes", 36, Vbri(0, 250), 250, scanned, 6, -1},
        {"VBRI with zero everything", 36, Vbri(0, 0), uint32_t(n + 1), scanned, scanned / 16000, 128000},
    };
    // Each row checks a fallback. A zero frame count gives the 61 scanned frames, and a zero byte
    // count gives the scanned bytes. Duration follows the frame count at 1152 samples per 48000
    // Hz, so 500 frames give 12 s and 250 give 6 s. Flags without the count bits leave both
    // scanned values, yet IsVBR stays true because a tag was found.
    for (const auto& c : cases) {
        const Bytes audio = Cat({Overwrite(FrameOf(s), c.at, c.header), Repeat(s, n)});
        ScanResult r = Scan(audio);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_TRUE(r.info.IsVBR) << c.what;
        EXPECT_EQ(r.info.FrameCount, c.frameCount) << c.what;
        EXPECT_EQ(r.info.AudioSize, c.audioSize) << c.what;
        EXPECT_EQ(r.info.Duration, c.duration) << c.what;
        if (c.bitrate >= 0) {
            EXPECT_EQ(r.info.Bitrate, c.bitrate) << c.what;
        }
        // Whatever the counts, the bitrate must never go negative. This includes 0xFFFFFFFF bytes
        // for one frame, where the row expects the bitrate to stop at the int32 maximum.
        EXPECT_GE(r.info.Bitrate, 0) << c.what;
    }
}

TEST(MPEGScan, TruncatedStreamsAndGarbageNeverFail) {
    // Every cut of a stream that begins with a Xing frame and one with a VBRI frame.
    const Spec s{mvMPEG2, mlLayerIII, 32, 22050, mcmMono};
    // Two kinds of first frame are tried: one with a Xing block at 13, the mono MPEG-2 offset, and
    // one with VBRI at 36.
    for (const Bytes& first : {Overwrite(FrameOf(s), 13, Xing("Xing", 3, 100, 20000)),
                               Overwrite(FrameOf(s), 36, Vbri(20000, 100))}) {
        const Bytes full = Cat({FakeAudio(40), first, Repeat(s, 3)});
        // Every prefix length from 0 to the full size is scanned, with the v1 flag alternating, so
        // cuts inside the tag, inside the counts and inside every header are covered. A scan may
        // fail, but a success must not report a negative size or duration.
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            const Bytes part(full.begin(), full.begin() + cut);
            ScanResult r = Scan(part, 0, 25, cut % 2 == 0);
            if (r.ok) {
                EXPECT_GE(r.info.AudioSize, 0);
                EXPECT_GE(r.info.Duration, 0);
            }
        }
    }
    // Garbage full of sync words and header-like bytes.
    uint32_t x = 7;
    for (int round = 0; round < 200; ++round) {
        Bytes data(2000 + size_t(round) * 7);
        for (auto& b : data) {
            // A linear congruential generator with a fixed seed, so every run sees the same bytes.
            // An r divisible by 5 yields 0xFF, and one divisible by 7 yields a byte with its top
            // three bits set, which makes sync-like pairs common.
            x = x * 1103515245u + 12345u;
            const uint32_t r = x >> 16;
            b = (r % 5 == 0) ? 0xFF : (r % 7 == 0) ? uint8_t(0xE0 | (r >> 8)) : uint8_t(r >> 3);
        }
        // Now and then a tag where a Xing or VBRI header would be looked for.
        if (round % 3 == 0) data = Overwrite(data, 36 + size_t(round % 40), Xing("Xing", x, x * 3, x * 5));
        if (round % 3 == 1) data = Overwrite(data, 36 + size_t(round % 40), Vbri(x, x >> 4));
        // The start, frame limit and v1 flag vary with the round, so successive rounds cover
        // different combinations.
        ScanResult r = Scan(data, round % 50, round % 2 ? 100 : 25, round % 4 == 0);
        if (r.ok) {
            EXPECT_GE(r.info.AudioSize, 0);
            EXPECT_GE(r.info.Duration, 0);
            EXPECT_GE(r.info.Bitrate, 0);
        }
    }
}

// ------------------------------------------------------------------ through the tag object

TEST(MPEGInfo, FileWithTagsAndLevels) {
    EnsureEngine();
    TempDir dir;
    const Spec s{mvMPEG1, mlLayerIII, 128, 48000, mcmJointStereo};
    // Frames 0-29 at 128k, then 192k: only the longer look sees the change.
    const Bytes audio = Cat({Repeat(s, 30), Repeat(Spec{mvMPEG1, mlLayerIII, 192, 48000, mcmJointStereo}, 100)});
    const Bytes tag = Tag(3, Frame(3, "TIT2", Cat({B({0}), Str("Song")})), 100);
    const Bytes v1 = V1Block("Song", "Artist", "Album", "2001", "", 1, 12);
    const auto path = dir / "song.mp3";
    WriteFile(path, Cat({tag, audio, v1}));

    TID3v2Class id3(U16Path(path));
    ASSERT_TRUE(id3.HasV2Tag);
    ASSERT_TRUE(id3.V1TagFound);
    TMPEGInfoRecord info;
    // The bitrate is preset so the checks prove GetMPEGInfo overwrites the record.
    info.Bitrate = 99;
    // Level 0 looks at too few frames to pass the 30 constant ones, so it reports a constant
    // 128000.
    ASSERT_TRUE(id3.GetMPEGInfo(info, 0));
    // The audio starts right after the ID3v2 tag, and AudioSize leaves out the ID3v1 block at the
    // end, while FileSize covers all three parts.
    EXPECT_EQ(info.FirstFrameOffset, int64_t(tag.size()));
    EXPECT_EQ(info.FileSize, int64_t(tag.size() + audio.size() + v1.size()));
    EXPECT_EQ(info.AudioSize, int64_t(audio.size()));
    // The object's AudioByteCount mirrors AudioSize as a 32-bit value.
    EXPECT_EQ(id3.AudioByteCount, int32_t(audio.size()));
    EXPECT_FALSE(info.IsVBR);
    EXPECT_EQ(info.Bitrate, 128000);
    EXPECT_EQ(info.SampleRate, 48000);
    EXPECT_EQ(info.ChannelMode, mcmJointStereo);

    // Level 1 scans further, reaches the 192k frames and reports VBR, with the same audio size.
    ASSERT_TRUE(id3.GetMPEGInfo(info, 1));
    EXPECT_TRUE(info.IsVBR);
    EXPECT_EQ(info.AudioSize, int64_t(audio.size()));
}

TEST(MPEGInfo, FileWithoutAudio) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "empty.mp3";
    // The file holds only an ID3v2 tag and an ID3v1 block, so there are no frames to find.
    WriteFile(path, Cat({Tag(4, Frame(4, "TIT2", Cat({B({3}), Str("x")})), 500), V1Block("a", "b", "c", "", "", 0, 1)}));
    TID3v2Class id3(U16Path(path));
    TMPEGInfoRecord info;
    // Stale values are planted so the failure is seen to reset both the record and AudioByteCount
    // to zero.
    info.FrameCount = 5;
    id3.AudioByteCount = 77;
    EXPECT_FALSE(id3.GetMPEGInfo(info, 1));
    ExpectAllZero(info);
    EXPECT_EQ(id3.AudioByteCount, 0);
}

TEST(MPEGInfo, FileThatCannotBeOpenedRaises) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "gone.mp3";
    WriteFile(path, Repeat(Spec{}, 20));
    TID3v2Class id3(U16Path(path));
    // The object is built while the file exists and the file is deleted before the call. The open
    // failure must then surface as an EFOpenError exception rather than a false return.
    std::filesystem::remove(path);
    TMPEGInfoRecord info;
    EXPECT_THROW(id3.GetMPEGInfo(info, 0), EFOpenError);
}

// ------------------------------------------------------------------ a real encoded file

namespace {

// 16-bit PCM WAV: a tone that sweeps and swells, so a variable-bitrate encoder has
// something to vary.
void WriteWav(const std::filesystem::path& path, int rate, int channels, double seconds) {
    // The count of sample frames per channel, with seconds * rate truncated.
    const uint32_t frames = uint32_t(rate * seconds);
    Bytes pcm;
    pcm.reserve(size_t(frames) * size_t(channels) * 2);
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The phase advances by the instantaneous frequency, which sweeps linearly from 220 Hz to
        // 1100 Hz over the whole length.
        phase += 2 * std::numbers::pi * (220.0 + 880.0 * t / seconds) / rate;
        // The amplitude swells between 0.2 and 0.8, and the 7.3-times overtone in the next line
        // adds spectral content that changes over time.
        const double amp = 0.2 + 0.6 * std::fabs(std::sin(t * 1.3));
        const double v = amp * std::sin(phase) + 0.15 * std::sin(phase * 7.3 + t);
        for (int c = 0; c < channels; ++c) {
            // The second channel is scaled to 0.8 so the two channels differ. Values are clamped
            // to [-1, 1] and scaled by 32000, which stays inside int16 range, then written
            // little-endian.
            const auto sample = int16_t(std::lround(std::clamp(v * (c ? 0.8 : 1.0), -1.0, 1.0) * 32000));
            pcm.push_back(uint8_t(uint16_t(sample) & 0xFF));
            pcm.push_back(uint8_t(uint16_t(sample) >> 8));
        }
    }
    auto le32 = [](uint32_t v) { return B({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); };
    auto le16 = [](uint32_t v) { return B({int(v & 0xFF), int(v >> 8 & 0xFF)}); };
    const uint32_t dataSize = uint32_t(pcm.size());
    // Writes a 44-byte WAV header before the samples. The RIFF size is 36 plus the data size,
    // followed by a 16-byte fmt chunk with format 1 (PCM), the channel count, the rate, a byte
    // rate of rate * channels * 2, a block align of channels * 2 and 16 bits per sample.
    WriteFile(path, Cat({Str("RIFF"), le32(36 + dataSize), Str("WAVE"), Str("fmt "), le32(16), le16(1),
                         le16(uint32_t(channels)), le32(uint32_t(rate)), le32(uint32_t(rate * channels * 2)),
                         le16(uint32_t(channels * 2)), le16(16), Str("data"), le32(dataSize), pcm}));
}

// Runs command through the shell with popen and returns everything it writes to standard output.
// status receives the pclose result, or -1 if the pipe could not be opened. Callers append 2>&1 so
// error text ends up in the returned string.
std::string RunCapture(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
    return out;
}

// Wraps the path in single quotes so spaces survive the shell command line.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(MPEGInfo, AgreesWithMutagenOnFilesMadeByLame) {
    // The encoder is looked up only at this fixed path; if it cannot be executed, the whole test
    // is skipped.
    const char* lame = "/usr/bin/lame";
    if (::access(lame, X_OK) != 0)
        GTEST_SKIP() << "lame is not installed (" << lame << "); the check against an encoded file is skipped";
    EnsureEngine();
    TempDir dir;
    const struct {
        const char* what;
        int rate;
        int channels;
        std::string options;
        bool vbr;
    } cases[] = {
        {"MPEG-1 CBR with Info header", 44100, 2, "-b 128", false},
        {"MPEG-1 CBR without header", 44100, 2, "-b 128 -t", false},
        {"MPEG-1 VBR with Xing header", 44100, 2, "-V 4", true},
        {"MPEG-1 mono CBR at 48k", 48000, 1, "-b 96 -m m", false},
        {"MPEG-2 mono CBR", 22050, 1, "-b 32 -m m", false},
        {"MPEG-2 VBR", 24000, 2, "-V 6", true},
        {"MPEG-2.5 CBR", 8000, 1, "-b 16 -m m", false},
    };
    // index gives each case its own input and output file names inside the temporary directory.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto wav = dir / ("in" + std::to_string(index) + ".wav");
        const auto mp3 = dir / ("out" + std::to_string(index) + ".mp3");
        ++index;
        WriteWav(wav, c.rate, c.channels, 7.5);
        int status = 0;
        // lame is asked to add an ID3v2 tag, so the scan must find the audio behind it; HasV2Tag
        // below confirms the tag is there.
        RunCapture(std::string(lame) + " --quiet " + c.options + " --add-id3v2 --tt Sine " + Quoted(wav) + " " +
                       Quoted(mp3) + " 2>&1",
                   status);
        ASSERT_EQ(status, 0);

        // The script prints the bitrate, sample rate, mode and exact length as mutagen sees them.
        // repr keeps the float's full precision for the istringstream parse below.
        const std::string script =
            "import sys, mutagen.mp3\n"
            "i = mutagen.mp3.MP3(sys.argv[1]).info\n"
            "print(i.bitrate, i.sample_rate, i.mode, repr(i.length))\n";
        const std::string out =
            RunCapture("/usr/bin/python3 -c \"" + script + "\" " + Quoted(mp3) + " 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream in(out);
        long bitrate = 0, sampleRate = 0, mode = -1;
        double length = 0;
        ASSERT_TRUE(in >> bitrate >> sampleRate >> mode >> length) << out;

        TID3v2Class id3(U16Path(mp3));
        ASSERT_TRUE(id3.HasV2Tag);
        TMPEGInfoRecord info;
        ASSERT_TRUE(id3.GetMPEGInfo(info, 1));
        EXPECT_EQ(info.SampleRate, sampleRate);
        // The channel mode enum is compared as a number. Its value is the header mode code, as
        // Word writes it, and mutagen prints a mode number for the same file.
        EXPECT_EQ(long(info.ChannelMode), mode);
        EXPECT_EQ(info.Layer, mlLayerIII);
        // The expected version follows from the input rate: 32 kHz and above is MPEG-1, 16 kHz and
        // above MPEG-2, and lower rates MPEG-2.5.
        EXPECT_EQ(info.MPEGVersion, c.rate >= 32000 ? mvMPEG1 : c.rate >= 16000 ? mvMPEG2 : mvMPEG25);
        // CBR files must match mutagen's bitrate within 1%. VBR files may be off by up to 3%,
        // since the bitrate is derived from the header counts.
        EXPECT_NEAR(double(info.Bitrate), double(bitrate), double(bitrate) * (c.vbr ? 0.03 : 0.01));
        // Whole seconds against the exact length, which leaves out the encoder delay.
        EXPECT_NEAR(double(info.Duration), length, 1.1);
        EXPECT_EQ(double(info.Duration), std::floor(double(info.Duration)));
        // FrameCount times samples per frame, divided by the rate, must come within a quarter
        // second of mutagen's length.
        EXPECT_NEAR(double(info.FrameCount) * MPEGSamplesPerFrame(info.MPEGVersion, info.Layer) / info.SampleRate,
                    length, 0.25);
        // Only VBR files must report IsVBR. A CBR file with an Info header may set it too, as
        // XingAndInfoHeaders shows.
        if (c.vbr) {
            EXPECT_TRUE(info.IsVBR);
        }
    }
}
