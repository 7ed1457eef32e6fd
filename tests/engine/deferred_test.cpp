// Large picture bodies stay in the file after a load and are read when something asks
// for them: the bytes must be exactly the file's, saves must keep them, and a file
// changed since the load must never hand out other bytes.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

// Picture-like bytes with zero bytes and 0xFF in them, different for every seed.
Bytes Picture(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0;
    return b;
}

Bytes ApicBody(const Bytes& pic) { return Cat({B({0}), Str("image/jpeg"), B({0, 3}), Str("front"), B({0}), pic}); }
// Written as the engine writes texts (with their terminator), so a no-op save keeps them.
Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// A 2.3 or 2.4 tag with a title, an artist and the picture (first or last), then audio.
Bytes SongWithPicture(int major, const Bytes& pic, bool pictureFirst, uint32_t padding = 512) {
    const Bytes texts = Cat({Frame(major, "TIT2", Text("Title")), Frame(major, "TPE1", Text("Artist"))});
    const Bytes apic = Frame(major, "APIC", ApicBody(pic));
    return Cat({Tag(major, pictureFirst ? Cat({apic, texts}) : Cat({texts, apic}), padding), FakeAudio(6000),
                V1Block("v1 title", "v1 artist", "", "", "", 0, 12)});
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::string ApicLine(const Bytes& pic) { return "APIC=3:front:" + std::to_string(pic.size()); }

void SetTimes(const std::filesystem::path& p, time_t seconds) {
    const timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

class Deferred : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        path = dir / "song.mp3";
        CurrentFile = U16Path(path);
    }
    TempDir dir;
    std::filesystem::path path;
    MessageRecorder rec;
};

}  // namespace

// Which bodies stay in the file: large pictures read straight from the file; small
// ones and those that must be decoded first (unsynchronisation) are read at once.
TEST_F(Deferred, LargePicturesStayInTheFileUntilAskedFor) {
    struct Case {
        const char* name;
        int major;
        size_t size;
        bool first;
        uint8_t format;  // frame format flags (2.4: 0x02 unsynchronisation)
        bool deferred;
    } cases[] = {
        {"2.3 picture last", 3, 300000, false, 0, true},
        {"2.4 picture first", 4, 300000, true, 0, true},
        {"2.3 just above the bound", 3, 16 * 1024 + 1, true, 0, true},
        {"2.4 small picture", 4, 9000, false, 0, false},
        {"2.4 unsynchronised frame", 4, 300000, false, 0x02, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pic = Picture(c.size, static_cast<uint32_t>(c.size));
        if (c.format & 0x02) std::replace(pic.begin(), pic.end(), uint8_t{0xFF}, uint8_t{0xFE});  // nothing to undo
        const Bytes texts = Cat({Frame(c.major, "TIT2", Text("Title")), Frame(c.major, "TPE1", Text("Artist"))});
        const Bytes apic = Frame(c.major, "APIC", ApicBody(pic), 0, c.format);
        WriteFile(path, Cat({Tag(c.major, c.first ? Cat({apic, texts}) : Cat({texts, apic}), 300), FakeAudio(3000)}));

        TID3v2Class tag(U16Path(path));
        auto* apic_ = tag.FindFrameByClass<TAPICFrame>();
        ASSERT_NE(apic_, nullptr);
        auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->GetText(), u"Title");
        EXPECT_EQ(apic_->Description, u"front");
        EXPECT_EQ(apic_->MIMEType, "image/jpeg");
        EXPECT_EQ(apic_->PictureDeferred(), c.deferred);
        if (c.deferred) {
            EXPECT_EQ(apic_->PictureData.Size(), 0);
        }
        // The size is known without reading the picture.
        EXPECT_EQ(apic_->GetDataSize(static_cast<uint16_t>(c.major << 8)), ApicBody(pic).size());
        EXPECT_EQ(apic_->Header.PayloadSize, apic.size() - 10);
        EXPECT_TRUE(apic_->GetPicture()->Bytes() == pic);
        EXPECT_FALSE(apic_->PictureDeferred());
        // A second request gives the same bytes again (from memory now).
        EXPECT_TRUE(apic_->GetPicture()->Bytes() == pic);
    }
    EXPECT_TRUE(rec.texts.empty());
}

