/*
 * Defines the tag engine's fixed tables and byte-level helpers: encoding names, the known-frames
 * table, version words, byte swaps, syncsafe and big-endian packing, unsynchronisation in both
 * directions, frame-id lookup, conversion between ID3v2.2 ids and four-character ids, and strict
 * integer parsing of text. Lookups by id go through FindKnownFrame, whose hashed index is built
 * once from KnownFrames on first use and keeps the first row for a repeated id. The id conversions
 * walk the same table in order instead. The unsynchronisation helpers replace a whole
 * TMemoryStream's contents in one pass, and both IntOfText overloads share one parser.
 */
#include "id3/ID3v2Types.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/Streams.h"

// Indexed by TTextEncoding value, so the order here must follow that enumeration; the last entry
// names teUnknown.
const char* const TextEncodingNames[5] = {"ISO8859_1", "UTF16_BOM", "UTF16", "UTF8", "Unknown"};

// Columns are the ID3v2.2 id (zeros when there is none), the four-character id, the version bit
// set (7 for all three versions, 6 for 2.3 and 2.4, 3 for 2.2 and 2.3, 4 for 2.4 only), then the
// short and long descriptions. Where an id repeats, the index and both conversions take the
// earliest row, so row order matters; every row without an ID3v2.2 form shares the zero id, for
// instance.
const TKnownFrame KnownFrames[KnownFrameCount] = {
    {{'C', 'R', 'A'}, {'A', 'E', 'N', 'C'}, 7, "Encryption", "Audio encryption"},
    {{'P', 'I', 'C'}, {'A', 'P', 'I', 'C'}, 7, "Picture", "Attached picture"},
    {{'C', 'O', 'M'}, {'C', 'O', 'M', 'M'}, 7, "Comment", "Comments"},
    {{0, 0, 0}, {'C', 'O', 'M', 'R'}, 6, "Commercial", "Commercial frame"},
    {{'C', 'R', 'M'}, {'E', 'N', 'C', 'R'}, 7, "Encryption method", "Encryption method registration"},
    {{'E', 'Q', 'U'}, {'E', 'Q', 'U', 'A'}, 3, "Equalization", "Equalization"},
    {{'E', 'T', 'C'}, {'E', 'T', 'C', 'O'}, 7, "Timing", "Event timing codes"},
    {{'G', 'E', 'O'}, {'G', 'E', 'O', 'B'}, 7, "Object", "General encapsulated object"},
    {{0, 0, 0}, {'G', 'R', 'I', 'D'}, 6, "Group ID", "Group identification registration"},
    {{'I', 'P', 'L'}, {'I', 'P', 'L', 'S'}, 3, "Members", "Involved people list"},
    {{'L', 'N', 'K'}, {'L', 'I', 'N', 'K'}, 7, "Linked Info", "Linked information"},
    {{'M', 'C', 'I'}, {'M', 'C', 'D', 'I'}, 7, "CD ID", "Music CD identifier"},
    {{'M', 'L', 'L'}, {'M', 'L', 'L', 'T'}, 7, "MPEG Location", "MPEG location lookup table"},
    {{0, 0, 0}, {'O', 'W', 'N', 'E'}, 6, "Owner", "Ownership frame"},
    {{0, 0, 0}, {'P', 'R', 'I', 'V'}, 6, "Private", "Private frame"},
    {{'C', 'N', 'T'}, {'P', 'C', 'N', 'T'}, 7, "Play Counter", "Play counter"},
    {{'P', 'O', 'P'}, {'P', 'O', 'P', 'M'}, 7, "Popularity", "Popularimeter"},
    {{0, 0, 0}, {'P', 'O', 'S', 'S'}, 6, "Position Sync", "Position synchronisation frame"},
    {{'B', 'U', 'F'}, {'R', 'B', 'U', 'F'}, 7, "Buffer", "Recommended buffer size"},
    {{'R', 'V', 'A'}, {'R', 'V', 'A', 'D'}, 3, "Volume Adjust", "Relative volume adjustment"},
    {{'R', 'E', 'V'}, {'R', 'V', 'R', 'B'}, 7, "Reverb", "Reverb"},
    {{'S', 'L', 'T'}, {'S', 'Y', 'L', 'T'}, 7, "Sync Lyrics", "Synchronized lyric/text"},
    {{'S', 'T', 'C'}, {'S', 'Y', 'T', 'C'}, 7, "Sync Tempo", "Synchronized tempo codes"},
    {{'T', 'A', 'L'}, {'T', 'A', 'L', 'B'}, 7, "Album", "Album/Movie/Show title"},
    {{'T', 'B', 'P'}, {'T', 'B', 'P', 'M'}, 7, "BPM", "BPM (beats per minute)"},
    {{'T', 'C', 'M'}, {'T', 'C', 'O', 'M'}, 7, "Composer", "Composer"},
    {{'T', 'C', 'O'}, {'T', 'C', 'O', 'N'}, 7, "Genre", "Content type"},
    {{'T', 'C', 'R'}, {'T', 'C', 'O', 'P'}, 7, "Copyright", "Copyright message"},
    {{'T', 'D', 'A'}, {'T', 'D', 'A', 'T'}, 3, "Date", "Date"},
    {{'T', 'D', 'Y'}, {'T', 'D', 'L', 'Y'}, 7, "Playlist delay", "Playlist delay"},
    {{'T', 'E', 'N'}, {'T', 'E', 'N', 'C'}, 7, "Encoded by", "Encoded by"},
    {{'T', 'X', 'T'}, {'T', 'E', 'X', 'T'}, 7, "Lyrics", "Lyricist/Text writer"},
    {{'T', 'F', 'T'}, {'T', 'F', 'L', 'T'}, 7, "Filetype", "File type"},
    {{'T', 'I', 'M'}, {'T', 'I', 'M', 'E'}, 3, "Time", "Time"},
    {{'T', 'T', '1'}, {'T', 'I', 'T', '1'}, 7, "GroupTitle", "Content group description"},
    {{'T', 'T', '2'}, {'T', 'I', 'T', '2'}, 7, "Title", "Title/songname/content description"},
    {{'T', 'T', '3'}, {'T', 'I', 'T', '3'}, 7, "Subtitle", "Subtitle/Description refinement"},
    {{'T', 'K', 'E'}, {'T', 'K', 'E', 'Y'}, 7, "Key", "Initial key"},
    {{'T', 'L', 'A'}, {'T', 'L', 'A', 'N'}, 7, "Language", "Language(s)"},
    {{'T', 'L', 'E'}, {'T', 'L', 'E', 'N'}, 7, "Length", "Length"},
    {{'T', 'M', 'T'}, {'T', 'M', 'E', 'D'}, 7, "Media type", "Media type"},
    {{'T', 'O', 'T'}, {'T', 'O', 'A', 'L'}, 7, "Original Album", "Original album/movie/show title"},
    {{'T', 'O', 'F'}, {'T', 'O', 'F', 'N'}, 7, "Original filename", "Original filename"},
    {{'T', 'O', 'L'}, {'T', 'O', 'L', 'Y'}, 7, "Original lyrics by", "Original lyricist(s)/text writer(s)"},
    {{'T', 'O', 'A'}, {'T', 'O', 'P', 'E'}, 7, "Original artist", "Original artist(s)/performer(s)"},
    {{'T', 'O', 'R'}, {'T', 'O', 'R', 'Y'}, 3, "Original release year", "Original release year"},
    {{0, 0, 0}, {'T', 'O', 'W', 'N'}, 6, "Owner", "File owner/licensee"},
    {{'T', 'P', '1'}, {'T', 'P', 'E', '1'}, 7, "Artist", "Lead performer(s)/Soloist(s)"},
    {{'T', 'P', '2'}, {'T', 'P', 'E', '2'}, 7, "Band", "Band/orchestra/accompaniment"},
    {{'T', 'P', '3'}, {'T', 'P', 'E', '3'}, 7, "Performer", "Conductor/performer refinement"},
    {{'T', 'P', '4'}, {'T', 'P', 'E', '4'}, 7, "Remixed by", "Interpreted, remixed, or otherwise modified by"},
    {{'T', 'P', 'A'}, {'T', 'P', 'O', 'S'}, 7, "Part of", "Part of a set"},
    {{'T', 'P', 'B'}, {'T', 'P', 'U', 'B'}, 7, "Publisher", "Publisher"},
    {{'T', 'R', 'K'}, {'T', 'R', 'C', 'K'}, 7, "Track No", "Track number/Position in set"},
    {{'T', 'R', 'D'}, {'T', 'R', 'D', 'A'}, 3, "Recorded in ", "Recording dates"},
    {{0, 0, 0}, {'T', 'R', 'S', 'N'}, 6, "Radio Station", "Internet radio station name"},
    {{0, 0, 0}, {'T', 'R', 'S', 'O'}, 6, "Radio Station Owner", "Internet radio station owner"},
    {{'T', 'S', 'I'}, {'T', 'S', 'I', 'Z'}, 3, "Size", "Size"},
    {{'T', 'R', 'C'}, {'T', 'S', 'R', 'C'}, 7, "ISRC", "ISRC (international standard recording code)"},
    {{'T', 'S', 'S'}, {'T', 'S', 'S', 'E'}, 7, "Encoder HW/SW", "Software/Hardware and settings used for encoding"},
    {{'T', 'Y', 'E'}, {'T', 'Y', 'E', 'R'}, 3, "Year", "Year"},
    {{'T', 'X', 'X'}, {'T', 'X', 'X', 'X'}, 7, "Custom text", "User defined text information frame"},
    {{'U', 'F', 'I'}, {'U', 'F', 'I', 'D'}, 7, "File ID", "Unique file identifier"},
    {{0, 0, 0}, {'U', 'S', 'E', 'R'}, 6, "Agreement", "Terms of use"},
    {{'U', 'L', 'T'}, {'U', 'S', 'L', 'T'}, 7, "Unsync Lyrics", "Unsychronized lyric/text transcription"},
    {{'W', 'C', 'M'}, {'W', 'C', 'O', 'M'}, 7, "Web commercial", "Commercial information"},
    {{'W', 'C', 'P'}, {'W', 'C', 'O', 'P'}, 7, "Web copyright", "Copyright/Legal information"},
    {{'W', 'A', 'F'}, {'W', 'O', 'A', 'F'}, 7, "File URL", "Official audio file webpage"},
    {{'W', 'A', 'R'}, {'W', 'O', 'A', 'R'}, 7, "Artist webpage", "Official artist/performer webpage"},
    {{'W', 'A', 'S'}, {'W', 'O', 'A', 'S'}, 7, "Source webpage", "Official audio source webpage"},
    {{0, 0, 0}, {'W', 'O', 'R', 'S'}, 6, "Internet radio URL", "Official internet radio station homepage"},
    {{0, 0, 0}, {'W', 'P', 'A', 'Y'}, 6, "Payment", "Payment"},
    {{'W', 'P', 'B'}, {'W', 'P', 'U', 'B'}, 7, "Publishers URL", "Publishers official webpage"},
    {{'W', 'X', 'X'}, {'W', 'X', 'X', 'X'}, 7, "User URL", "User defined URL link frame"},
    {{0, 0, 0}, {'A', 'S', 'P', 'I'}, 4, "Audio seek points", "Audio seek point index"},
    {{0, 0, 0}, {'E', 'Q', 'U', '2'}, 4, "Equalisation", "Equalisation"},
    {{0, 0, 0}, {'R', 'V', 'A', '2'}, 4, "Volume Adjust", "Relative volume adjustment"},
    {{0, 0, 0}, {'S', 'E', 'E', 'K'}, 4, "Seek data", "Seek frame"},
    {{0, 0, 0}, {'S', 'I', 'G', 'N'}, 4, "Signature", "Signature frame"},
    {{0, 0, 0}, {'T', 'D', 'E', 'N'}, 4, "Encoding time", "Encoding time"},
    {{0, 0, 0}, {'T', 'D', 'O', 'R'}, 4, "Orignal release time", "Original release time"},
    {{0, 0, 0}, {'T', 'D', 'R', 'C'}, 4, "Recording time", "Recording time"},
    {{0, 0, 0}, {'T', 'D', 'R', 'L'}, 4, "Release time", "Release time"},
    {{0, 0, 0}, {'T', 'D', 'T', 'G'}, 4, "Tagging time", "Tagging time"},
    {{0, 0, 0}, {'T', 'I', 'P', 'L'}, 4, "Members", "Involved people list"},
    {{0, 0, 0}, {'T', 'M', 'C', 'L'}, 4, "Credits", "Musician credits list"},
    {{0, 0, 0}, {'T', 'M', 'O', 'O'}, 4, "Mood", "Mood"},
    {{0, 0, 0}, {'T', 'P', 'R', 'O'}, 4, "Notice", "Produced notice"},
    {{'T', 'S', 'A'}, {'T', 'S', 'O', 'A'}, 7, "Album sorting", "Album sort order"},
    {{'T', 'S', 'P'}, {'T', 'S', 'O', 'P'}, 7, "Performer sorting", "Performer sort order"},
    {{'T', 'S', 'T'}, {'T', 'S', 'O', 'T'}, 7, "Title sorting", "Title sort order"},
    {{0, 0, 0}, {'T', 'S', 'S', 'T'}, 4, "Subtitle", "Set subtitle"},
    {{'T', 'C', 'P'}, {'T', 'C', 'M', 'P'}, 7, "Composition", "iTunes Compilation Flag"},
    {{'T', 'S', '2'}, {'T', 'S', 'O', '2'}, 7, "Album/Artist sorting", "Itunes Album/Artist sort order"},
    {{'T', 'S', 'C'}, {'T', 'S', 'O', 'C'}, 7, "Composer sorting", "Itunes Composer sort order"},
};


