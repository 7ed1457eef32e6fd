// Loading a file into the tag object, the frame list and the frame factory.
#include <gtest/gtest.h>

#include <cstdio>

#include "id3/FrameLoop.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

// Builds a text body with encoding byte 0, the characters and one terminating zero; "One" becomes
// the five bytes 00 'O' 'n' 'e' 00.
Bytes Latin1Body(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// The unsynchronisation scheme: a zero byte after every FF that is followed by a
// byte of E0 or more or by a zero byte.
Bytes Unsynchronised(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        // A trailing FF gets no zero because nothing follows it; FF FE becomes FF 00 FE, while FF
        // 41 stays as it is.
        if (in[i] == 0xFF && i + 1 < in.size() && (in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

// Each test gets its own TempDir and calls EnsureEngine before it runs; the static helpers read
// the frame list of a loaded TID3v2Class.
class TagObjectTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }

    // Writes the bytes under the given name in the temp dir and points the global CurrentFile at
    // it; a later Put with the same name replaces the file, and CurrentFile always names the last
    // one written.
    std::u16string Put(const Bytes& content, const std::string& name = "song.mp3") {
        auto p = dir / name;
        WriteFile(p, content);
        CurrentFile = U16Path(p);
        return CurrentFile;
    }

    static std::vector<std::string> Ids(const TID3v2Class& tag) {
        std::vector<std::string> r;
        for (const auto& f : tag.Frames) r.push_back(f->GetFrameID());
        return r;
    }

    static std::u16string TextOf(const TID3v2Class& tag, const std::string& id) {
        auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id));
        return f ? f->GetText() : u"<none>";
    }

    TempDir dir;
};

TEST_F(TagObjectTest, FileWithOnlyAnId3v1Block) {
    // The ID3v1 block follows the audio, at the file's end; with no v2 header the tag reports
    // version 0 and size 0, yet the v1 block still shows up as frame 0 of the list.
    auto path = Put(Cat({FakeAudio(300), V1Block("Title", "Artist", "", "1999", "", 3, 17)}));
    TID3v2Class tag(path);
    EXPECT_FALSE(tag.HasV2Tag);
    EXPECT_EQ(tag.Version, 0);
    EXPECT_EQ(tag.TagSize, 0u);
    EXPECT_TRUE(tag.V1TagFound);
    ASSERT_EQ(tag.GetFrameCount(), 1);
    auto* v1 = dynamic_cast<TID3v1Tag*>(tag.GetFrame(0));
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->Title, "Title");
    EXPECT_TRUE(tag.HasV1Tag());
    EXPECT_FALSE(tag.HasV2Frames());
    EXPECT_FALSE(tag.Modified);
}

// extendedBytes is the expected size of the tag's ExtendedHeader stream after the load, 0 where
// the header flags none.
struct LoadCase {
    const char* name;
    Bytes file;
    std::vector<std::string> ids;
    int64_t extendedBytes;
};