// A copy into another frame takes the bytes, and keeps them when the file is gone.
TEST_F(Deferred, CopyTakesTheBytes) {
    const Bytes pic = Picture(250000, 7);
    WriteFile(path, SongWithPicture(3, pic, false));
    TAPICFrame copy;
    {
        TID3v2Class tag(U16Path(path));
        auto* apic = tag.FindFrameByClass<TAPICFrame>();
        ASSERT_TRUE(apic && apic->PictureDeferred());
        ASSERT_TRUE(copy.Assign(apic));
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(copy.PictureDeferred());
    EXPECT_TRUE(copy.GetPicture()->Bytes() == pic);
    EXPECT_EQ(copy.Description, u"front");
}

// Saves on both roads keep the picture byte for byte, as both independent readers see it.
TEST_F(Deferred, SavesKeepThePicture) {
    struct Case {
        const char* name;
        int major;
        bool first;
        std::u16string title;  // empty: no edit
        size_t growBy;         // a TXXX of this many characters forces the temporary-file road
        uint16_t saveAs;
    } cases[] = {
        {"no-op save, 2.3", 3, false, u"", 0, 0},
        {"title edit in place, 2.4, picture first", 4, true, u"A new title", 0, 0},
        {"title edit through a temporary file, 2.3", 3, false, u"Another", 6000, 0},
        {"2.3 saved as 2.4", 3, true, u"", 0, 0x0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pic = Picture(400000, 11);
        const Bytes before = SongWithPicture(c.major, pic, c.first);
        WriteFile(path, before);
        {
            TID3v2Class tag(U16Path(path));
            ASSERT_TRUE(tag.FindFrameByClass<TAPICFrame>()->PictureDeferred());
            if (!c.title.empty()) dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(c.title);
            if (c.growBy) {
                auto* big = new TTXXXFrame();
                big->SetDescription(u"grow");
                big->SetValue(std::u16string(c.growBy, u'g'));
                tag.AddFrame(big);
            }
            tag.Save(c.saveAs);
        }
        const Bytes after = ReadFile(path);
        if (c.title.empty() && !c.growBy && !c.saveAs) {
            EXPECT_TRUE(after == before);
        }
        EXPECT_TRUE(Contains(after, pic));
        EXPECT_TRUE(AudioOf(after) == AudioOf(before));
        EXPECT_NE(OracleLines(path).find(ApicLine(pic)), std::string::npos) << OracleLines(path);
        EXPECT_NE(TagLibLines(path).find(ApicLine(pic)), std::string::npos) << TagLibLines(path);
        TID3v2Class again(U16Path(path));
        EXPECT_TRUE(again.FindFrameByClass<TAPICFrame>()->GetPicture()->Bytes() == pic);
        if (!c.title.empty()) {
            EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), c.title);
        }
    }
    EXPECT_TRUE(rec.texts.empty());
}

// A save reads the bodies through its own handle under its exclusive lock, where a
// second open with a lock would fail.
TEST_F(Deferred, SaveReadsThroughItsOwnLockedHandle) {
    const Bytes pic = Picture(100000, 3);
    WriteFile(path, SongWithPicture(4, pic, true));
    TID3v2Class tag(U16Path(path));
    auto* apic = tag.FindFrameByClass<TAPICFrame>();
    ASSERT_TRUE(apic->PictureDeferred());
    TID3FileStream file(path.string(), fmOpenReadWrite | fmShareExclusive);
    tag.LoadDeferredBodies(file);
    EXPECT_FALSE(apic->PictureDeferred());
    EXPECT_TRUE(apic->PictureData.Bytes() == pic);
}

// While another process holds the file exclusively (it is saving it), a picture is
// not read from the half-written file.
TEST_F(Deferred, LockedFileIsNotRead) {
    const Bytes pic = Picture(100000, 5);
    WriteFile(path, SongWithPicture(3, pic, false));
    TID3v2Class tag(U16Path(path));
    auto* apic = tag.FindFrameByClass<TAPICFrame>();
    {
        TChildLock lock(path, LOCK_EX);
        ASSERT_TRUE(lock.Locked());
        EXPECT_THROW(apic->GetPicture(), EFOpenError);
        EXPECT_TRUE(apic->PictureDeferred());
    }
    EXPECT_TRUE(apic->GetPicture()->Bytes() == pic);
}