uint16_t VersionWordOf(TValidVersion version) { return VersionWordOf(static_cast<int>(version)); }

// Gives the major version times 256 with revision 0: vvID3v23 gives 0x0300, which MajorOf turns
// back into 3. Any other int gives 0.
uint16_t VersionWordOf(int version) {
    switch (version) {
        case vvID3v22: return 0x0200;
        case vvID3v23: return 0x0300;
        case vvID3v24: return 0x0400;
        default: return 0;
    }
}

// Right-aligns text in a field of width characters. Shorter text is left-filled with pad ("7",
// '0', 3 gives "007"). Longer text keeps only its last width characters ("12345" with width 3
// gives "345"). A width of zero or less gives an empty string.
std::string ZeroPad(const std::string& text, char pad, int width) {
    if (width <= 0) return std::string();
    size_t w = static_cast<size_t>(width);
    if (text.size() >= w) return text.substr(text.size() - w);
    return std::string(w - text.size(), pad) + text;
}

// Exchanges the two bytes, so 0x1234 becomes 0x3412; SwapBytes32 reverses all four bytes the same
// way.
uint16_t SwapWord(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Splits the low 28 bits of v into four 7-bit groups, most significant first, each with its top
// bit clear; for example, 257 gives 00 00 02 01. Bits above bit 27 are dropped, so only values
// below 2^28 survive a round trip through SyncsafeDecode.
std::array<uint8_t, 4> SyncsafeEncode(uint32_t v) {
    return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
            static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// Writes the most significant byte first, the inverse of BigEndian32.
std::array<uint8_t, 4> BigEndianBytes32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Inserts a zero byte after every 0xFF, so FF E0 becomes FF 00 E0 and every 0xFF in the result is
// followed by 00. The output is built in a separate buffer and assigned only at the end, because
// in refers to the stream's own bytes.
void ApplyUnsynchronisation(TMemoryStream& stream) {
    const std::vector<uint8_t>& in = stream.Bytes();
    std::vector<uint8_t> out;
    // The reservation allows for one 0xFF in eight; push_back still grows the buffer when there
    // are more.
    out.reserve(in.size() + in.size() / 8 + 1);
    for (uint8_t b : in) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0x00);
    }
    stream.Assign(out.data(), out.size());
}