TEST_F(TagObjectTest, FrameLoopStopsAndSkipsWhereItShould) {
    const Bytes tit2 = Frame(3, "TIT2", Latin1Body("One"));
    const Bytes tpe1 = Frame(3, "TPE1", Latin1Body("Two"));
    // The 2.2 TT1 frame is 6 header bytes plus 2 body bytes and is listed under TIT1; the
    // lower-case tit3 that states 3 body bytes ends inside "xyz", where no id starts, so the loop
    // stops and neither it nor TPE1 is kept; the extended stream keeps the bytes after the size
    // field, 12 minus the 4-byte field in 2.4 and the stated 6 in 2.3.
    const std::vector<LoadCase> cases = {
        {"padding after the frames", Tag(3, Cat({tit2, tpe1}), 50), {"TIT2", "TPE1"}, 0},
        {"last frame ends exactly at the tag end", Tag(3, Cat({tit2, tpe1})), {"TIT2", "TPE1"}, 0},
        {"2.2 tag whose last frame is an 8-byte TT1", Tag(2, Frame(2, "TT1", B({0, 'x'}))), {"TIT1"}, 0},
        {"frame of size 0 is dropped", Tag(3, Cat({Frame(3, "TIT2", {}), tpe1}), 10), {"TPE1"}, 0},
        {"lower-case id is stepped over and kept",
         Tag(3, Cat({tit2, Frame(3, "tit3", Latin1Body("x")), tpe1})),
         {"TIT2", "tit3", "TPE1"},
         0},
        {"lower-case id whose size lands nowhere ends the loop",
         Tag(3, Cat({tit2, Str("tit3"), BE32(3), B({0, 0}), Latin1Body("xyz"), tpe1})),
         {"TIT2"},
         0},
        {"2.2 id outside the table is kept",
         Tag(2, Cat({Frame(2, "TT2", Latin1Body("a")), Frame(2, "QQQ", Latin1Body("b")),
                     Frame(2, "TP1", Latin1Body("c"))})),
         {"TIT2", "QQQ", "TPE1"},
         0},
        {"unsupported major version reads nothing", Tag(5, tit2, 10), {}, 0},
        {"2.4 extended header of size 12",
         Cat({Str("ID3"), B({4, 0, 0x40}), Syncsafe(12 + 14 + 10), Syncsafe(12), B({1, 0, 0, 0, 0, 0, 0, 0}),
              Frame(4, "TIT2", Latin1Body("One")), Bytes(10, 0)}),
         {"TIT2"},
         8},
        {"2.3 extended header of size 6",
         Cat({Str("ID3"), B({3, 0, 0x40}), Syncsafe(10 + 14 + 4), BE32(6), B({0, 0, 0, 0, 0, 0}), tit2, Bytes(4, 0)}),
         {"TIT2"},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The audio appended after each tag makes the loop prove it stops at the tag's end instead
        // of reading on into the file.
        TID3v2Class tag(Put(Cat({c.file, FakeAudio(200)})));
        EXPECT_EQ(Ids(tag), c.ids);
        EXPECT_EQ(tag.ExtendedHeader.Size(), c.extendedBytes);
    }
}

TEST_F(TagObjectTest, HeaderFieldsAndFlags) {
    struct Case {
        int major;
        int flags;
        TID3v2HeaderFlags expected;
    };
    // The flag byte is read per version: 0x40 means compression only in 2.2, 0x10 means footer
    // only in 2.4 and is dropped for 2.3, and 0x30 in 2.4 gives both experimental and footer.
    const Case cases[] = {
        {2, 0x40, FlagBit(hfCompression)},
        {3, 0x20, FlagBit(hfExperimental)},
        {3, 0x10, 0},
        {4, 0x30, FlagBit(hfExperimental) | FlagBit(hfFooter)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // 2.2 uses three-char ids; TT2 is found below as TIT2, so the loader converts it to the
        // 4-char id.
        const Bytes frames = Frame(c.major, c.major == 2 ? "TT2" : "TIT2", Latin1Body("One"));
        TID3v2Class tag(Put(Cat({Tag(c.major, frames, 20, static_cast<uint8_t>(c.flags)), FakeAudio(100)})));
        EXPECT_TRUE(tag.HasV2Tag);
        EXPECT_EQ(tag.MajorVersion, c.major);
        EXPECT_EQ(tag.Revision, 0);
        EXPECT_EQ(tag.Version, c.major * 256);
        // The stated size leaves out the 10-byte header: the frames plus the 20 bytes of padding.
        EXPECT_EQ(tag.TagSize, frames.size() + 20);
        EXPECT_EQ(tag.HeaderFlags, c.expected);
        EXPECT_EQ(TextOf(tag, "TIT2"), u"One");
    }
}

// The header's parts are the one header record's own fields, and they agree with the
// tag a save wrote: its version word, major version and revision move together.
TEST_F(TagObjectTest, HeaderIsOneRecordAlsoAfterASave) {
    const Bytes frames = Frame(3, "TIT2", Latin1Body("One"));
    Bytes file = Cat({Tag(3, frames, 30), FakeAudio(400)});
    // Byte 4 of the header is the revision; with major 3 the version word becomes 0x0301.
    file[4] = 1;  // revision 2.3.1
    const auto path = Put(file);
    TID3v2Class tag(path);
    // Same addresses mean these members are the header record's own fields, not copies that a load
    // or save must keep in step.
    EXPECT_EQ(&tag.TagSize, &tag.Header.TagSize);
    EXPECT_EQ(&tag.HeaderFlags, &tag.Header.Flags);
    EXPECT_EQ(tag.Version, 0x0301);
    EXPECT_EQ(tag.Header.Version(), 0x0301);
    EXPECT_EQ(tag.Revision, 1);

    // Saving as 0x0400 resets the revision to 0, and the reloaded file must report the same header
    // as the object after its save.
    tag.Save(0x0400);
    EXPECT_EQ(tag.Version, 0x0400);
    EXPECT_EQ(tag.MajorVersion, 4);
    EXPECT_EQ(tag.Revision, 0);
    TID3v2Class again(path);
    EXPECT_EQ(again.Header.Version(), tag.Header.Version());
    EXPECT_EQ(again.Header.TagSize, tag.Header.TagSize);
    EXPECT_EQ(again.Header.Present, tag.Header.Present);
    EXPECT_EQ(TextOf(again, "TIT2"), u"One");
}

TEST_F(TagObjectTest, FactoryAnswersAlikeForManyDistinctIds) {
    // More made-up ids than the factory remembers: each is answered the same every
    // time, and the known ids keep their classes and descriptions beside them.
    for (int round = 0; round < 2; ++round) {
        // i and i+1000 share their digits but not their letter, since 1000 mod 3 is 1, so all 2000
        // ids differ; the outer loop asks for each of them twice.
        for (int i = 0; i < 2000; ++i) {
            char id[5];
            // For i = 1234 the letter is "TWQ"[1] = 'W' and the digits 234, giving "W234".
            std::snprintf(id, sizeof id, "%c%03d", "TWQ"[i % 3], i % 1000);
            auto f = CreateFrameForID(MakeID4(id));
            ASSERT_EQ(f->GetFrameID(), id);
            // Made-up T ids get the generic text class and made-up Q ids the raw class; W ids are
            // checked only for their id and empty description.
            if (id[0] == 'T') {
                EXPECT_NE(dynamic_cast<TDefaultTxxxFrame*>(f.get()), nullptr) << id;
            }
            if (id[0] == 'Q') {
                EXPECT_NE(dynamic_cast<TUnknownFrame*>(f.get()), nullptr) << id;
            }
            EXPECT_EQ(f->FrameDescription, "") << id;
        }
        // A lower-case known id comes back upper-cased, with the known id's description and
        // versions.
        auto aspi = CreateFrameForID(MakeID4("aspi"));
        EXPECT_EQ(aspi->GetFrameID(), "ASPI");
        EXPECT_EQ(aspi->FrameDescription, "Audio seek point index");
        EXPECT_EQ(aspi->ValidVersions, VVSet(vvID3v24));
        auto title = CreateFrameForID(MakeID4("TIT2"));
        EXPECT_NE(dynamic_cast<TDefaultTxxxFrame*>(title.get()), nullptr);
        EXPECT_EQ(title->ShortDescription, "Title");
        EXPECT_NE(dynamic_cast<TTXXXFrame*>(CreateFrameForID(MakeID4("TXXX")).get()), nullptr);
    }
}

TEST_F(TagObjectTest, FactoryPicksTheClassByIdFromTheLastEntry) {
    auto path = Put(Cat({Tag(3, Cat({Frame(3, "ABCD", B({1, 2, 3})), Frame(3, "TXYZ", Latin1Body("t")),
                                     Frame(3, "TXXX", Cat({B({0}), Str("d"), B({0}), Str("v"), B({0})}))})),
                         FakeAudio(10)}));
    TID3v2Class tag(path);
    ASSERT_EQ(Ids(tag), (std::vector<std::string>{"ABCD", "TXYZ", "TXXX"}));
    // ABCD matches no class, so it is kept raw: its three body bytes, no description, valid for
    // all versions.
    auto* unknown = dynamic_cast<TUnknownFrame*>(tag.GetFrame(0));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Data.Bytes(), B({1, 2, 3}));
    EXPECT_EQ(unknown->FrameDescription, "");
    EXPECT_EQ(unknown->ValidVersions, vvAll);
    EXPECT_NE(dynamic_cast<TDefaultTxxxFrame*>(tag.GetFrame(1)), nullptr);
    auto* txxx = dynamic_cast<TTXXXFrame*>(tag.GetFrame(2));
    ASSERT_NE(txxx, nullptr);
    EXPECT_EQ(txxx->Description, u"d");
    EXPECT_EQ(txxx->Value, u"v");

    // Lower-case txxx still picks the TXXX class.
    EXPECT_NE(dynamic_cast<TTXXXFrame*>(CreateFrameForID(MakeID4("txxx")).get()), nullptr);
    auto aspi = CreateFrameForID(MakeID4("ASPI"));
    EXPECT_EQ(aspi->FrameDescription, "Audio seek point index");
    EXPECT_EQ(aspi->ValidVersions, VVSet(vvID3v24));

    // CreateFrameByName ignores case ("TaG" gives the ID3v1 tag, "tit2" gives TIT2) and turns the
    // 2.2 name TT2 into TIT2; an unknown name, a five-char name and an empty one give nullptr.
    EXPECT_NE(dynamic_cast<TID3v1Tag*>(CreateFrameByName("TaG").get()), nullptr);
    auto tt2 = CreateFrameByName("TT2");
    ASSERT_NE(dynamic_cast<TDefaultTxxxFrame*>(tt2.get()), nullptr);
    EXPECT_EQ(tt2->GetFrameID(), "TIT2");
    EXPECT_EQ(CreateFrameByName("tit2")->GetFrameID(), "TIT2");
    EXPECT_EQ(CreateFrameByName("QQQ"), nullptr);
    EXPECT_EQ(CreateFrameByName("TIT22"), nullptr);
    EXPECT_EQ(CreateFrameByName(""), nullptr);

    // TYER is valid in 2.3, not in 2.4, and valid again for the version word 0x0700.
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("TYER"), 0x0300));
    EXPECT_FALSE(IsFrameIDValidForVersion(MakeID4("TYER"), 0x0400));
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("TYER"), 0x0700));
    // Mixed case fails; a three-char id with a zero fourth byte is accepted only for major version
    // 2.
    EXPECT_TRUE(IsValidFrameIDChars(MakeID4("TIT2"), 3));
    EXPECT_FALSE(IsValidFrameIDChars(MakeID4("TiT2"), 3));
    EXPECT_TRUE(IsValidFrameIDChars(TFrameID4{'T', 'T', '2', 0}, 2));
    EXPECT_FALSE(IsValidFrameIDChars(TFrameID4{'T', 'T', '2', 0}, 3));
}

