// Vocabulary of the tag engine: versions, encodings, flags, header records,
// byte-level helpers and the known-frames table.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TMemoryStream;

enum TValidVersion : uint8_t { vvID3v22 = 0, vvID3v23 = 1, vvID3v24 = 2 };
// Bit set over TValidVersion: bit 0 version 2.2, bit 1 version 2.3, bit 2 version 2.4.
using TValidVersions = uint8_t;
constexpr TValidVersions VVSet(TValidVersion v) { return static_cast<TValidVersions>(1u << v); }
constexpr TValidVersions vvAll = 7;
constexpr bool VVHas(TValidVersions s, TValidVersion v) { return (s & VVSet(v)) != 0; }

enum TTextEncoding : uint32_t { teISO8859_1 = 0, teUTF16_BOM, teUTF16, teUTF8, teUnknown };
extern const char* const TextEncodingNames[5];

enum TUTF16Type : uint32_t { utf16LittleEndian = 0, utf16BigEndian };

enum TID3v2FrameFlag : uint8_t {
    ffTagAlterPreservation = 0,
    ffFileAlterPreservation,
    ffReadOnly,
    ffCompression,
    ffEncryption,
    ffGrouping,
    ffUnsynchronisation,
    ffDataLengthIndicator
};
using TID3v2FrameFlags = uint32_t;

enum TID3v2HeaderFlag : uint8_t { hfUnsynchronisation = 0, hfExperimental, hfFooter, hfExtendedHeader, hfCompression };
using TID3v2HeaderFlags = uint32_t;

template <typename E>
constexpr uint32_t FlagBit(E e) { return 1u << static_cast<uint32_t>(e); }
template <typename E>
constexpr bool HasFlag(uint32_t set, E e) { return (set & FlagBit(e)) != 0; }

using TFrameID4 = std::array<char, 4>;
using TFrameID3 = std::array<char, 3>;
using TID3v22SizeType = std::array<uint8_t, 3>;

// The first four (three) characters of id, zero-filled.
constexpr TFrameID4 MakeID4(std::string_view id) {
    TFrameID4 r{0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < id.size(); ++i) r[i] = id[i];
    return r;
}
constexpr TFrameID3 MakeID3(std::string_view id) {
    TFrameID3 r{0, 0, 0};
    for (size_t i = 0; i < 3 && i < id.size(); ++i) r[i] = id[i];
    return r;
}

#pragma pack(push, 1)
struct TID3v2HeaderStruct {
    TFrameID3 ID;
    uint8_t MajorVersion;
    uint8_t Revision;
    uint8_t Flags;
    uint8_t Size[4];
};
struct TID3v2ExtendedHeaderStruct {
    uint8_t Size[4];
    uint8_t Flags;
};
struct TID3v22FrameHeaderStruct {
    TFrameID3 ID;
    TID3v22SizeType Size;
};
struct TID3v23FrameHeaderStruct {
    TFrameID4 ID;
    uint8_t Size[4];
    uint8_t Flags[2];
};
union TID3v2FrameHeaderStructs {
    TID3v22FrameHeaderStruct V22;
    TID3v23FrameHeaderStruct V23;
    uint8_t Bytes[12];
};
#pragma pack(pop)
static_assert(sizeof(TID3v2HeaderStruct) == 10);
static_assert(sizeof(TID3v2ExtendedHeaderStruct) == 5);
static_assert(sizeof(TID3v22FrameHeaderStruct) == 6);
static_assert(sizeof(TID3v23FrameHeaderStruct) == 10);
static_assert(sizeof(TID3v2FrameHeaderStructs) == 12);

struct TKnownFrame {
    TFrameID3 ID22;  // three zero bytes where the frame has no ID3v2.2 form
    TFrameID4 ID;
    TValidVersions Versions;
    const char* ShortDescription;
    const char* Description;
};
constexpr int KnownFrameCount = 95;
extern const TKnownFrame KnownFrames[KnownFrameCount];

using TKnownFramesEnumProc = std::function<bool(const std::string& AFrameID, const std::string& AShortDescription,
                                                const std::string& ADescription, TValidVersions AVersions,
                                                bool ALastEntry, int32_t AUser)>;

// The major version of a version word (major * 256 + revision).
constexpr int MajorOf(uint16_t version) { return version >> 8; }
uint16_t VersionWordOf(TValidVersion version);
uint16_t VersionWordOf(int version);  // any value outside the enumeration gives 0
std::string ZeroPad(const std::string& text, char pad, int width);
uint16_t SwapWord(uint16_t value);
uint32_t SwapBytes32(uint32_t value);
// Each byte is taken whole: a set top bit overlaps the next group, as stored.
// Inline: every frame header is read through these.
inline uint32_t SyncsafeDecode(const uint8_t b[4]) {
    return (uint32_t(b[0]) << 21) | (uint32_t(b[1]) << 14) | (uint32_t(b[2]) << 7) | uint32_t(b[3]);
}
std::array<uint8_t, 4> SyncsafeEncode(uint32_t value);
inline uint32_t BigEndian32(const uint8_t b[4]) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
std::array<uint8_t, 4> BigEndianBytes32(uint32_t value);
void RemoveUnsynchronisation(TMemoryStream& stream);
void ApplyUnsynchronisation(TMemoryStream& stream);
bool LookupKnownFrame(const std::string& id, std::string& shortDescription, std::string& description,
                      TValidVersions& versions);
void EnumKnownFrames(const TKnownFramesEnumProc& callback, int32_t user);
// The row LookupKnownFrame would take, or null (no strings are built).
const TKnownFrame* FindKnownFrame(std::string_view id);
bool ConvertV22ToV23ID(const TFrameID3& id22, TFrameID4& id);
bool ConvertV23ToV22ID(const TFrameID4& id, TFrameID3& id22);

// "Integer of a text": the whole text must be a decimal integer with an optional
// leading minus, fully consumed and within [min, max]; anything else gives def.
// No prefix parsing ("12 of 15" is not 12), no '+', no hex, no blanks.
int64_t IntOfText(std::u16string_view text, int64_t def, int64_t min = INT32_MIN, int64_t max = INT32_MAX);
int64_t IntOfText(std::string_view text, int64_t def, int64_t min = INT32_MIN, int64_t max = INT32_MAX);
bool TryIntOfText(std::u16string_view text, int64_t& value, int64_t min = INT32_MIN, int64_t max = INT32_MAX);

// ASCII-only upper-casing (letters a-z), as the engine compares ids.
std::string AsciiUpper(std::string s);