// Drops each zero byte that directly follows 0xFF in the input, undoing ApplyUnsynchronisation.
// The test looks at the previous input byte, not the previous kept byte, so FF 00 00 becomes FF
// 00. As above, the result is assigned only after the walk over the stream's own buffer ends.
void RemoveUnsynchronisation(TMemoryStream& stream) {
    const std::vector<uint8_t>& in = stream.Bytes();
    std::vector<uint8_t> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0x00 && i > 0 && in[i - 1] == 0xFF) continue;
        out.push_back(in[i]);
    }
    stream.Assign(out.data(), out.size());
}

namespace {
// Builds a string from all four bytes, zero bytes included, and upper-cases its ASCII letters for
// the enumeration callback.
std::string UpperID4(const TFrameID4& id) { return AsciiUpper(std::string(id.data(), 4)); }
// These are the first letters that the id conversions map by doubling or undoubling, rather than
// through the table.
bool IsXYZ(char c) { return c == 'X' || c == 'Y' || c == 'Z'; }
}  // namespace

// Takes its argument by value and returns the changed copy. Bytes outside a-z, including those of
// 0x80 and above, are left as they are.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

namespace {
// Row index of every id (four-character ids and ID3v2.2 ids apart), the first row
// winning as in a walk through the table. Every frame of a load is described, so the
// look-up is a probe into a small open-addressed table, with no library call.
class KnownFrameIndex {
public:
    // Rows are inserted in table order, and Insert refuses a key it already holds, so the earliest
    // row wins for each id. Every row without an ID3v2.2 form has key 0 in byID22_, so only the
    // first of those rows holds that slot.
    KnownFrameIndex() {
        for (int i = 0; i < KnownFrameCount; ++i) {
            const TKnownFrame& row = KnownFrames[i];
            Insert(byID_, Key(row.ID.data(), 4), i);
            Insert(byID22_, Key(row.ID22.data(), 3), i);
        }
    }
    // A four-byte id goes to the four-character index and any other id to the ID3v2.2 index, which
    // is why FindKnownFrame filters sizes first. Probing runs forward from the hashed slot until
    // it meets the key or a free slot. Ids are compared byte for byte, so lower-case ids are not
    // found.
    const TKnownFrame* Find(std::string_view id) const {
        const Slots& slots = id.size() == 4 ? byID_ : byID22_;
        const uint32_t key = Key(id.data(), id.size());
        for (uint32_t s = SlotOf(key);; s = (s + 1) % kSlots) {
            if (slots[s].Row == 0) return nullptr;
            if (slots[s].Key == key) return &KnownFrames[slots[s].Row - 1];
        }
    }

private:
    // A slot holds an id and its row index plus one (0 when the slot is free); the
    // table is never more than half full, so a probe always meets a free slot.
    static constexpr uint32_t kSlots = 256;
    // The second bound makes row index plus one fit the uint8_t Row while 0 stays reserved for a
    // free slot; the first bound is what keeps the tables half empty.
    static_assert(KnownFrameCount * 2 <= kSlots && KnownFrameCount < 255);
    struct Slot {
        uint32_t Key = 0;
        uint8_t Row = 0;
    };
    using Slots = std::array<Slot, kSlots>;