TEST_F(TagObjectTest, FindFrameAndListOperations) {
    auto path = Put(Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Body("first")), Frame(3, "TIT2", Latin1Body("second")),
                                     Frame(3, "TPE1", B({0}))})),
                         FakeAudio(10), V1Block("t", "", "", "", "", 0, 0)}));
    TID3v2Class tag(path);
    // The ID3v1 block at the file's end is listed first, at index 0, ahead of the v2 frames.
    ASSERT_EQ(Ids(tag), (std::vector<std::string>{"TAG", "TIT2", "TIT2", "TPE1"}));
    // FindFrame wants the exact four-char id: a three-char prefix or a lower-case id finds
    // nothing.
    EXPECT_EQ(tag.FindFrame("TIT"), nullptr);
    EXPECT_EQ(tag.FindFrame("tit2"), nullptr);
    // The second argument is the index the search starts at, inclusive: from 0 it finds index 1,
    // from 2 index 2, from 3 nothing.
    EXPECT_EQ(tag.FindFrame("TIT2", 0), tag.GetFrame(1));
    // DeleteFrame only sets Deleted; the frame stays in the list, so the indices used below do not
    // shift.
    tag.DeleteFrame(1);
    EXPECT_TRUE(tag.GetFrame(1)->Deleted);
    EXPECT_EQ(tag.FindFrame("TIT2", 2), tag.GetFrame(2));
    EXPECT_EQ(tag.FindFrame("TIT2", 3), nullptr);
    EXPECT_EQ(tag.FindFrameByClass<TDefaultTxxxFrame>(3), tag.GetFrame(3));
    EXPECT_EQ(tag.FindFrameByClass<TID3v1Tag>(), tag.GetFrame(0));
    // GetFrame throws std::out_of_range on either side of the five-entry list.
    EXPECT_THROW(tag.GetFrame(4), std::out_of_range);
    EXPECT_THROW(tag.GetFrame(-1), std::out_of_range);

    EXPECT_TRUE(tag.IsModified());  // a deleted frame counts as a change
    // An empty pointer is refused with -1 and nothing is added.
    EXPECT_EQ(tag.AddFrame(std::unique_ptr<TBaseFrame>()), -1);

    // The one-byte TPE1 body is empty: NormalizeFrames marks it deleted, the live
    // TIT2 and the ID3v1 tag stay.
    tag.NormalizeFrames();
    EXPECT_TRUE(tag.GetFrame(3)->Deleted);
    EXPECT_FALSE(tag.GetFrame(2)->Deleted);
    EXPECT_FALSE(tag.GetFrame(0)->Deleted);
    EXPECT_TRUE(tag.HasV2Frames());
    // With the last live TIT2 deleted only deleted v2 frames remain, so HasV2Frames turns false;
    // HasV1Tag follows the v1 entry's Deleted flag the same way.
    tag.GetFrame(2)->Deleted = true;
    EXPECT_FALSE(tag.HasV2Frames());
    EXPECT_TRUE(tag.HasV1Tag());
    tag.GetFrame(0)->Deleted = true;
    EXPECT_FALSE(tag.HasV1Tag());

    auto added = CreateFrameByName("TALB");
    auto* raw = added.get();
    // AddFrame appends, takes ownership and returns the new index; the raw pointer taken before
    // the move still names the stored frame.
    EXPECT_EQ(tag.AddFrame(std::move(added)), 4);
    EXPECT_EQ(tag.GetFrame(4), raw);
    EXPECT_EQ(raw->FrameDescription, "Album/Movie/Show title");
}

