/*
 * Checks the ID3v2 frame header code in 2.2, 2.3 and 2.4, along with a few base and data frame
 * behaviours. Most tests build header bytes by hand, read them from a memory stream with
 * ReadFrameHeader, or with the lower-level PeekFrameHeader, ReadBareFrameHeader and
 * ReadFlagExtras, and then render them again to compare byte for byte. Invalid input is checked
 * through the exception thrown and through the numbered messages a MessageRecorder captures, which
 * carry the global CurrentFile name when it is set. The last test saves real files and compares
 * what two outside readers see before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "id3/BaseFrame.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
}  // namespace

// A 2.3 size is a plain big-endian 32-bit number. 0,1,0,0 stays 65536, but 0x20,1,0,0 (0x20010000
// big-endian) is taken in reverse byte order as 0x120 = 288.
TEST(FrameHeader, V23SizeByteOrderRepair) {
    struct Case { Bytes size; uint32_t expected; } cases[] = {
        {B({0, 0, 1, 0}), 256},
        {B({0, 1, 0, 0}), 65536},  // little-endian reading 256 is small, but big-endian is below 2^24
        {B({0x20, 1, 0, 0}), 288},  // written in the wrong byte order by another program
    };
    for (const auto& c : cases) {
        // Only the ten header bytes are given: the id, four size bytes and two flag bytes; no body
        // follows.
        TMemoryStream m = Mem(Cat({Str("TIT2"), c.size, B({0, 0})}));
        TUnknownFrame f;
        ASSERT_TRUE(f.ReadFrameHeader(m, 0x0300));
        EXPECT_EQ(f.Header.SizeInHeader, c.expected);
        EXPECT_EQ(f.Header.TotalSize(), c.expected + 10);
        EXPECT_EQ(f.Header.PayloadSize, c.expected);
        EXPECT_EQ(f.GetFrameID(), "TIT2");
    }
}

TEST(FrameHeader, V23ExtrasInOrder) {
    // Status 0xE0 and format 0xE0 set all six 2.3 flags. The size of 20 includes the extras, which
    // come in the order length (4 bytes), method, group, so the payload is 20 - 6 = 14. Reading
    // stops at 10 + 6 = 16, leaving the 0xAA byte.
    TMemoryStream m = Mem(Cat({Str("PRIV"), BE32(20), B({0xE0, 0xE0}), BE32(1000), B({7, 9, 0xAA})}));
    TUnknownFrame f;
    ASSERT_TRUE(f.ReadFrameHeader(m, 0x0300));
    EXPECT_EQ(f.Header.PayloadSize, 14u);
    EXPECT_EQ(f.DataLength, 1000u);
    EXPECT_EQ(f.Header.EncryptionMethod, 7);
    EXPECT_EQ(f.Header.GroupIdentity, 9);
    EXPECT_EQ(f.Flags, FlagBit(ffTagAlterPreservation) | FlagBit(ffFileAlterPreservation) | FlagBit(ffReadOnly) |
                           FlagBit(ffCompression) | FlagBit(ffEncryption) | FlagBit(ffGrouping));
    EXPECT_EQ(m.Position(), 16);
}

TEST(FrameHeader, V24CompressionNeedsDataLengthIndicator) {
    {
        MessageRecorder rec;
        // Format 0x08 is 2.4 compression without the 0x01 data length indicator. This both throws
        // and records the message under code 2.
        TMemoryStream m = Mem(Cat({Str("TIT2"), Syncsafe(20), B({0, 0x08})}));
        TUnknownFrame f;
        try {
            f.ReadFrameHeader(m, 0x0400);
            FAIL() << "no exception";
        } catch (const EMortelLoadException& e) {
            EXPECT_EQ(e.Message(), u"invalid frame header: compression used without data length indicator!");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{
                                  "2: invalid frame header: compression used without data length indicator!"});
    }
    // Format 0x09 adds the indicator, whose 4-byte syncsafe length is taken out of the size: 20 -
    // 4 = 16.
    TMemoryStream m = Mem(Cat({Str("TIT2"), Syncsafe(20), B({0, 0x09}), Syncsafe(300)}));
    TUnknownFrame f;
    ASSERT_TRUE(f.ReadFrameHeader(m, 0x0400));
    EXPECT_EQ(f.Header.PayloadSize, 16u);
    EXPECT_EQ(f.DataLength, 300u);
}

TEST(FrameHeader, ShortExtraGivesFalseWithoutMessage) {
    MessageRecorder rec;
    // Format 0x80 asks for a 4-byte 2.3 length, but only two bytes follow. The read fails quietly
    // instead of throwing.
    TMemoryStream m = Mem(Cat({Str("TIT2"), BE32(20), B({0, 0x80}), B({0, 0})}));
    TUnknownFrame f;
    EXPECT_FALSE(f.ReadFrameHeader(m, 0x0300));
    EXPECT_TRUE(rec.texts.empty());
}

TEST(FrameHeader, UnsupportedVersionAndShortHeader) {
    // CurrentFile is a global that prefixes the messages; it is cleared at the end so later tests
    // do not carry it.
    CurrentFile = u"/x/song.mp3";
    {
        MessageRecorder rec;
        TMemoryStream m = Mem(Cat({Str("TIT2"), BE32(1), B({0, 0})}));
        TUnknownFrame f;
        // An unknown version fails with both messages, while a header cut off after six bytes
        // gives only the second.
        EXPECT_FALSE(f.ReadFrameHeader(m, 0x0500));
        EXPECT_EQ(rec.Utf8(), (std::vector<std::string>{"/x/song.mp3: readframeheader failed 1",
                                                        "/x/song.mp3: readframeheader failed 2"}));
        EXPECT_EQ(f.GetHeaderSize(0x0500), 0u);
        EXPECT_EQ(f.GetHeaderSize(0x0100), 0u);
        TMemoryStream out;
        // For an unknown version nothing at all is written to the stream.
        EXPECT_FALSE(f.WriteFrameHeader(out, 0x0500));
        EXPECT_EQ(out.Size(), 0);
    }
    {
        MessageRecorder rec;
        TMemoryStream m = Mem(Str("TIT2\0\0"));
        TUnknownFrame f;
        EXPECT_FALSE(f.ReadFrameHeader(m, 0x0300));
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"/x/song.mp3: readframeheader failed 2"});
    }
    CurrentFile.clear();
}

TEST(FrameHeader, V22) {
    // A 2.2 header is a three-character id plus a three-byte size, six bytes in all, so the total
    // is 6 + 5 = 11. TT2 is read as TIT2.
    TMemoryStream m = Mem(Cat({Str("TT2"), B({0, 0, 5})}));
    TUnknownFrame f;
    ASSERT_TRUE(f.ReadFrameHeader(m, 0x0200));
    EXPECT_EQ(f.GetFrameID(), "TIT2");
    EXPECT_EQ(f.Header.SizeInHeader, 5u);
    EXPECT_EQ(f.Header.TotalSize(), 11u);
    EXPECT_EQ(f.FrameDescription, "Title/songname/content description");

    MessageRecorder rec;
    // An id with no 2.2 meaning throws, and records the message under code 1.
    TMemoryStream bad = Mem(Cat({Str("QQQ"), B({0, 0, 5})}));
    TUnknownFrame g;
    try {
        g.ReadFrameHeader(bad, 0x0200);
        FAIL() << "no exception";
    } catch (const EMortelLoadException& e) {
        EXPECT_EQ(e.Message(), u"unknown ID3v2.2.x frame id \"QQQ\"");
    }
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"1: unknown ID3v2.2.x frame id: QQQ"});
}

// A stream that holds nothing in memory: every look at it is a read.
class TReadOnlyCopy : public TStream {
public:
    // The bytes are copied into inner_ at construction. After that, only Read and Seek reach them:
    // Write takes nothing and SetSize does nothing.
    explicit TReadOnlyCopy(const Bytes& bytes) { inner_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); }
    int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    void SetSize(int64_t) override {}

private:
    TMemoryStream inner_;
};

// The bare header at a position reads alike from bytes in memory and from a stream
// that must read them; the position stays where it was, and a header cut off by the
// end of the stream, or a version other than 2.2-2.4, gives nothing.
TEST(FrameHeader, APeekAtAHeaderReadsAlikeFromMemoryAndFromAStream) {
    // The layout is two filler bytes, "TPE1" at offset 2, size bytes 1 2 3 4, flags 0x40 0x02,
    // then "TT2" at offset 12, for 15 bytes in all. A 2.3 header at offset 6 would need bytes 6 to
    // 15, one more than exist, and "TT2" at 12 lacks its three size bytes. At offset 6, 2.2 takes
    // 1 2 3 as its id.
    const Bytes bytes = Cat({B({0xAA, 0xBB}), Str("TPE1"), B({1, 2, 3, 4}), B({0x40, 0x02}), Str("TT2")});
    const struct {
        uint16_t version;
        int64_t at;
        bool found;
        int64_t length;
    } cases[] = {
        {0x0300, 2, true, 10}, {0x0400, 2, true, 10},  {0x0200, 2, true, 6},  {0x0200, 6, true, 6},
        {0x0300, 6, false, 0}, {0x0200, 12, false, 0}, {0x0500, 2, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " at " + std::to_string(c.at));
        TMemoryStream memory = Mem(bytes);
        TReadOnlyCopy reading(bytes);
        for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&reading)}) {
            // The position is moved off both 0 and c.at, so the check after the peek proves it was
            // restored and not merely reset.
            stream->SetPosition(1);
            TFrameHeader h;
            ASSERT_EQ(PeekFrameHeader(*stream, c.at, c.version, h), c.found);
            EXPECT_EQ(stream->Position(), 1);
            if (!c.found) continue;
            EXPECT_EQ(h.Length, c.length);
            // The size field is as long as the id. Flag bytes exist only with four-character ids,
            // and a 2.2 id leaves its fourth byte zero.
            const int idLength = c.version == 0x0200 ? 3 : 4;
            const uint8_t* at = bytes.data() + c.at;
            EXPECT_TRUE(std::equal(h.ID.begin(), h.ID.begin() + idLength, at));
            EXPECT_TRUE(std::equal(h.SizeBytes, h.SizeBytes + idLength, at + idLength));
            if (idLength == 4) EXPECT_TRUE(std::equal(h.FlagBytes, h.FlagBytes + 2, at + 8));
            else EXPECT_EQ(h.ID[3], 0);
        }
    }
}

TEST(FrameHeader, HeaderSizes) {
    TUnknownFrame f;
    f.Flags = FlagBit(ffEncryption);
    // Encryption adds a method byte in 2.3 (11 bytes). In 2.4 the result also counts a 4-byte data
    // length (10 + 1 + 4 = 15), yet the query does not set that flag on the frame. In 2.2 there
    // are no flags, so the header is 6 bytes.
    EXPECT_EQ(f.GetHeaderSize(0x0300), 11u);
    EXPECT_EQ(f.GetHeaderSize(0x0400), 15u);
    EXPECT_FALSE(f.HasFlag(ffDataLengthIndicator));
    EXPECT_EQ(f.GetHeaderSize(0x0200), 6u);
    // The minor revision byte does not matter for the base size; an unknown major version gives 0.
    EXPECT_EQ(BaseHeaderSizeOf(0x0401), 10u);
    EXPECT_EQ(BaseHeaderSizeOf(0x0500), 0u);
}

// A size query changes nothing in the frame: its header record stays as it was, the
// header written after the query is the one written without it, and the size given
// is that header's.
TEST(FrameHeader, SizeQueryLeavesTheFrameAsItIs) {
    struct Case {
        const char* name;
        TID3v2FrameFlags flags;
        bool keptAsStored;
    } cases[] = {
        {"no flags", 0, false},
        {"encryption", FlagBit(ffEncryption), false},
        {"compression and grouping", FlagBit(ffCompression) | FlagBit(ffGrouping), false},
        {"compression kept as stored without its length", FlagBit(ffCompression), true},
    };
    const auto headerOf = [](const TFrameHeader& h) {
        return std::make_tuple(std::string(h.ID.data(), 4), h.Flags, h.DataLength, h.SizeInHeader, h.PayloadSize,
                               h.Length, h.ExtrasLength);
    };
    const auto make = [](const Case& c, TUnknownFrame& f) {
        f.SetFrameID("TIT2");
        f.Flags = c.flags;
        f.KeptAsStored = c.keptAsStored;
        f.Header.PayloadSize = 5;
        f.DataLength = 9;
    };
    for (const auto& c : cases)
        for (const uint16_t version : {0x0200, 0x0300, 0x0400}) {
            SCOPED_TRACE(testing::Message() << c.name << ", version " << std::hex << version);
            TUnknownFrame queried, plain;
            make(c, queried);
            make(c, plain);
            const auto before = headerOf(queried.Header);
            uint32_t size = 0;
            // Sizes for every version are asked in turn, and the version under test is asked last,
            // so size ends up holding its answer.
            for (const uint16_t asked : {uint16_t{0x0400}, uint16_t{0x0300}, uint16_t{0x0200}, version}) size = queried.GetHeaderSize(asked);
            EXPECT_EQ(headerOf(queried.Header), before);
            EXPECT_EQ(queried.Flags, c.flags);

            TMemoryStream afterQuery, withoutQuery;
            // A frame that was queried and one that never was must write the same bytes, and the
            // size from the query must match that length.
            ASSERT_TRUE(queried.WriteFrameHeader(afterQuery, version));
            ASSERT_TRUE(plain.WriteFrameHeader(withoutQuery, version));
            EXPECT_EQ(afterQuery.Bytes(), withoutQuery.Bytes());
            EXPECT_EQ(size, afterQuery.Bytes().size());
        }
}

TEST(FrameHeader, WriteRoundTripsEveryVersion) {
    // The 2.3 extras come as length, method, group. In 2.4 they come as group, method, syncsafe
    // length: format 0x4F is grouping, compression, encryption, unsynchronisation and data length
    // together. The size field counts the 9-byte body plus the extras; only the header is written
    // and compared.
    struct Case { uint16_t version; uint8_t status; uint8_t format; Bytes extras; } cases[] = {
        {0x0300, 0xE0, 0xE0, Cat({BE32(77), B({3, 4})})},
        {0x0400, 0x70, 0x4F, Cat({B({4, 3}), Syncsafe(77)})},
        {0x0400, 0x00, 0x02, {}},
    };
    for (const auto& c : cases) {
        Bytes body(9, 0x55);
        Bytes in = Cat({Str("ABCD"),
                        c.version == 0x0300 ? BE32(9 + c.extras.size()) : Syncsafe(9 + c.extras.size()),
                        B({c.status, c.format}), c.extras});
        TMemoryStream m = Mem(in);
        TUnknownFrame f;
        ASSERT_TRUE(f.ReadFrameHeader(m, c.version));
        EXPECT_EQ(f.Header.PayloadSize, 9u);
        TMemoryStream out;
        ASSERT_TRUE(f.WriteFrameHeader(out, c.version));
        EXPECT_EQ(out.Bytes(), in) << std::hex << c.version << " " << int(c.format);
    }
}

// Every combination of the flag bits a version defines, read into the record and
// rendered again: the same bytes, the extras in the version's order. Through the
// frame too, where the flags are complete (2.4 compression and encryption come with
// the data length indicator, which the frame adds).
TEST(FrameHeader, EveryFlagCombinationReadsAndWritesBackByteForByte) {
    // 0x0ABCDE is below 2^28, so a syncsafe field can carry it as well as a plain one.
    const uint32_t kLength = 0x0ABCDE;  // the length the extras carry
    const uint8_t kMethod = 0x4D, kGroup = 0x47;
    const uint32_t kBody = 9;
    struct Bit { uint8_t status, format; TID3v2FrameFlag flag; };
    const std::vector<Bit> bits23 = {{0x80, 0, ffTagAlterPreservation}, {0x40, 0, ffFileAlterPreservation},
                                     {0x20, 0, ffReadOnly},             {0, 0x80, ffCompression},
                                     {0, 0x40, ffEncryption},           {0, 0x20, ffGrouping}};
    const std::vector<Bit> bits24 = {{0x40, 0, ffTagAlterPreservation}, {0x20, 0, ffFileAlterPreservation},
                                     {0x10, 0, ffReadOnly},             {0, 0x40, ffGrouping},
                                     {0, 0x08, ffCompression},          {0, 0x04, ffEncryption},
                                     {0, 0x02, ffUnsynchronisation},    {0, 0x01, ffDataLengthIndicator}};
    for (const int major : {2, 3, 4}) {
        // 2.2 defines no flags, so it gets a single case; 2.3 gets 2^6 = 64 combinations and 2.4
        // gets 2^8 = 256.
        const std::vector<Bit> bits = major == 2 ? std::vector<Bit>{} : major == 3 ? bits23 : bits24;
        const uint16_t version = static_cast<uint16_t>(major << 8);
        for (uint32_t set = 0; set < (1u << bits.size()); ++set) {
            uint8_t status = 0, format = 0;
            TID3v2FrameFlags flags = 0;
            for (size_t i = 0; i < bits.size(); ++i) {
                if (!(set & (1u << i))) continue;
                status |= bits[i].status;
                format |= bits[i].format;
                flags |= FlagBit(bits[i].flag);
            }
            // The extras are put in each version's own order, and the size field counts them.
            Bytes extras;
            if (major == 3) {
                if (format & 0x80) extras = Cat({extras, BE32(kLength)});
                if (format & 0x40) extras.push_back(kMethod);
                if (format & 0x20) extras.push_back(kGroup);
            } else if (major == 4) {
                if (format & 0x40) extras.push_back(kGroup);
                if (format & 0x04) extras.push_back(kMethod);
                if (format & 0x01) extras = Cat({extras, Syncsafe(kLength)});
            }
            const uint32_t size = kBody + static_cast<uint32_t>(extras.size());
            // The 2.2 size goes into the last of its three bytes, which is enough for 9.
            const Bytes in = major == 2 ? Cat({Str("TT2"), B({0, 0, int(size)})})
                                        : Cat({Str("TIT2"), major == 3 ? BE32(size) : Syncsafe(size),
                                               B({status, format}), extras});
            SCOPED_TRACE(testing::Message() << "2." << major << " status " << std::hex << int(status) << " format "
                                            << int(format));

            TMemoryStream m = Mem(in);
            TFrameHeader h;
            ASSERT_TRUE(ReadBareFrameHeader(m, version, h));
            ASSERT_TRUE(ReadFlagExtras(m, version, size, h));
            EXPECT_EQ(h.Flags, flags);
            EXPECT_EQ(h.PayloadSize, kBody);
            // The total is the header with its extras plus the body.
            EXPECT_EQ(h.TotalSize(), static_cast<int64_t>(in.size() + kBody));
            // Each extra lands in its own field (a wrong order would read the group as the method).
            const bool withLength = major == 3 ? (format & 0x80) != 0 : (format & 0x01) != 0;
            EXPECT_EQ(h.HasDataLength, withLength);
            EXPECT_EQ(h.DataLength, withLength ? kLength : 0u);
            EXPECT_EQ(h.EncryptionMethod, HasFlag(flags, ffEncryption) ? kMethod : 0);
            EXPECT_EQ(h.GroupIdentity, HasFlag(flags, ffGrouping) ? kGroup : 0);
            EXPECT_EQ(FrameHeaderSize(h.Flags, major), in.size());
            TFrameHeader again = h;
            EXPECT_EQ(RenderFrameHeader(again, major), in);
            EXPECT_EQ(again.SizeInHeader, size);

            // Some flag sets are ones the frame would complete, such as 2.4 compression or
            // encryption without the data length indicator. For those its written header would
            // differ from the input, so they are checked only at the record level.
            if (WithRequiredFrameFlags(flags, major) != flags) continue;
            TMemoryStream framed = Mem(Cat({in, Bytes(kBody, 0x55)}));
            TUnknownFrame f;
            ASSERT_TRUE(f.ReadFrameHeader(framed, version));
            EXPECT_EQ(f.Header.PayloadSize, kBody);
            TMemoryStream out;
            ASSERT_TRUE(f.WriteFrameHeader(out, version));
            EXPECT_EQ(out.Bytes(), in);
            EXPECT_EQ(f.GetHeaderSize(version), in.size());
        }
    }
    // Bits a version does not define are not carried.
    TMemoryStream m = Mem(Cat({Str("TIT2"), BE32(kBody), B({0x1F, 0x1F})}));
    TFrameHeader h;
    ASSERT_TRUE(ReadBareFrameHeader(m, 0x0300, h));
    ASSERT_TRUE(ReadFlagExtras(m, 0x0300, kBody, h));
    EXPECT_EQ(h.Flags, 0u);
    EXPECT_EQ(RenderFrameHeader(h, 3), Cat({Str("TIT2"), BE32(kBody), B({0, 0})}));
}

TEST(FrameHeader, WriteV22) {
    TUnknownFrame f;
    f.SetFrameID("XXYZ");
    // The three-byte 2.2 size is written big-endian: 0x010203 becomes 1 2 3.
    f.Header.PayloadSize = 0x010203;
    TMemoryStream out;
    ASSERT_TRUE(f.WriteFrameHeader(out, 0x0200));
    EXPECT_EQ(out.Bytes(), Cat({Str("XYZ"), B({1, 2, 3})}));
    for (const char* id : {"PRIV", "ABCD"}) {
        MessageRecorder rec;
        TUnknownFrame g;
        g.SetFrameID(id);
        TMemoryStream o;
        try {
            // Ids with no 2.2 equivalent throw and record the message under code 3.
            g.WriteFrameHeader(o, 0x0200);
            FAIL() << "no exception";
        } catch (const EMortelFrameVersionMismatch& e) {
            EXPECT_EQ(e.Message(), u"there is no equivalent frame id for \"" + U16Path(id) + u"\" in ID3v2.2.x");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{std::string("3: there is no equivalent frame in ID3v2.2.x for ") + id});
    }
}

TEST(BaseFrame, FrameIdAndDescriptions) {
    TUnknownFrame f;
    // A new frame is UKWN and valid in every version.
    EXPECT_EQ(f.GetFrameID(), "UKWN");
    EXPECT_EQ(f.ValidVersions, vvAll);
    // An id shorter than four characters is ignored, and a longer one keeps only its first four.
    f.SetFrameID("TIT");
    EXPECT_EQ(f.GetFrameID(), "UKWN");
    f.SetFrameID("TIT2X");
    EXPECT_EQ(f.GetFrameID(), "TIT2");
    TUnknownFrame a;
    a.SetFrameID("ABCD");
    // An unknown four-character id gets an empty description and stays valid in all versions.
    EXPECT_EQ(a.FrameDescription, "");
    EXPECT_EQ(a.ValidVersions, vvAll);
    TUnknownFrame s;
    s.SetFrameID("ASPI");
    EXPECT_EQ(s.FrameDescription, "Audio seek point index");
    EXPECT_EQ(s.ValidVersions, VVSet(vvID3v24));
}

TEST(BaseFrame, SetFlagsCannotSwitchOnCompression) {
    TUnknownFrame f;
    // SetFlags drops compression but keeps the other bits it is given.
    f.SetFlags(FlagBit(ffCompression));
    EXPECT_EQ(f.Flags, 0u);
    f.SetFlags(FlagBit(ffReadOnly));
    EXPECT_EQ(f.Flags, FlagBit(ffReadOnly));
}

// The body is what the stream holds; the length a header's extras carry (here one
// that claims more) does not change it.
TEST(UnknownFrame, LoadTakesTheWholeBody) {
    TUnknownFrame f;
    f.SetFrameID("ABCD");
    // DataLength stands in for a length taken from the header extras; loading keeps it, but the
    // body and its size come from the ten stored bytes only.
    f.DataLength = 1000;
    LoadFrameBody(f, Bytes(10, 7));
    EXPECT_EQ(f.Data.Bytes(), Bytes(10, 7));
    EXPECT_EQ(f.DataLength, 1000u);
    EXPECT_EQ(f.GetDataSize(0x0400), 10u);
    EXPECT_EQ(SaveFrameBody(f, 0x0400), Bytes(10, 7));
}

TEST(DataFrame, SetAndGetData) {
    TUnknownFrame f;
    TMemoryStream src = Mem(B({1, 2, 3}));
    src.SetPosition(2);
    // The whole source is copied, even though its position is 2. Its position is then left where
    // it was, and the frame is marked as modified.
    f.SetData(&src);
    EXPECT_EQ(src.Position(), 2);
    EXPECT_EQ(f.Data.Bytes(), B({1, 2, 3}));
    EXPECT_TRUE(f.Modified);
    TMemoryStream target = Mem(B({9, 9, 9, 9, 9}));
    // The target's five bytes are replaced by the three, and its position is set back to 0. A null
    // target returns false.
    ASSERT_TRUE(f.GetData(&target));
    EXPECT_EQ(target.Bytes(), B({1, 2, 3}));
    EXPECT_EQ(target.Position(), 0);
    EXPECT_FALSE(f.GetData(nullptr));
    f.Modified = false;
    // A null source empties the data, and it still marks the frame as modified.
    f.SetData(nullptr);
    EXPECT_EQ(f.Data.Size(), 0);
    EXPECT_TRUE(f.Modified);
}

// A 2.4 frame flagged unsynchronised is written unsynchronised again, by a save that
// renders it afresh (a changed title beside it, or its own new text): the flag and
// the bytes agree, and both readers read back the text they read before. In UTF-16
// the text holds 0xFF 0x00 itself: written plainly under the flag, both readers
// would take that zero byte out and read another text.
TEST(FrameFlags, UnsynchronisedFrameIsWrittenUnsynchronised) {
    // Each stored body holds 0xFF followed by an inserted 0. Latin-1 is encoding 0, 'A', 0xFF, 0,
    // 0xE9 and terminator 0. The plain bytes must not appear in the file afterwards.
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "a.mp3";
    const struct {
        const char* name;
        Bytes stored, plain;  // the body as stored, and the bytes it holds unsynchronised
        std::u16string text;
        std::string utf8;
    } cases[] = {
        // Latin-1 "A", 0xFF, 0xE9: a zero byte follows the 0xFF.
        {"Latin-1", B({0, 'A', 0xFF, 0, 0xE9, 0}), B({'A', 0xFF, 0xE9}), u"A\u00ff\u00e9", "A\xC3\xBF\xC3\xA9"},
        // UTF-16 with its byte-order mark, "\u00ffA": 0xFF 0xFE 0xFF 0x00 0x41 0x00.
        {"UTF-16", B({1, 0xFF, 0, 0xFE, 0xFF, 0, 0, 'A', 0, 0, 0}), B({0xFF, 0xFE, 0xFF, 0, 'A'}), u"\u00ffA",
         "\xC3\xBF" "A"},
    };
    for (const auto& c : cases) {
        for (const bool ownEdit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ownEdit ? ", its own text changed" : ", the title changed"));
            // Format byte 0x02 on TPE1 is the 2.4 unsynchronisation flag.
            WriteFile(path, Cat({Tag(4, Cat({Frame(4, "TIT2", Cat({B({0}), Str("T"), B({0})})),
                                             Frame(4, "TPE1", c.stored, 0, 0x02)})),
                                 FakeAudio(300)}));
            const std::string line = "TPE1=" + c.utf8 + "\n";
            const std::string mutagenBefore = OracleLines(path), taglibBefore = TagLibLines(path);
            ASSERT_NE(mutagenBefore.find(line), std::string::npos) << mutagenBefore;
            ASSERT_NE(taglibBefore.find(line), std::string::npos) << taglibBefore;
            {
                TID3v2Class tag(U16Path(path));
                auto& artist = dynamic_cast<TBaseTxxxFrame&>(*tag.FindFrame("TPE1"));
                if (ownEdit) {
                    // Setting another text and then the original marks the frame as changed while
                    // leaving the same text to render.
                    artist.SetText(u"B");
                    artist.SetText(c.text);
                } else {
                    dynamic_cast<TBaseTxxxFrame&>(*tag.FindFrame("TIT2")).SetText(u"Title");
                }
                tag.Save(0x0400);
            }
            const Bytes file = ReadFile(path);
            // The same header with the stored size and flag 0x02, found next to the stored body,
            // means the frame was written in its unsynchronised form.
            const Bytes header = Cat({Str("TPE1"), Syncsafe(static_cast<uint32_t>(c.stored.size())), B({0, 0x02})});
            EXPECT_NE(std::search(file.begin(), file.end(), header.begin(), header.end()), file.end());
            EXPECT_NE(std::search(file.begin(), file.end(), c.stored.begin(), c.stored.end()), file.end());
            EXPECT_EQ(std::search(file.begin(), file.end(), c.plain.begin(), c.plain.end()), file.end());
            const std::string mutagen = OracleLines(path), taglib = TagLibLines(path);
            // The title sorts before the artist: from the artist on, each reader's view is
            // the one it had.
            EXPECT_EQ(mutagen.substr(std::min(mutagen.find("TPE1"), mutagen.size())),
                      mutagenBefore.substr(mutagenBefore.find("TPE1")));
            EXPECT_EQ(taglib.substr(std::min(taglib.find("TPE1"), taglib.size())),
                      taglibBefore.substr(taglibBefore.find("TPE1")));
        }
    }
}