    // Three or four characters, each in a byte of its own.
    static uint32_t Key(const char* p, size_t n) {
        // Packs the bytes with the first byte highest, so distinct ids of one length always give
        // distinct keys and comparing keys compares ids.
        uint32_t k = 0;
        for (size_t i = 0; i < n; ++i) k = (k << 8) | static_cast<uint8_t>(p[i]);
        return k;
    }
    // Multiplies by a fixed odd 32-bit constant and keeps the top 8 bits of the 32-bit product,
    // which gives a slot from 0 to 255, matching kSlots.
    static uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> 24; }
    static void Insert(Slots& slots, uint32_t key, int row) {
        // Uses linear probing with wrap-around; the loop ends because a free slot always remains.
        for (uint32_t s = SlotOf(key);; s = (s + 1) % kSlots) {
            if (slots[s].Row == 0) {
                slots[s] = Slot{key, static_cast<uint8_t>(row + 1)};
                return;
            }
            if (slots[s].Key == key) return;  // the first row stays
        }
    }

    // Value-initialised, so every slot starts with Row 0, meaning free.
    Slots byID_{}, byID22_{};
};
}  // namespace

// The index is a function-local static, built on the first call only. The size test keeps ids of
// other lengths out of Find, which would otherwise probe the ID3v2.2 index with them.
const TKnownFrame* FindKnownFrame(std::string_view id) {
    // The table's ids are upper case already, so they are compared as they stand.
    static const KnownFrameIndex index;
    if (id.size() != 4 && id.size() != 3) return nullptr;
    return index.Find(id);
}