TEST_F(TagObjectTest, IsModifiedAndSmallSetters) {
    TID3v2Class tag(Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x"))), FakeAudio(10)})));
    EXPECT_FALSE(tag.IsModified());
    // A text change on a loaded frame makes the tag report modified.
    dynamic_cast<TDefaultTxxxFrame*>(tag.GetFrame(0))->SetText(u"y");
    EXPECT_TRUE(tag.IsModified());

    TID3v2Class fresh(CurrentFile);
    fresh.AddFrame(CreateFrameByName("TALB"));  // not loaded from the file
    EXPECT_TRUE(fresh.IsModified());

    TID3v2Class flags(CurrentFile);
    // The file is 2.3, where compression is no header flag: setting it alone changes nothing and
    // leaves Modified false, and with experimental added only experimental is kept.
    flags.SetHeaderFlags(FlagBit(hfCompression));
    EXPECT_FALSE(flags.Modified);
    flags.SetHeaderFlags(FlagBit(hfExperimental) | FlagBit(hfCompression));
    EXPECT_TRUE(flags.Modified);
    EXPECT_EQ(flags.HeaderFlags, FlagBit(hfExperimental));

    // An empty extension gives ".$$$" and a missing dot is added.
    const std::pair<std::string, std::string> exts[] = {{"", ".$$$"}, {".tmp", ".tmp"}, {"tmp", ".tmp"}};
    for (const auto& [in, out] : exts) {
        flags.SetTempFileExt(in);
        EXPECT_EQ(flags.TempFileExt, out);
    }
    // By major version: 10 for 4, 6 for 2, and 0 for an unknown major such as 5.
    EXPECT_EQ(TID3v2Class::GetBaseHeaderSize(0x0401), 10u);
    EXPECT_EQ(TID3v2Class::GetBaseHeaderSize(0x0200), 6u);
    EXPECT_EQ(TID3v2Class::GetBaseHeaderSize(0x0500), 0u);
}

TEST_F(TagObjectTest, TruncatedTag) {
    // Both files state a tag of 1000 bytes, more than they hold; in cutInExtras TPE1 sets the 2.3
    // grouping flag 0x20 but the file ends before its group byte, so the load keeps TIT2 and
    // finishes without throwing.
    const Bytes tit2 = Frame(3, "TIT2", Latin1Body("One"));
    // A grouping frame whose header is cut inside its extra byte: frames before it stay.
    Bytes cutInExtras = Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(1000), tit2, Str("TPE1"), BE32(5), B({0, 0x20})});
    {
        MessageRecorder rec;
        TID3v2Class tag(Put(cutInExtras));
        EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2"}));
    }
    // Cut inside a body: the load fails as a whole.
    Bytes cutInBody = Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(1000), tit2, Str("TPE1"), BE32(50), B({0, 0}), B({0, 'a'})});
    // In cutInBody TPE1 states 50 body bytes and the file holds two, which fails the whole
    // construction.
    auto path = Put(cutInBody);
    MessageRecorder rec;
    // An EMortelException fails the test; only another Exception passes, with a message built from
    // the path.
    try {
        TID3v2Class tag(path);
        FAIL() << "no exception";
    } catch (const EMortelException&) {
        FAIL() << "wrong class";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Create: Mortel Create failed for: " + path + u".  Invalid frame data detected");
    }
    // MessageRecorder collects the messages raised during the load: exactly one, with code 10.
    EXPECT_EQ(rec.texts, (std::vector<std::u16string>{u"10: Mortel Create failed for " + path}));
}

