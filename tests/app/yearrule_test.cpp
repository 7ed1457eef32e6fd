// The year rule as the user meets it in the window: a year no date frame holds is
// refused by Update and by Mass tag with a message naming the year field, and no
// file changes; what the saved version cannot keep of a date is named in the status
// line after Update; date frames other taggers write take the typed year.
#include <QTest>
#include <filesystem>
#include <zlib.h>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "ToolsForm.h"
#include "id3/TextFrames.h"
#include "support/Oracle.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

Bytes Audio() { return FakeAudio(500, 9); }

// A 2.4 TDRC stored compressed whose data length indicator states too few bytes.
Bytes CompressedDateStatedShort(const std::string& date) {
    const Bytes body = Latin1Text(date);
    uLongf size = compressBound(body.size());
    Bytes packed(size);
    compress(packed.data(), &size, body.data(), body.size());
    packed.resize(size);
    return Frame(4, "TDRC", Cat({Syncsafe(static_cast<uint32_t>(body.size() - 3)), packed}), 0, 0x09);
}

std::string Refusal(int year) {
    return "The ID3v2 year " + std::to_string(year) + " does not fit: the field holds 1 to 9999.";
}

class YearRuleTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        mainfo->show();
    }
    fs::path Song(const std::string& name) const { return fs::canonical(tmp.Path()) / name; }
    void Open(const std::string& name, const Bytes& bytes) {
        OpenSingleFile(Song(name), bytes);
        ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
        TakeMessages();
    }
    // The user's hands on the V2 page.
    void TypeYear(int year) {
        QSpinBox* e = mainfo->ieV32Year;
        for (QWidget* p = e; p; p = p->parentWidget())
            if (mainfo->tbwAudio->indexOf(p) >= 0) mainfo->tbwAudio->setCurrentWidget(p);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, QString::number(year));
        QTest::keyClick(e, Qt::Key_Return);
        ASSERT_EQ(e->value(), year);
    }
    void Update() { QTest::mouseClick(mainfo->btnUpdate, Qt::LeftButton); }
    std::string StatusLine() const { return Utf8(mainfo->sdMessage->text()); }

    TempDir tmp;
};

TEST_F(YearRuleTest, UpdateRefusesAYearNoDateFrameHoldsAndTheFileStays) {
    const Bytes files[] = {
        Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Song")), CompressedDateStatedShort("2004-05-06")})), Audio()}),
        Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Text("Song")), Frame(3, "TYER", Latin1Text("2004"))})), Audio()}),
    };
    // 0 is the emptied box, which removes the year; the engine refuses it as a year.
    for (const Bytes& file : files)
        for (const int year : {10000, 12345}) {
            SCOPED_TRACE(year);
            Open("r.mp3", file);
            TypeYear(year);
            Update();
            // The engine's box, then the application's naming the file and the cause.
            const std::string path = Song("r.mp3").string();
            EXPECT_EQ(TakeMessages(), (Texts{Refusal(year), "ID3 create failed for: " + path + "\n" + Refusal(year)}));
            EXPECT_EQ(StatusLine(), path);
            EXPECT_EQ(ReadFile(Song("r.mp3")), file);
        }
}

// After Update the status line says what the saved version could not keep, as
// Convert's box names it; both readers show the new year and the rest of the date.
TEST_F(YearRuleTest, UpdateNamesWhatTheVersionCannotKeepInTheStatusLine) {
    const struct Case {
        std::string name;
        Bytes frames;
        int major;
        std::string status;
        Texts mutagen, taglib;
    } cases[] = {
        {"seconds", Frame(3, "TDRC", Latin1Text("2004-05-06T10:20:30")), 3,
         "Tags updated. Not kept in version 2.3: TDRC: seconds 30", {"TDAT=0605", "TIME=1020", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06T10:20", "TIME=<6 bytes>"}},
        {"list", Frame(3, "TDRC", Cat({Latin1Text("2004-05"), B({0}), Str("2005")})), 3,
         "Tags updated. Not kept in version 2.3: TDRC: month 05 not carried (a 2.3 date needs its day); "
         "TDRC: further date 2005 not kept",
         {"TYER=2011"}, {"TDRC=2011"}},
        {"compressed", CompressedDateStatedShort("2004-05-06"), 4, "Tags updated", {"TDRC=2011-05-06"},
         {"TDRC=2011-05-06"}},
    };
    std::vector<fs::path> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.name + ".mp3", Cat({Tag(c.major, c.frames), Audio()}));
        TypeYear(2011);
        Update();
        EXPECT_EQ(TakeMessages(), Texts{});
        EXPECT_EQ(StatusLine(), c.status);
        written.push_back(Song(c.name + ".mp3"));
    }
    ExpectDatesBothReadersShow(written, cases);
}