// Clears all three outputs first, so a false result leaves empty strings and an empty version set.
// The id is matched exactly as given, three or four characters, with no upper-casing.
bool LookupKnownFrame(const std::string& id, std::string& shortDescription, std::string& description,
                      TValidVersions& versions) {
    shortDescription.clear();
    description.clear();
    versions = 0;
    const TKnownFrame* row = FindKnownFrame(id);
    if (!row) return false;
    shortDescription = row->ShortDescription;
    description = row->Description;
    versions = row->Versions;
    return true;
}

// Calls callback once per row in table order with the upper-cased four-character id, marks the
// final row as the last entry and passes user through unchanged. It stops at the first false
// return.
void EnumKnownFrames(const TKnownFramesEnumProc& callback, int32_t user) {
    for (int i = 0; i < KnownFrameCount; ++i) {
        const TKnownFrame& row = KnownFrames[i];
        if (!callback(UpperID4(row.ID), row.ShortDescription, row.Description, row.Versions,
                      i == KnownFrameCount - 1, user))
            return;
    }
}

// Walks the table in order and takes the first row whose ID3v2.2 id matches. An id missing from
// the table but starting with X, Y or Z gets its first letter doubled, so "XAB" becomes "XXAB".
// Any other unknown id gives false and leaves id unchanged.
bool ConvertV22ToV23ID(const TFrameID3& id22, TFrameID4& id) {
    for (const TKnownFrame& row : KnownFrames) {
        if (row.ID22 == id22) {
            id = row.ID;
            return true;
        }
    }
    if (IsXYZ(id22[0])) {
        id = {id22[0], id22[0], id22[1], id22[2]};
        return true;
    }
    return false;
}