TEST_F(TagObjectTest, SizeFieldsThatLieCostNothing) {
    // A frame claiming almost 4 GiB, an extended header claiming as much, and a tag
    // size far beyond the file: none may allocate or read more than the file holds.
    const Bytes hugeFrame = Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(0x0FFFFFFF), Str("TIT2"), BE32(0xFFFFFFF0),
                                 B({0, 0}), Latin1Body("x")});
    // hugeExt flags an extended header (0x40) and gives it the 2.3 size 0xFFFFFFF0, as hugeFrame
    // does for TIT2; both must fail with the usual message and one recorded text.
    const Bytes hugeExt = Cat({Str("ID3"), B({3, 0, 0x40}), Syncsafe(0x0FFFFFFF), BE32(0xFFFFFFF0), Bytes(20, 0)});
    for (const Bytes& file : {hugeFrame, hugeExt}) {
        MessageRecorder rec;
        auto path = Put(file);
        EXPECT_THROW(TID3v2Class tag(path), Exception);
        EXPECT_EQ(rec.texts, (std::vector<std::u16string>{u"10: Mortel Create failed for " + path}));
    }
    // The frames of a tag whose size exceeds the file are still read.
    TID3v2Class tag(Put(Cat({Str("ID3"), B({4, 0, 0}), Syncsafe(0x0FFFFFFF), Frame(4, "TIT2", Latin1Body("One")),
                             Bytes(10, 0), FakeAudio(30)})));
    // The frame is read although the stated size runs far past the file, and TagSize keeps the
    // stated value.
    EXPECT_EQ(TextOf(tag, "TIT2"), u"One");
    EXPECT_EQ(tag.TagSize, 0x0FFFFFFFu);
}