// A file changed after the load: the read fails clearly, never returns other bytes,
// and a save writes nothing.
TEST_F(Deferred, ChangedFileFailsClearly) {
    const Bytes pic = Picture(200000, 9);
    const Bytes original = SongWithPicture(3, pic, false);
    Bytes otherPic = Picture(200000, 10);
    const Bytes sameSize = SongWithPicture(3, otherPic, false);
    ASSERT_EQ(sameSize.size(), original.size());
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path&, const Bytes&);
        bool viaSave;
    } cases[] = {
        {"rewritten in place, same size, later time",
         [](const std::filesystem::path& p, const Bytes& other) {
             struct stat st;
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             WriteFile(p, other);
             SetTimes(p, st.st_mtim.tv_sec + 5);
         },
         false},
        {"replaced by another file",
         [](const std::filesystem::path& p, const Bytes& other) {
             const auto tmp = p.string() + ".new";
             WriteFile(tmp, other);
             std::filesystem::rename(tmp, p);
         },
         false},
        {"cut short",
         [](const std::filesystem::path& p, const Bytes& other) {
             WriteFile(p, Bytes(other.begin(), other.begin() + 1000));
         },
         false},
        {"rewritten, then saved",
         [](const std::filesystem::path& p, const Bytes& other) {
             const auto tmp = p.string() + ".new";
             WriteFile(tmp, other);
             std::filesystem::rename(tmp, p);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, original);
        TID3v2Class tag(U16Path(path));
        auto* apic = tag.FindFrameByClass<TAPICFrame>();
        ASSERT_TRUE(apic->PictureDeferred());
        c.change(path, sameSize);
        const Bytes changed = ReadFile(path);
        if (c.viaSave) {
            dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"Mine");
            EXPECT_THROW(tag.Save(0), EMortelException);
            EXPECT_TRUE(ReadFile(path) == changed);
        } else {
            try {
                apic->GetPicture();
                ADD_FAILURE() << "read a changed file";
            } catch (const EMortelLoadException& e) {
                EXPECT_NE(e.Message().find(U16Path(path)), std::u16string::npos);
                EXPECT_NE(e.Message().find(u"changed"), std::u16string::npos);
            }
            // A copy fails the same way and leaves its target as it was.
            TAPICFrame target;
            target.SetDescription(u"mine");
            target.SetMIMEType("image/png");
            EXPECT_THROW(target.Assign(apic), EMortelLoadException);
            EXPECT_EQ(target.Description, u"mine");
            EXPECT_EQ(target.MIMEType, "image/png");
        }
        EXPECT_TRUE(apic->PictureDeferred());
        EXPECT_EQ(apic->PictureData.Size(), 0);
    }
}

// The save's own read checks the file too (the order after a change of the save:
// the bodies are read only under the save's lock).
TEST_F(Deferred, ChangedFileStopsTheSaveBeforeItWrites) {
    const Bytes pic = Picture(120000, 21);
    WriteFile(path, SongWithPicture(4, pic, false));
    TID3v2Class tag(U16Path(path));
    const Bytes other = SongWithPicture(4, Picture(130000, 22), false);
    WriteFile(path, other);
    TID3FileStream file(path.string(), fmOpenReadWrite | fmShareExclusive);
    EXPECT_THROW(tag.LoadDeferredBodies(file), EMortelSaveException);
    EXPECT_TRUE(tag.FindFrameByClass<TAPICFrame>()->PictureDeferred());
    file.Close();
    EXPECT_TRUE(ReadFile(path) == other);
}