// Mass tag asks once, before the first file: a refused year touches no file, not
// even with other fields filled in. A year of 0 is no year to write.
TEST_F(YearRuleTest, MassTagRefusesTheYearBeforeTheFirstFile) {
    const Bytes a = Cat({Tag(4, Frame(4, "TDRC", Latin1Text("2004-05-06"))), Audio()});
    const Bytes b = Cat({Tag(3, Frame(3, "TYER", Latin1Text("1999"))), Audio()});
    WriteFile(Song("a.mp3"), a);
    WriteFile(Song("b.mp3"), b);
    AnswerFolder(fs::canonical(tmp.Path()));
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    TakeMessages();
    const struct {
        int year;
        QString artist;
        Texts messages;
    } cases[] = {
        {10000, "Band", {Refusal(10000)}},
        {12345, "Band", {Refusal(12345)}},
        {12345, "", {Refusal(12345)}},
        {0, "", {"Total Files: 2, Tagged Files: 0, Untagged Files: 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        auto seen = AnswerMassTagDialog(*modal, {.artist = c.artist, .year = c.year});
        mainfo->mnuToolsMassTag->trigger();
        EXPECT_TRUE(seen->shown);
        EXPECT_EQ(TakeMessages(), c.messages);
        EXPECT_EQ(ReadFile(Song("a.mp3")), a);
        EXPECT_EQ(ReadFile(Song("b.mp3")), b);
    }
}

// A refused year leaves the dialog open with every value the user typed: the
// year corrected, OK writes them all.
TEST_F(YearRuleTest, MassTagKeepsTheDialogAndItsValuesAfterARefusedYear) {
    WriteFile(Song("a.mp3"), Cat({Tag(3, Frame(3, "TYER", Latin1Text("1999"))), Audio()}));
    AnswerFolder(fs::canonical(tmp.Path()));
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    TakeMessages();
    bool openAfterRefusal = false;
    std::vector<std::string> keptValues;
    modal->formAnswers.push_back([&](QDialog& form) {
        auto& f = dynamic_cast<ttoolsfo&>(form);
        f.show();
        f.seArtist->SetValue("Band");
        f.seAlbum->SetValue("Disc");
        f.seGenre->SetValue("Jazz");
        f.ieYear->SetValue(12345);
        f.btnToolsOK->click();
        openAfterRefusal = f.isVisible();
        keptValues = {Utf8(f.seArtist->Value()), Utf8(f.seAlbum->Value()), Utf8(f.seGenre->Value()),
                      std::to_string(f.ieYear->Value())};
        f.ieYear->SetValue(2001);
        f.btnToolsOK->click();
        if (f.isVisible()) f.close();
    });
    mainfo->mnuToolsMassTag->trigger();
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(keptValues, (Texts{"Band", "Disc", "Jazz", "12345"}));
    EXPECT_EQ(TakeMessages(), (Texts{Refusal(12345), "Total Files: 1, Tagged Files: 1, Untagged Files: 0"}));
    TID3v2Class tag(U16Path(Song("a.mp3")));
    auto* artist = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TPE1", 1));
    auto* year = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TYER", 1));
    ASSERT_TRUE(artist && year);
    EXPECT_EQ(artist->GetText(), u"Band");
    EXPECT_EQ(year->GetText(), u"2001");
}

// Mass tag names, in its summary, each file whose date the saved version could not
// keep whole; the other files are tagged without a word.
TEST_F(YearRuleTest, MassTagNamesWhatEachFileCouldNotKeep) {
    WriteFile(Song("a.mp3"), Cat({Tag(3, Frame(3, "TDRC", Latin1Text("2004-05-06T10:20:30"))), Audio()}));
    WriteFile(Song("b.mp3"), Cat({Tag(4, Frame(4, "TDRC", Latin1Text("2004-05-06T10:20:30"))), Audio()}));
    AnswerFolder(fs::canonical(tmp.Path()));
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    TakeMessages();
    AnswerMassTagDialog(*modal, {.year = 2011});
    mainfo->mnuToolsMassTag->trigger();
    EXPECT_EQ(TakeMessages(), Texts{Summary("Total Files: 2, Tagged Files: 2, Untagged Files: 0",
                                            {Song("a.mp3").string() + ": Not kept in version 2.3: TDRC: seconds 30"})});
    const auto mutagen = OracleLinesOf({Song("a.mp3"), Song("b.mp3")});
    EXPECT_EQ(DateLines(mutagen[0]), (Texts{"TDAT=0605", "TIME=1020", "TYER=2011"}));
    EXPECT_EQ(DateLines(mutagen[1]), Texts{"TDRC=2011-05-06 10:20:30"});
}

}  // namespace