TEST_F(TagObjectTest, TagLevelUnsynchronisationIsUndoneBeforeFramesAreRead) {
    // TIT2 in UTF-16 with the byte-order mark FF FE and the character U+FFFF:
    // unsynchronised, a zero byte follows every FF; read as stored, the mark would be
    // lost and the text garbage, and the frame sizes would not match.
    const Bytes body = B({1, 0xFF, 0xFE, 'A', 0, 0xFF, 0xFF, 0, 0});
    // Tag-level unsynchronisation is exercised for majors 2 and 3.
    for (int major : {2, 3}) {
        SCOPED_TRACE(major);
        const Bytes frames = Cat({Frame(major, major == 2 ? "TT2" : "TIT2", body),
                                  Frame(major, major == 2 ? "TP1" : "TPE1", Latin1Body("Two"))});
        const Bytes stored = Unsynchronised(frames);
        // Three zeros go in: after the FF of the mark FF FE, and after both FF of FF FF, the first
        // followed by FF, the second by 0.
        ASSERT_EQ(stored.size(), frames.size() + 3);
        // 0x80 is the header's unsynchronisation flag; the stated size counts the stored bytes, so
        // TagSize is the stored length plus the 10 padding bytes.
        TID3v2Class tag(Put(Cat({Tag(major, stored, 10, 0x80), FakeAudio(50)})));
        EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2", "TPE1"}));
        EXPECT_EQ(TextOf(tag, "TIT2"), std::u16string(u"A\uFFFF"));
        EXPECT_EQ(TextOf(tag, "TPE1"), u"Two");
        EXPECT_TRUE(HasFlag(tag.HeaderFlags, hfUnsynchronisation));
        EXPECT_EQ(tag.TagSize, stored.size() + 10);
    }
}

