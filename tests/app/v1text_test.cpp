// The V1 page and ISO-8859-1: the ID3v1 block is read and written as ISO-8859-1 in
// every locale, as other readers read it; what an ID3v1 field cannot hold (a
// character outside ISO-8859-1, a track above 255, a year above 9999) stops Update
// with a message naming the field, and the file stays as it was.
#include <QCheckBox>
#include <QRadioButton>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "support/V1Oracle.h"

namespace fs = std::filesystem;

namespace {

Bytes Audio() { return FakeAudio(600, 5); }

Bytes Slice(const Bytes& b, size_t offset, size_t len) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(offset), b.begin() + static_cast<ptrdiff_t>(offset + len));
}

// The last 128 bytes of a file.
Bytes V1BlockOf(const Bytes& file) { return file.size() < 128 ? Bytes() : Slice(file, file.size() - 128, 128); }

class V1TextTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
        mainfo->show();
    }
    void OpenFile(const std::string& name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        AnswerFile(dir / name);
        mainfo->mnuFileOpenSingle->trigger();
        ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
    }

public:  // the user's hands, also for the cases' edits
    void ShowPageOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (mainfo->tbwAudio->indexOf(p) >= 0) mainfo->tbwAudio->setCurrentWidget(p);
    }
    // Key by key; letters beyond ASCII come as their text (a surrogate pair as one).
    void Type(QLineEdit* e, const QString& text) {
        ShowPageOf(e);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
            i += n - 1;
        }
        QTest::keyClick(e, Qt::Key_Return);
        ASSERT_EQ(e->text(), text);
    }
    void Type(QSpinBox* e, int value) {
        ShowPageOf(e);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, QString::number(value));
        QTest::keyClick(e, Qt::Key_Return);
        ASSERT_EQ(e->value(), value);
    }
    void Press(QAbstractButton* b) {
        ShowPageOf(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::string StatusLine() const { return Utf8(mainfo->sdMessage->text()); }

protected:
    TempDir tmp, locales;
    fs::path dir;
};

// ISO-8859-1 bytes of a text given as UTF-8 (test data only).
std::string Latin1(const std::string& utf8) {
    std::string r;
    for (char16_t c : QString::fromStdString(utf8).toStdU16String()) r += static_cast<char>(c);
    return r;
}

}  // namespace

TEST_F(V1TextTest, Latin1BlockShownAndWrittenAsTypedInEveryLocale) {
    const Bytes block = V1Block(Latin1("Caf\u00E9 \u00AB1\u00BB"), Latin1("Bj\u00F6rk"), Latin1("D\u00E9but"), "1993",
                                Latin1("\u00C0 bient\u00F4t"), 4, 8);
    for (const std::string& locale : TestLocales(locales.Path())) {
        SCOPED_TRACE(locale);
        TProcessLocale switched(locale);
        ASSERT_TRUE(switched.Ok());
        OpenFile("l.mp3", Cat({Audio(), block}));
        EXPECT_EQ(Utf8(mainfo->seV31Title->text()), "Caf\u00E9 \u00AB1\u00BB");
        EXPECT_EQ(Utf8(mainfo->seV31Artist->text()), "Bj\u00F6rk");
        EXPECT_EQ(Utf8(mainfo->seV31Comment->text()), "\u00C0 bient\u00F4t");

        // Untouched, the block stays byte for byte.
        Press(mainfo->btnV31Update);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(dir / "l.mp3"), Cat({Audio(), block}));

        // "Björk" typed is written as 42 6A F6 72 6B; a 35-character title is cut to
        // its first 30 characters, one byte each.
        Type(mainfo->seV31Artist, QStringLiteral("Bj\u00F6rk"));  // the same text: nothing changes
        Type(mainfo->seV31Title, QString(35, QChar(0xE9)));
        Type(mainfo->seV31Album, QStringLiteral("M\u00FCde \u00FF\u00DF"));
        Press(mainfo->btnV31Update);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
        EXPECT_EQ(StatusLine(), "Tags updated");
        const Bytes file = ReadFile(dir / "l.mp3");
        ASSERT_EQ(file.size(), Audio().size() + 128);
        EXPECT_EQ(Slice(file, 0, Audio().size()), Audio());
        const Bytes v1 = V1BlockOf(file);
        EXPECT_EQ(Slice(v1, 3, 30), Bytes(30, 0xE9));
        EXPECT_EQ(Slice(v1, 33, 6), B({0x42, 0x6A, 0xF6, 0x72, 0x6B, 0}));
        EXPECT_EQ(Slice(v1, 63, 9), B({'M', 0xFC, 'd', 'e', ' ', 0xFF, 0xDF, 0, 0}));
        EXPECT_EQ(Slice(v1, 93, 35), Slice(block, 93, 35));  // year, comment, track, genre

        // Another reader reads what was typed.
        EXPECT_EQ(MutagenV1Lines(dir / "l.mp3"),
                  (std::vector<std::string>{"COMM=\u00C0 bient\u00F4t", "TALB=M\u00FCde \u00FF\u00DF", "TCON=8",
                                            "TDRC=1993", "TIT2=" + Utf8(QString(30, QChar(0xE9))),
                                            "TPE1=Bj\u00F6rk", "TRCK=4"}));
    }
}