// Takes the first row whose four-character id matches; if that row has no ID3v2.2 form, the result
// is false and the X/Y/Z rule is not tried. For an unlisted id whose first two letters are the
// same X, Y or Z, one of them is dropped, so "XXAB" becomes "XAB", while "XYAB" gives false.
bool ConvertV23ToV22ID(const TFrameID4& id, TFrameID3& id22) {
    for (const TKnownFrame& row : KnownFrames) {
        if (row.ID == id) {
            if (row.ID22 == TFrameID3{0, 0, 0}) return false;
            id22 = row.ID22;
            return true;
        }
    }
    if (id[0] == id[1] && IsXYZ(id[0])) {
        id22 = {id[1], id[2], id[3]};
        return true;
    }
    return false;
}

namespace {
// Shared by the UTF-16 and 8-bit overloads: each character is checked and narrowed into buf so
// std::from_chars can read it. The 24-character limit keeps the copy inside buf.
template <typename CharT>
bool ParseInt(std::basic_string_view<CharT> text, int64_t& value, int64_t min, int64_t max) {
    // Only ASCII digits with an optional leading minus; everything must be consumed.
    if (text.empty() || text.size() > 24) return false;
    char buf[32];
    for (size_t i = 0; i < text.size(); ++i) {
        CharT c = text[i];
        if (!((c >= '0' && c <= '9') || (c == '-' && i == 0))) return false;
        buf[i] = static_cast<char>(c);
    }
    int64_t v = 0;
    // A lone "-" passes the character check but from_chars rejects it, and a value too large for
    // int64_t gives result_out_of_range. Both give false, as does a value outside [min, max], such
    // as "300" with max 255.
    auto [ptr, ec] = std::from_chars(buf, buf + text.size(), v);
    if (ec != std::errc() || ptr != buf + text.size()) return false;
    if (v < min || v > max) return false;
    // value is written only on success, so TryIntOfText leaves it unchanged when it returns false.
    value = v;
    return true;
}
}  // namespace

bool TryIntOfText(std::u16string_view text, int64_t& value, int64_t min, int64_t max) {
    return ParseInt(text, value, min, max);
}

int64_t IntOfText(std::u16string_view text, int64_t def, int64_t min, int64_t max) {
    int64_t v;
    return ParseInt(text, v, min, max) ? v : def;
}

// Same rules as the UTF-16 form; each byte is tested as a char, so any byte of a multibyte
// character fails the digit test.
int64_t IntOfText(std::string_view text, int64_t def, int64_t min, int64_t max) {
    int64_t v;
    return ParseInt(text, v, min, max) ? v : def;
}