TEST_F(TagObjectTest, CompressedAndEncryptedFramesAreHeldRaw) {
    const Bytes stored = B({0x78, 0x9C, 0xFF, 0x01, 0x02, 0x03});
    // 2.3: compression (4-byte size) and grouping; encryption (method byte).
    const Bytes v23 = Tag(3, Cat({Cat({Str("TIT2"), BE32(6 + 4 + 1), B({0, 0xA0}), BE32(40), B({7}), stored}),
                                  Cat({Str("APIC"), BE32(6 + 1), B({0, 0x40}), B({3}), stored})}));
    // TIT2's flags 0x00 0xA0 set compression and grouping, so its header is followed by a 4-byte
    // decompressed size (40) and a group byte (7), 6 + 4 + 1 bytes in all; APIC's 0x40 sets
    // encryption with method byte 3.
    TID3v2Class t3(Put(Cat({v23, FakeAudio(20)})));
    ASSERT_EQ(Ids(t3), (std::vector<std::string>{"TIT2", "APIC"}));
    for (const auto& f : t3.Frames) {
        auto* raw = dynamic_cast<TUnknownFrame*>(f.get());
        ASSERT_NE(raw, nullptr) << f->GetFrameID();
        // Neither is decoded: both are held raw, and Data holds only the stored bytes, while the
        // extras land in DataLength and the header fields.
        EXPECT_EQ(raw->Data.Bytes(), stored);
    }
    EXPECT_EQ(t3.GetFrame(0)->DataLength, 40u);
    EXPECT_EQ(t3.GetFrame(0)->Header.GroupIdentity, 7);
    EXPECT_EQ(t3.GetFrame(1)->Header.EncryptionMethod, 3);
    // A frame held raw still keeps the description of its known id.
    EXPECT_EQ(t3.GetFrame(0)->FrameDescription, "Title/songname/content description");

    // 2.4 with compression and the data length indicator.
    const Bytes v24 = Tag(4, Cat({Str("TPE1"), Syncsafe(6 + 4), B({0, 0x09}), Syncsafe(99), stored}));
    TID3v2Class t4(Put(Cat({v24, FakeAudio(20)})));
    ASSERT_EQ(Ids(t4), (std::vector<std::string>{"TPE1"}));
    ASSERT_NE(dynamic_cast<TUnknownFrame*>(t4.GetFrame(0)), nullptr);
    EXPECT_EQ(t4.GetFrame(0)->DataLength, 99u);

    // 2.4 compression without the data length indicator: held as stored, without a
    // message, its flags not completed.
    const Bytes odd = Tag(4, Cat({Str("TPE1"), Syncsafe(6), B({0, 0x08}), stored, Frame(4, "TALB", Latin1Body("x"))}));
    MessageRecorder rec;
    TID3v2Class t(Put(Cat({odd, FakeAudio(20)})));
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
    ASSERT_EQ(Ids(t), (std::vector<std::string>{"TPE1", "TALB"}));
    auto* raw = dynamic_cast<TUnknownFrame*>(t.GetFrame(0));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->Data.Bytes(), stored);
    EXPECT_FALSE(raw->HasFlag(ffDataLengthIndicator));
    // Such a frame is then valid only for 2.4.
    EXPECT_EQ(raw->GetValidVersions(), VVSet(vvID3v24));
}

TEST_F(TagObjectTest, MissingFileFailsCreation) {
    // Loading a path with no file fails with the same message and code as a body cut short.
    const std::u16string path = U16Path(dir / "missing.mp3");
    MessageRecorder rec;
    try {
        TID3v2Class tag(path);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Create: Mortel Create failed for: " + path + u".  Invalid frame data detected");
    }
    EXPECT_EQ(rec.texts, (std::vector<std::u16string>{u"10: Mortel Create failed for " + path}));
}

// A frame class that claims only the id ZZZZ and throws from every body load.
class TThrowingFrame : public TUnknownFrame {
public:
    bool LoadFromStream(TStream&, uint16_t) override { throw EMortelLoadException(u"unreadable"); }
    static bool CanHandleFrameID(const TFrameID4& id) { return std::string(id.data(), 4) == "ZZZZ"; }
};

TEST_F(TagObjectTest, UnreadableFrameBodyIsDroppedAndTheLoadGoesOn) {
    // pop_back below removes this entry again after the tag is destroyed, so later tests see the
    // registry unchanged.
    RegisterFrameClass(FrameClassOf<TThrowingFrame>("TThrowingFrame"));
    auto path = Put(Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Body("a")), Frame(3, "ZZZZ", B({1, 2})),
                                     Frame(3, "TPE1", Latin1Body("b"))})),
                         FakeAudio(10)}));
    // The error message names CurrentFile, not the loaded path, so a distinct value here shows
    // which one is used.
    CurrentFile = u"/the/current/file.mp3";
    MessageRecorder rec;
    std::vector<std::string> ids;
    {
        TID3v2Class tag(path);
        ids = Ids(tag);
    }
    FrameClassRegistry.pop_back();
    // The ZZZZ frame is dropped, the frames on both sides are kept, and one message is recorded.
    EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TPE1"}));
    EXPECT_EQ(rec.Utf8(), (std::vector<std::string>{"TID3v2Class.LoadID3Information error for: /the/current/file.mp3"}));
}