TEST_F(V1TextTest, WhatAnId3v1FieldCannotHoldStopsUpdateAndTheFileStays) {
    const Bytes original = Cat({Tag(3, Frame(3, "TIT2", Latin1Text("Song")), 50), Audio(),
                                V1Block("Title", "Artist", "Album", "1999", "note", 3, 17)});
    struct Case {
        const char* what;
        std::function<void(V1TextTest&)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"title", [](V1TextTest& t) { t.Type(mainfo->seV31Title, QStringLiteral("Euro \u20AC")); },
         "The ID3v1 title cannot hold the character \"\u20AC\" (U+20AC): an ID3v1 tag holds ISO-8859-1 (Latin-1) "
         "characters only."},
        {"artist", [](V1TextTest& t) { t.Type(mainfo->seV31Artist, QStringLiteral("\u0150r\u00FClt")); },
         "The ID3v1 artist cannot hold the character \"\u0150\" (U+0150): an ID3v1 tag holds ISO-8859-1 (Latin-1) "
         "characters only."},
        {"album copied from the V2 page",
         [](V1TextTest& t) {
             t.Type(mainfo->seV32Album, QStringLiteral("\u65E5\u672C \U0001F600"));
             mainfo->rbV31DataFrom->click();
             t.Press(mainfo->btnV31Copy);
         },
         "The ID3v1 album cannot hold the character \"\u65E5\" (U+65E5): an ID3v1 tag holds ISO-8859-1 (Latin-1) "
         "characters only."},
        {"track", [](V1TextTest& t) { t.Type(mainfo->ieV31Track, 300); },
         "The ID3v1 track 300 does not fit: the field holds 0 to 255."},
        {"track", [](V1TextTest& t) { t.Type(mainfo->ieV31Track, 256); },
         "The ID3v1 track 256 does not fit: the field holds 0 to 255."},
        {"year", [](V1TextTest& t) { t.Type(mainfo->ieV31Year, 12345); },
         "The ID3v1 year 12345 does not fit: the field holds 0 to 9999."},
        {"year", [](V1TextTest& t) { t.Type(mainfo->ieV31Year, 10000); },
         "The ID3v1 year 10000 does not fit: the field holds 0 to 9999."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        OpenFile("r.mp3", original);
        // An ID3v2 edit in the same Update is not written either.
        Type(mainfo->seV32Title, QStringLiteral("New song"));
        c.edit(*this);
        Press(mainfo->btnV31Update);
        // The engine's box, then the application's naming the file and the cause.
        EXPECT_EQ(TakeMessages(), (std::vector<std::string>{c.message, "ID3 create failed for: " +
                                                                           (dir / "r.mp3").string() + "\n" + c.message}));
        EXPECT_NE(StatusLine(), "Tags updated");
        EXPECT_EQ(ReadFile(dir / "r.mp3"), original);
    }
}

TEST_F(V1TextTest, LargestTrackAndYearAreWritten) {
    OpenFile("m.mp3", Cat({Audio(), V1Block("T", "A", "", "", "", 0, 0)}));
    Type(mainfo->ieV31Track, 255);
    Type(mainfo->ieV31Year, 9999);
    Press(mainfo->btnV31Update);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
    const Bytes v1 = V1BlockOf(ReadFile(dir / "m.mp3"));
    EXPECT_EQ(Slice(v1, 93, 4), Bytes({'9', '9', '9', '9'}));
    EXPECT_EQ(v1[125], 0);
    EXPECT_EQ(v1[126], 255);
    EXPECT_EQ(MutagenV1Lines(dir / "m.mp3"),
              (std::vector<std::string>{"TCON=0", "TDRC=9999", "TIT2=T", "TPE1=A", "TRCK=255"}));
}