// After a save the picture still stays in the file, now where the save put it: the
// same object reads it from there and saves again, on both roads.
TEST_F(Deferred, PictureLeftInTheFileFollowsTheSave) {
    struct Case {
        const char* name;
        bool pictureFirst;
        size_t growBy;  // a TXXX before nothing else; forces the temporary-file road
        uint16_t saveAs;
    } cases[] = {
        {"in place, picture last", false, 0, 0},
        {"through a new file, the picture moved", true, 9000, 0},
        {"2.3 saved as 2.4", false, 0, 0x0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pic = Picture(300000, 41);
        WriteFile(path, SongWithPicture(3, pic, c.pictureFirst));
        TID3v2Class tag(U16Path(path));
        auto* apic = tag.FindFrameByClass<TAPICFrame>();
        auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
        title->SetText(u"First save, a longer title than before");
        if (c.growBy) {
            auto big = std::make_unique<TTXXXFrame>();
            big->SetDescription(u"grow");
            big->SetValue(std::u16string(c.growBy, u'g'));
            tag.Frames.insert(tag.Frames.begin(), std::move(big));
        }
        tag.Save(c.saveAs);
        EXPECT_TRUE(apic->PictureDeferred());
        EXPECT_EQ(apic->PictureData.Size(), 0);
        EXPECT_TRUE(apic->GetPicture()->Bytes() == pic);
        EXPECT_FALSE(apic->PictureDeferred());

        TID3v2Class second(U16Path(path));
        dynamic_cast<TBaseTxxxFrame*>(second.FindFrame("TIT2"))->SetText(u"Second");
        second.Save(0);
        dynamic_cast<TBaseTxxxFrame*>(second.FindFrame("TIT2"))->SetText(u"Third save by the same object");
        second.Save(0);
        TID3v2Class again(U16Path(path));
        EXPECT_TRUE(again.FindFrameByClass<TAPICFrame>()->GetPicture()->Bytes() == pic);
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), u"Third save by the same object");
    }
    EXPECT_TRUE(rec.texts.empty());
}

// Changes of the file's status alone (its permissions, an extended attribute, a link
// made and removed) leave its bytes as they were: the picture is read and the save
// goes through.
TEST_F(Deferred, StatusOnlyChangesDoNotStopTheSave) {
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path&);
    } cases[] = {
        {"chmod", [](const std::filesystem::path& p) { ASSERT_EQ(::chmod(p.c_str(), 0640), 0); }},
        {"extended attribute",
         [](const std::filesystem::path& p) {
             if (::setxattr(p.c_str(), "user.sorvane.test", "x", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
         }},
        {"hard link made and removed",
         [](const std::filesystem::path& p) {
             const std::string link = p.string() + ".link";
             ASSERT_EQ(::link(p.c_str(), link.c_str()), 0);
             ASSERT_EQ(::unlink(link.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pic = Picture(150000, 51);
        WriteFile(path, SongWithPicture(4, pic, true));
        TID3v2Class tag(U16Path(path));
        ASSERT_TRUE(tag.FindFrameByClass<TAPICFrame>()->PictureDeferred());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The change time moves to the next tick only.
        while (true) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME_COARSE, &now);
            if (now.tv_sec != st.st_ctim.tv_sec || now.tv_nsec != st.st_ctim.tv_nsec) break;
        }
        c.change(path);
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        ASSERT_TRUE(after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec);
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"Saved after a status change");
        EXPECT_NO_THROW(tag.Save(0));
        TID3v2Class again(U16Path(path));
        EXPECT_TRUE(again.FindFrameByClass<TAPICFrame>()->GetPicture()->Bytes() == pic);
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), u"Saved after a status change");
    }
    EXPECT_TRUE(rec.texts.empty());
}

// Time stamps past the year 2262 no longer fit one count of nanoseconds; a file
// carrying one loads, hands out its picture and saves like any other.
TEST_F(Deferred, FileTimesPastTheYear2262) {
    const Bytes pic = Picture(100000, 61);
    WriteFile(path, SongWithPicture(3, pic, false));
    const time_t year2300 = 10413792000;  // 2300-01-01
    const timespec t[2] = {{year2300, 999999999}, {year2300, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (st.st_mtim.tv_sec != year2300) GTEST_SKIP() << "the file system cannot hold the time";
    TID3v2Class tag(U16Path(path));
    auto* apic = tag.FindFrameByClass<TAPICFrame>();
    ASSERT_TRUE(apic->PictureDeferred());
    const TFileStamp stamp = StampOfStatus(st);
    EXPECT_EQ(stamp.MTimeSeconds, year2300);
    EXPECT_EQ(stamp.MTimeNanoseconds, 999999999);
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"Far future");
    tag.Save(0);
    EXPECT_TRUE(apic->GetPicture()->Bytes() == pic);
    EXPECT_TRUE(rec.texts.empty());
}