// A stream whose every Read throws EReadError.
class TFailingStream : public TMemoryStream {
public:
    int64_t Read(void*, int64_t) override { throw EReadError(u"Stream read error"); }
};

TEST_F(TagObjectTest, ReadFrameID) {
    TMemoryStream s;
    // Twelve bytes: two filler bytes, then TT2 and the rest; reading starts at offset 2.
    s.Assign(Cat({B({9, 9}), Str("TT2"), B({0, 0, 1, 'x', 0, 0, 0})}).data(), 12);
    s.SetPosition(2);
    TFrameID4 id{};
    // ReadFrameID only peeks: the position is back where it was after each call, and a 2.2 id
    // comes back in its 4-char form.
    EXPECT_TRUE(ReadFrameID(s, 0x0200, id));
    EXPECT_EQ(std::string(id.data(), 4), "TIT2");
    EXPECT_EQ(s.Position(), 2);
    // As 2.3 the same bytes are read as four raw chars, TT2 and a zero.
    EXPECT_TRUE(ReadFrameID(s, 0x0300, id));
    EXPECT_EQ(std::string(id.data(), 4), std::string("TT2\0", 4));
    EXPECT_EQ(s.Position(), 2);
    s.SetPosition(5);  // only 7 bytes left: a 2.4 id needs 10
    EXPECT_FALSE(ReadFrameID(s, 0x0400, id));
    EXPECT_EQ(s.Position(), 5);
    s.SetPosition(2);
    // An unknown major version gives false without moving.
    EXPECT_FALSE(ReadFrameID(s, 0x0500, id));
    EXPECT_EQ(s.Position(), 2);
    TMemoryStream lower;
    lower.Assign("tt2\0\0\1", 6);
    // A lower-case 2.2 id is refused, position unmoved.
    EXPECT_FALSE(ReadFrameID(lower, 0x0200, id));
    EXPECT_EQ(lower.Position(), 0);

    TFailingStream failing;
    MessageRecorder rec;
    // A read error is caught, not passed on: each call returns false and records one message per
    // version.
    EXPECT_FALSE(ReadFrameID(failing, 0x0200, id));
    EXPECT_FALSE(ReadFrameID(failing, 0x0300, id));
    EXPECT_FALSE(ReadFrameID(failing, 0x0400, id));
    EXPECT_EQ(rec.Utf8(), (std::vector<std::string>{"error here 1", "error here 2", "error here 3"}));
}

}  // namespace

// Loads share their read buffer; a file must never show bytes of the file loaded
// before it, also where its tag claims more bytes than the file holds.
TEST_F(TagObjectTest, LoadShowsOnlyItsOwnFileAfterALargerOne) {
    // The big file fills the shared read buffer with 3000-byte runs of 'A' and 'B'.
    const Bytes big = Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Body(std::string(3000, 'A'))),
                                       Frame(3, "TPE1", Latin1Body(std::string(3000, 'B')))})),
                           FakeAudio(500)});
    // A tag that claims 4000 bytes; the file ends two bytes after its only frame,
    // where the larger file held text.
    const Bytes frame = Frame(3, "TIT2", Latin1Body("c"));
    // The padding argument puts 4000 zero bytes into the stated size; resize then keeps the
    // header, the frame and two of those zeros.
    Bytes cut = Tag(3, frame, 4000);
    cut.resize(10 + frame.size() + 2);
    const auto bigPath = Put(big, "big.mp3");
    const auto cutPath = Put(cut, "cut.mp3");
    // Lists every text frame as id=text; or gives "<refused>" when the load throws, so either
    // outcome can be compared.
    auto outcome = [&](const std::u16string& path) {
        try {
            TID3v2Class tag(path);
            std::u16string texts;
            for (const auto& f : tag.Frames)
                if (auto* t = dynamic_cast<TBaseTxxxFrame*>(f.get())) texts += U16(f->GetFrameID()) + u"=" + t->GetText() + u";";
            return texts;
        } catch (const std::exception&) {
            return std::u16string(u"<refused>");
        }
    };
    MessageRecorder messages;
    const std::u16string alone = outcome(cutPath);
    EXPECT_EQ(alone, u"TIT2=c;");
    // The big file is loaded between the two loads of the cut file, so leftover buffer bytes would
    // change the second outcome.
    ASSERT_EQ(TextOf(TID3v2Class(bigPath), "TIT2"), std::u16string(3000, u'A'));
    EXPECT_EQ(outcome(cutPath), alone);
}
