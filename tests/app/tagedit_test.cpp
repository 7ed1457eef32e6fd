// Tag editing: typing into the pages and pressing Update writes the file (read back
// by an independent reader, the audio untouched), the file grid follows, the genre
// and copy buttons, Convert, and the failures: a locked file, a view that did not
// load, a save that fails.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"
#include "id3/TextFrames.h"
#include "support/Oracle.h"

namespace fs = std::filesystem;

namespace {

// The cause the messages name for a file that another program holds locked.
const std::string Locked = "\nThe file is locked by another program.";

// --- Reading the written files independently of the engine ---

// A file cut into its ID3v2 tag, its audio and its ID3v1 block (each may be empty).
struct TParts {
    Bytes tag, audio, v1;
};

TParts PartsOf(const Bytes& f) {
    TParts p;
    size_t start = 0;
    if (f.size() >= 10 && f[0] == 'I' && f[1] == 'D' && f[2] == '3') {
        const size_t size = (size_t(f[6]) << 21) | (size_t(f[7]) << 14) | (size_t(f[8]) << 7) | size_t(f[9]);
        start = std::min(f.size(), 10 + size + ((f[5] & 0x10) ? 10 : 0));
    }
    size_t end = f.size();
    if (end >= start + 128 && f[end - 128] == 'T' && f[end - 127] == 'A' && f[end - 126] == 'G') end -= 128;
    p.tag.assign(f.begin(), f.begin() + start);
    p.audio.assign(f.begin() + start, f.begin() + end);
    p.v1.assign(f.begin() + end, f.end());
    return p;
}

// The raw fields of an ID3v1 block.
struct TV1 {
    std::string title, artist, album, year, comment;
    int track = -1;  // -1: an ID3v1.0 block
    int genre = 0;
    bool operator==(const TV1&) const = default;
};

std::string RawField(const Bytes& b, size_t off, size_t len) {
    std::string s;
    for (size_t i = off; i < off + len && b[i] != 0; ++i) s += static_cast<char>(b[i]);
    return s;
}

std::ostream& operator<<(std::ostream& os, const TV1& v) {
    return os << "{" << v.title << "|" << v.artist << "|" << v.album << "|" << v.year << "|" << v.comment << "|"
              << v.track << "|" << v.genre << "}";
}

TV1 V1Of(const Bytes& block) {
    TV1 v;
    v.title = RawField(block, 3, 30);
    v.artist = RawField(block, 33, 30);
    v.album = RawField(block, 63, 30);
    v.year = RawField(block, 93, 4);
    const bool v11 = block[125] == 0 && block[126] != 0;
    v.comment = RawField(block, 97, v11 ? 28 : 30);
    v.track = v11 ? block[126] : -1;
    v.genre = block[127];
    return v;
}

// The texts of the first frame with the id, and how many frames carry it.
const OracleFrame* FrameOf(const OracleTag& t, const std::string& id) {
    for (const auto& f : t.Frames)
        if (f.Id == id) return &f;
    return nullptr;
}
using Texts = std::vector<std::string>;
Texts TextsOf(const OracleTag& t, const std::string& id) {
    const OracleFrame* f = FrameOf(t, id);
    return f ? f->Texts : Texts{"<none>"};
}
std::vector<std::string> IdsOf(const OracleTag& t) {
    std::vector<std::string> r;
    for (const auto& f : t.Frames) r.push_back(f.Id);
    return r;
}

ino_t InodeOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
}

bool AnyTempFile(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".$$$") return true;
    return false;
}

// Holds a lock on a file as another program would.
class TLock {
public:
    TLock(const fs::path& p, int how) : fd_(::open(p.c_str(), O_RDONLY)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, how | LOCK_NB), 0);
    }
    ~TLock() {
        flock(fd_, LOCK_UN);
        ::close(fd_);
    }

private:
    int fd_;
};

class TagEditTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
        mainfo->show();
    }

    void OpenFolder() {
        AnswerFolder(dir);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
    }
    void OpenFile(const std::string& name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        AnswerFile(dir / name);
        mainfo->mnuFileOpenSingle->trigger();
    }
    int RowOf(const std::string& name) const {
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i)
            if (Utf8(mainfo->sgFiles->Cell(ColFileName, i)) == name) return i;
        return -1;
    }
    // Clicks the file's row in the grid.
    void Select(const std::string& name) {
        QTableView* view = mainfo->sgFiles->View();
        const QModelIndex i = view->model()->index(RowOf(name), ColFileName);
        view->scrollTo(i);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
        ASSERT_EQ(CurrentFile, U16Path(dir / name));
    }
    std::vector<std::string> GridRow(const std::string& name) const {
        return RowTexts(mainfo->sgFiles, RowOf(name));
    }
    std::vector<std::string> Column(int col) const {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(col, i)));
        return r;
    }

    // The user's hands: the page holding a widget is activated before it is used.
    void ShowPageOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (mainfo->tbwAudio->indexOf(p) >= 0) mainfo->tbwAudio->setCurrentWidget(p);
    }
    void Type(QLineEdit* e, const QString& text) {
        ShowPageOf(e);
        e->setFocus();
        e->selectAll();
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        else
            for (QChar c : text)  // key by key; letters beyond ASCII come as their text
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::keyClick(e, Qt::Key_Return);
    }
    void Type(QSpinBox* e, int value) {
        ShowPageOf(e);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, QString::number(value));
        QTest::keyClick(e, Qt::Key_Return);
        ASSERT_EQ(e->value(), value);
    }
    void Choose(QComboBox* box, const QString& text) {
        ShowPageOf(box);
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
    }
    void Press(QAbstractButton* b) {
        ShowPageOf(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void Update() { Press(mainfo->btnUpdate); }
    std::string StatusLine() const { return Utf8(mainfo->sdMessage->text()); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Keeps a copy of the file as it is now, for the reader at the end of the test.
    fs::path Snapshot(const std::string& name, const std::string& as) {
        const fs::path copy = snaps.Path() / as;
        fs::copy_file(dir / name, copy);
        return copy;
    }

    TempDir tmp, snaps;
    fs::path dir;
};

Bytes Audio(size_t n = 700) { return FakeAudio(n, 7); }

// --- Update on the V2 page ---

TEST_F(TagEditTest, TitleWrittenInPlaceAndThroughTheTemporaryFileAndTheGridFollows) {
    // a.mp3 has room to spare in its tag; b.mp3's tag is full, so a longer title
    // makes the engine rewrite the whole file.
    WriteFile(dir / "a.mp3", Cat({Tag(3,
                                      Cat({Frame(3, "TPE1", Latin1Text("Alpha")), Frame(3, "TIT2", Latin1Text("Old")),
                                           Frame(3, "COMM", Cat({B({0}), Str("eng"), B({0}), Str("keep")}))}),
                                      200),
                                  Audio(), V1Block("v1 title", "v1 artist", "", "1990", "note", 2, 17)}));
    WriteFile(dir / "b.mp3", Cat({Tag(4, Frame(4, "TPE1", Latin1Text("Beta"))), Audio(900)}));
    OpenFolder();
    ASSERT_EQ(Column(ColFileName), (Texts{"a.mp3", "b.mp3"}));
    ASSERT_EQ(CurrentFile, U16Path(dir / "a.mp3"));
    const ino_t inodeA = InodeOf(dir / "a.mp3"), inodeB = InodeOf(dir / "b.mp3");
    const Bytes v1Before = PartsOf(ReadFile(dir / "a.mp3")).v1;

    Type(mainfo->seV32Title, QStringLiteral("  New Title  "));
    EXPECT_TRUE(mainfo->Changed.Title);
    EXPECT_FALSE(mainfo->Changed.Artist);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(StatusLine(), "Tags updated");
    EXPECT_EQ(InodeOf(dir / "a.mp3"), inodeA) << "rewritten in place";
    EXPECT_EQ(fs::file_size(dir / "a.mp3"), ReadFile(dir / "a.mp3").size());
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "New Title");
    const fs::path a1 = Snapshot("a.mp3", "a1.mp3");
    {
        const TParts p = PartsOf(ReadFile(dir / "a.mp3"));
        EXPECT_EQ(p.audio, Audio());
        // Nothing on the V1 page changed: its block is the same, byte for byte.
        EXPECT_EQ(p.v1, v1Before);
    }

    // The artist decides the sort order: renaming Alpha to Zeta moves the row.
    Type(mainfo->seV32Artist, QStringLiteral("Zeta"));
    Update();
    EXPECT_EQ(Column(ColFileName), (Texts{"b.mp3", "a.mp3"}));
    EXPECT_EQ(GridRow("a.mp3")[ColSortKey], "Zeta");
    EXPECT_EQ(GridRow("a.mp3")[ColArtist], "Zeta");
    EXPECT_EQ(CurrentRow, RowOf("a.mp3"));
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
    EXPECT_TRUE(modal->messages.empty());
    const fs::path a2 = Snapshot("a.mp3", "a2.mp3");

    // The other file: its tag cannot take the longer title in place.
    Select("b.mp3");
    Type(mainfo->seV32Title, QString::fromUtf8("Longer title \xC3\xA9\xE2\x82\xAC"));
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(StatusLine(), "Tags updated");
    EXPECT_NE(InodeOf(dir / "b.mp3"), inodeB) << "rewritten through the temporary file";
    EXPECT_FALSE(AnyTempFile(dir));
    EXPECT_EQ(PartsOf(ReadFile(dir / "b.mp3")).audio, Audio(900));
    EXPECT_EQ(GridRow("b.mp3")[ColSong], "Longer title \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "New Title") << "the other row is untouched";

    const auto tags = ReadTagsWithOracle({a1, a2, dir / "b.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(tags[0].Major, 3);
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"New Title"});
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"Alpha"});
    EXPECT_EQ(TextsOf(tags[0], "COMM"), Texts{"keep"});
    EXPECT_EQ(TextsOf(tags[1], "TPE1"), Texts{"Zeta"});
    EXPECT_EQ(TextsOf(tags[1], "TIT2"), Texts{"New Title"});
    ASSERT_TRUE(tags[2].Ok) << tags[2].Error;
    EXPECT_EQ(tags[2].Major, 4);
    EXPECT_EQ(TextsOf(tags[2], "TIT2"), Texts{"Longer title \xC3\xA9\xE2\x82\xAC"});
    EXPECT_EQ(TextsOf(tags[2], "TPE1"), Texts{"Beta"});
}

TEST_F(TagEditTest, ClearedFieldsTrackAndYearOnAVersion23Tag) {
    OpenFile("s.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Band")), Frame(3, "TPE2", Latin1Text("Others")),
                                       Frame(3, "TIT2", Latin1Text("Song")), Frame(3, "TALB", Latin1Text("Disc")),
                                       Frame(3, "TRCK", Latin1Text("3"))}),
                                  64),
                              Audio()}));
    ASSERT_EQ(mainfo->ieV32Track->value(), 3);
    ASSERT_EQ(mainfo->ieV32Tracks->value(), 0);  // no total: the field stays empty

    // Clearing the album and the title removes their frames and empties the cells.
    Type(mainfo->seV32Album, QString());
    Type(mainfo->seV32Title, QString());
    // Track 5 of 12 and a year, which a 2.3 tag keeps in TYER; group and refinement.
    Type(mainfo->ieV32Track, 5);
    Type(mainfo->ieV32Tracks, 12);
    Type(mainfo->ieV32Year, 1999);
    Type(mainfo->seGenreGroup, QStringLiteral("Grouping"));
    Type(mainfo->seGenreRefinement, QStringLiteral("Remaster"));
    Type(mainfo->seV32OtherArtists, QString::fromUtf8("\xD0\x9E\xD1\x80\xD0\xBA"));  // beyond ISO-8859-1
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(GridRow("s.mp3")[ColAlbum], "");
    EXPECT_EQ(GridRow("s.mp3")[ColSong], "");
    EXPECT_EQ(GridRow("s.mp3")[ColArtist], "Band");
    const fs::path first = Snapshot("s.mp3", "first.mp3");

    // And back: no track, no year.
    Type(mainfo->ieV32Track, 0);
    Type(mainfo->ieV32Tracks, 0);
    Type(mainfo->ieV32Year, 0);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(PartsOf(ReadFile(dir / "s.mp3")).audio, Audio());

    const auto tags = ReadTagsWithOracle({first, dir / "s.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(tags[0].Major, 3);
    EXPECT_EQ(IdsOf(tags[0]), (Texts{"TPE1", "TPE2", "TRCK", "TYER", "TIT1", "TIT3"}));
    EXPECT_EQ(TextsOf(tags[0], "TRCK"), Texts{"05/12"});
    EXPECT_EQ(TextsOf(tags[0], "TYER"), Texts{"1999"});
    EXPECT_EQ(TextsOf(tags[0], "TIT1"), Texts{"Grouping"});
    EXPECT_EQ(TextsOf(tags[0], "TIT3"), Texts{"Remaster"});
    EXPECT_EQ(TextsOf(tags[0], "TPE2"), Texts{"\xD0\x9E\xD1\x80\xD0\xBA"});
    EXPECT_EQ(IdsOf(tags[1]), (Texts{"TPE1", "TPE2", "TIT1", "TIT3"}));
}

TEST_F(TagEditTest, YearGoesIntoTheFrameTheVersionHolds) {
    struct Case {
        std::string name;
        Bytes file;
        int writtenMajor;
        std::string frame;
        std::string other;  // a frame the version does not use for the year
        Texts otherAfter = {"<none>"};  // what that frame holds after the Update
    };
    const std::vector<Case> cases = {
        {"v23.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("A")), 32), Audio()}), 3, "TYER", "TDRC"},
        {"v24.mp3", Cat({Tag(4, Frame(4, "TPE1", Latin1Text("A")), 32), Audio()}), 4, "TDRC", "TYER"},
        {"none.mp3", Audio(), 4, "TDRC", "TYER"},
        // A 2.2 tag keeps its version.
        {"v22.mp3", Cat({Tag(2, Frame(2, "TP1", Latin1Text("A")), 32), Audio()}), 2, "TYER", "TDRC"},
        // An existing recording time keeps its month and day.
        {"date.mp3", Cat({Tag(4, Frame(4, "TDRC", Latin1Text("1980-02-03")), 32), Audio()}), 4, "TDRC", "TYER"},
        // A date frame of the other version, as other taggers leave them, is no
        // reason to refuse the save and keeps no old year: in 2.4 the recording
        // time takes over what a TYER held, in 2.3 a TDRC becomes the 2.3 frames
        // with the new year, keeping its month and day; the other fields of the
        // same Update are written.
        {"v24tyer.mp3",
         Cat({Tag(4, Cat({Frame(4, "TYER", Latin1Text("1999")), Frame(4, "TPE1", Latin1Text("A"))}), 32), Audio()}),
         4, "TDRC", "TYER"},
        {"v23tdrc.mp3",
         Cat({Tag(3, Cat({Frame(3, "TDRC", Latin1Text("2010-05-06")), Frame(3, "TPE1", Latin1Text("A"))}), 32),
              Audio()}),
         3, "TYER", "TDRC"},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases) {
        OpenFile(c.name, c.file);
        // A file without an ID3v2 tag shows no V2 edits until the box is ticked.
        if (!mainfo->beV32Tags->isChecked()) mainfo->beV32Tags->click();
        Type(mainfo->ieV32Year, 2004);
        Type(mainfo->seV32Title, QStringLiteral("T"));
        Update();
        EXPECT_EQ(TakeMessages(), Texts{}) << c.name;
        EXPECT_EQ(StatusLine(), "Tags updated") << c.name;
        // The pages show the file again: the year just written.
        EXPECT_EQ(mainfo->ieV32Year->value(), 2004) << c.name;
        EXPECT_EQ(PartsOf(ReadFile(dir / c.name)).audio, Audio()) << c.name;
        files.push_back(dir / c.name);
    }
    const auto tags = ReadTagsWithOracle(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(tags[i].Ok) << tags[i].Error;
        EXPECT_EQ(tags[i].Major, cases[i].writtenMajor);
        EXPECT_NE(FrameOf(tags[i], cases[i].frame), nullptr);
        EXPECT_EQ(TextsOf(tags[i], cases[i].other), cases[i].otherAfter);
        EXPECT_EQ(TextsOf(tags[i], "TIT2"), Texts{"T"});
    }
    EXPECT_EQ(TextsOf(tags[0], "TYER"), Texts{"2004"});
    EXPECT_EQ(TextsOf(tags[1], "TDRC"), Texts{"2004"});
    EXPECT_EQ(IdsOf(tags[2]), (Texts{"TIT2", "TDRC"}));
    EXPECT_EQ(TextsOf(tags[2], "TDRC"), Texts{"2004"});
    // The reader names 2.2 frames by their 2.3 ids.
    EXPECT_EQ(TextsOf(tags[3], "TYER"), Texts{"2004"});
    EXPECT_EQ(TextsOf(tags[3], "TPE1"), Texts{"A"});
    EXPECT_EQ(TextsOf(tags[4], "TDRC"), Texts{"2004-02-03"});
    // TagLib too shows the new year alone, with the day and month kept.
    EXPECT_EQ(TextsOf(tags[6], "TDAT"), Texts{"0605"});
    const std::string taglib23 = TagLibLines(files[6]);
    EXPECT_NE(taglib23.find("TDRC=2004-05-06"), std::string::npos) << taglib23;
    EXPECT_EQ(taglib23.find("2010"), std::string::npos) << taglib23;
    EXPECT_EQ(TagLibLines(files[5]).find("1999"), std::string::npos);
    EXPECT_EQ(TextsOf(tags[5], "TDRC"), Texts{"2004"});
    EXPECT_EQ(TextsOf(tags[6], "TYER"), Texts{"2004"});
}

TEST_F(TagEditTest, UpdateRightAfterLoadingWritesNoV2Field) {
    const Bytes file =
        Cat({Tag(4, Cat({Frame(4, "TPE1", Latin1Text("  Padded  ")), Frame(4, "TRCK", Latin1Text("7 of 9")),
                         Frame(4, "TCON", Latin1Text("(17)Live"))}),
                 40),
             Audio(), V1Block("T", "A", "Al", "2001", "c", 3, 17)});
    OpenFile("same.mp3", file);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(StatusLine(), "Tags updated");
    // The frames keep their texts (the artist is not replaced by the trimmed edit),
    // the ID3v1 block and the audio are unchanged.
    const TParts p = PartsOf(ReadFile(dir / "same.mp3"));
    EXPECT_EQ(p.audio, Audio());
    EXPECT_EQ(p.v1, PartsOf(file).v1);
    EXPECT_EQ(p.tag.size(), PartsOf(file).tag.size());
    const auto tags = ReadTagsWithOracle({dir / "same.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(tags[0].Major, 4);
    EXPECT_EQ(IdsOf(tags[0]), (Texts{"TPE1", "TRCK", "TCON"}));
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"  Padded  "});
    EXPECT_EQ(TextsOf(tags[0], "TRCK"), Texts{"7 of 9"});
    EXPECT_EQ(TextsOf(tags[0], "TCON"), Texts{"(17)Live"});
}

// --- Genres ---

TEST_F(TagEditTest, GenreButtonsAndTheGenreFrame) {
    OpenFile("g.mp3", Cat({Tag(4, Frame(4, "TCON", Str(std::string("\0(17)Live\0My Style", 18))), 16), Audio()}));
    using Rows = std::vector<std::string>;
    auto rows = [](TStringGrid* g) {
        Rows r;
        for (int i = 0; i < g->RowCount(); ++i) r.push_back(Utf8(g->Cell(0, i)));
        return r;
    };
    ASSERT_EQ(rows(mainfo->sgV2Genres), Rows{"Rock:Live"});
    ASSERT_EQ(rows(mainfo->sgGenresUnknown), Rows{"My Style"});
    ASSERT_EQ(Utf8(mainfo->lbV2Genres->Value()), "Rock");

    // The boxes: a duplicate of each grid, nothing typed, nothing focused.
    Press(mainfo->btnGenreAdd);  // "Rock" differs from "Rock:Live": added
    Press(mainfo->btnGenreAdd);
    Type(mainfo->seGenreUnknown, QStringLiteral("  MY STYLE "));
    Press(mainfo->btnGenreUnknownAdd);
    Type(mainfo->seGenreUnknown, QStringLiteral("rock"));
    Press(mainfo->btnGenreUnknownAdd);
    Type(mainfo->seGenreUnknown, QString());
    Press(mainfo->btnGenreUnknownAdd);
    mainfo->sgV2Genres->SetFocusedRow(-1);
    mainfo->sgGenresUnknown->SetFocusedRow(-1);
    Press(mainfo->btnGenreDelete);
    Press(mainfo->btnGenreUnknownDelete);
    EXPECT_EQ(TakeMessages(), (Texts{"Duplicate genre: Rock", "Duplicate genre: my style", "Duplicate genre: rock",
                                     "No genre entered", "Select a genre to delete", "Select a genre to delete"}));
    EXPECT_EQ(rows(mainfo->sgV2Genres), (Rows{"Rock:Live", "Rock"}));
    EXPECT_EQ(rows(mainfo->sgGenresUnknown), Rows{"My Style"});

    // Jazz from the list, a user-defined text, the plain Rock row deleted.
    Choose(mainfo->lbV2Genres, QStringLiteral("Jazz"));
    Press(mainfo->btnGenreAdd);
    Type(mainfo->seGenreUnknown, QStringLiteral("  Chill Out "));
    Press(mainfo->btnGenreUnknownAdd);
    EXPECT_EQ(Utf8(mainfo->seGenreUnknown->text()), "  Chill Out ") << "the edit keeps its text";
    mainfo->sgV2Genres->SetFocusedRow(1);
    Press(mainfo->btnGenreDelete);
    EXPECT_EQ(rows(mainfo->sgV2Genres), (Rows{"Rock:Live", "Jazz"}));
    EXPECT_EQ(rows(mainfo->sgGenresUnknown), (Rows{"My Style", "Chill Out"}));
    EXPECT_TRUE(mainfo->Changed.Genre);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(GridRow("g.mp3")[ColGenre], "Rock:Live/Jazz/My Style/Chill Out");
    const fs::path four = Snapshot("g.mp3", "four.mp3");

    // One row fewer keeps the frame with the rest.
    mainfo->sgGenresUnknown->SetFocusedRow(0);
    Press(mainfo->btnGenreUnknownDelete);
    Update();
    const fs::path three = Snapshot("g.mp3", "three.mp3");

    // No rows at all removes the frame.
    while (mainfo->sgV2Genres->RowCount() > 0) {
        mainfo->sgV2Genres->SetFocusedRow(0);
        Press(mainfo->btnGenreDelete);
    }
    mainfo->sgGenresUnknown->SetFocusedRow(0);
    Press(mainfo->btnGenreUnknownDelete);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(GridRow("g.mp3")[ColGenre], "");
    EXPECT_EQ(PartsOf(ReadFile(dir / "g.mp3")).audio, Audio());

    const auto tags = ReadTagsWithOracle({four, three, dir / "g.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    // The refined genre stays genre 17 with its refinement.
    EXPECT_EQ(TextsOf(tags[0], "TCON"), (Texts{"(17)Live", "(8)", "My Style", "Chill Out"}));
    EXPECT_EQ(TextsOf(tags[1], "TCON"), (Texts{"(17)Live", "(8)", "Chill Out"}));
    EXPECT_EQ(FrameOf(tags[2], "TCON"), nullptr);
}

// --- The V1 page ---

TEST_F(TagEditTest, Id3v1BlockKeptWrittenRewrittenAndCutOff) {
    const std::string comment30 = "abcdefghijklmnopqrstuvwxyz1234";
    const Bytes v10 = V1Block("Title", "Artist", "Album", "", comment30, 0, 200);
    OpenFile("one.mp3", Cat({Audio(), v10}));
    ASSERT_TRUE(mainfo->beV31Tags->isChecked());
    ASSERT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV1TextTags);

    // Nothing edited: the ID3v1.0 block keeps its empty year, 30-character comment
    // and genre byte, and no ID3v2 tag appears.
    Press(mainfo->btnV31Update);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(StatusLine(), "Tags updated");
    EXPECT_EQ(ReadFile(dir / "one.mp3"), Cat({Audio(), v10}));

    // A track number needs the ID3v1.1 layout; a typed year is written.
    Type(mainfo->seV31Title, QStringLiteral("New"));
    Type(mainfo->ieV31Track, 9);
    Type(mainfo->ieV31Year, 1987);
    Choose(mainfo->lbV1genres, QStringLiteral("Jazz"));
    Press(mainfo->btnV31Update);
    EXPECT_TRUE(modal->messages.empty());
    TParts p = PartsOf(ReadFile(dir / "one.mp3"));
    EXPECT_TRUE(p.tag.empty());
    EXPECT_EQ(p.audio, Audio());
    EXPECT_EQ(V1Of(p.v1), (TV1{"New", "Artist", "Album", "1987", comment30.substr(0, 28), 9, 8}));

    // Year 0 writes no year; "Unknown" writes no genre.
    Type(mainfo->ieV31Year, 0);
    Choose(mainfo->lbV1genres, QStringLiteral("Unknown"));
    Press(mainfo->btnV31Update);
    p = PartsOf(ReadFile(dir / "one.mp3"));
    EXPECT_EQ(V1Of(p.v1), (TV1{"New", "Artist", "Album", "", comment30.substr(0, 28), 9, 255}));

    // Unticked: the block is cut off and the V1 edits are emptied.
    mainfo->beV31Tags->click();
    Press(mainfo->btnV31Update);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(ReadFile(dir / "one.mp3"), Audio());
    EXPECT_EQ(Utf8(mainfo->seV31Title->text()), "");
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), -1);

    // Ticked again on a file without a block: a new one is appended.
    mainfo->beV31Tags->click();
    Type(mainfo->seV31Artist, QStringLiteral("Someone"));
    Type(mainfo->ieV31Year, 2020);
    Press(mainfo->btnV31Update);
    p = PartsOf(ReadFile(dir / "one.mp3"));
    EXPECT_EQ(p.audio, Audio());
    ASSERT_EQ(p.v1.size(), 128u);
    EXPECT_EQ(V1Of(p.v1), (TV1{"", "Someone", "", "2020", "", -1, 255}));
}

TEST_F(TagEditTest, Id3v1YearThatIsNoNumberIsShownAsNoneAndKept) {
    const Bytes block = V1Block("Title", "Artist", "Album", "19x9", "note", 4, 17);
    OpenFile("y.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band")), 20), Audio(), block}));
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
    EXPECT_EQ(mainfo->ieV31Year->value(), 0);
    EXPECT_EQ(Utf8(mainfo->seV32Artist->text()), "Band");

    Type(mainfo->seV31Title, QStringLiteral("Other"));
    Press(mainfo->btnV31Update);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(V1Of(PartsOf(ReadFile(dir / "y.mp3")).v1), (TV1{"Other", "Artist", "Album", "19x9", "note", 4, 17}));

    Type(mainfo->ieV31Year, 2001);
    Press(mainfo->btnV31Update);
    const TParts p = PartsOf(ReadFile(dir / "y.mp3"));
    EXPECT_EQ(V1Of(p.v1), (TV1{"Other", "Artist", "Album", "2001", "note", 4, 17}));
    EXPECT_EQ(p.audio, Audio());
}

TEST_F(TagEditTest, UntickedV2BoxRemovesTheCommonFramesOnly) {
    OpenFile("u.mp3",
             Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Band")), Frame(3, "TIT2", Latin1Text("Song")),
                              Frame(3, "TALB", Latin1Text("Disc")), Frame(3, "TIT1", Latin1Text("G")),
                              Frame(3, "TRCK", Latin1Text("1")), Frame(3, "TYER", Latin1Text("1999")),
                              Frame(3, "TCON", Latin1Text("(17)")), Frame(3, "TCOM", Latin1Text("Writer")),
                              Frame(3, "COMM", Cat({B({0}), Str("eng"), B({0}), Str("keep")})),
                              Frame(3, "TPE1", Latin1Text("Second Band"))})),
                 Audio()}));
    mainfo->beV32Tags->click();
    ASSERT_FALSE(mainfo->beV32Tags->isChecked());
    Update();
    EXPECT_TRUE(modal->messages.empty());
    // The pages and the grid show what the file now holds: the second artist
    // frame, no year.
    EXPECT_TRUE(mainfo->beV32Tags->isChecked());
    EXPECT_EQ(Utf8(mainfo->seV32Artist->text()), "Second Band");
    EXPECT_EQ(mainfo->ieV32Year->value(), 0);
    EXPECT_EQ(GridRow("u.mp3")[ColArtist], "Second Band");
    EXPECT_EQ(GridRow("u.mp3")[ColSong], "");
    EXPECT_EQ(GridRow("u.mp3")[ColGenre], "");
    EXPECT_EQ(PartsOf(ReadFile(dir / "u.mp3")).audio, Audio());
    const auto tags = ReadTagsWithOracle({dir / "u.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(IdsOf(tags[0]), (Texts{"TCOM", "COMM", "TPE1"}));
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"Second Band"});
}

// --- Copy buttons ---

TEST_F(TagEditTest, CopyButtonsBothWays) {
    const Bytes v1 = V1Block("V1 Title", "V1 Artist", "V1 Album", "1977", "c", 6, 8);
    OpenFile("c.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("V2 Artist")), Frame(3, "TPE2", Latin1Text("O")),
                                       Frame(3, "TIT2", Latin1Text("V2 Title"))}),
                               100),
                           Audio(), v1}));

    // The V1 page's button, "to": V1 fields onto the V2 page, the genre added.
    mainfo->rbV31DataTo->click();
    Press(mainfo->btnV31Copy);
    EXPECT_EQ(Utf8(mainfo->seV32Artist->text()), "V1 Artist");
    EXPECT_EQ(Utf8(mainfo->seV32OtherArtists->text()), "");
    EXPECT_EQ(Utf8(mainfo->seV32Album->text()), "V1 Album");
    EXPECT_EQ(mainfo->ieV32Track->value(), 6);
    EXPECT_EQ(mainfo->ieV32Year->value(), 1977);
    EXPECT_EQ(mainfo->sgV2Genres->RowCount(), 1);
    EXPECT_EQ(Utf8(mainfo->sgV2Genres->Cell(0, 0)), "Jazz");
    EXPECT_TRUE(mainfo->Changed.Artist && mainfo->Changed.OtherArtists && mainfo->Changed.Title && mainfo->Changed.Album && mainfo->Changed.Track && mainfo->Changed.Year &&
                mainfo->Changed.Genre);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(GridRow("c.mp3")[ColArtist], "V1 Artist");
    const fs::path toV2 = Snapshot("c.mp3", "tov2.mp3");

    // The V2 page's button, "to": V2 fields onto the V1 page.
    Type(mainfo->seV32Title, QStringLiteral("Fresh"));
    Type(mainfo->ieV32Track, 11);
    mainfo->rbV32DataTo->click();
    Press(mainfo->btnV32Copy);
    EXPECT_EQ(Utf8(mainfo->seV31Title->text()), "Fresh");
    EXPECT_EQ(mainfo->ieV31Track->value(), 11);
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), mainfo->lbV2Genres->ItemIndex());
    Update();
    EXPECT_EQ(V1Of(PartsOf(ReadFile(dir / "c.mp3")).v1),
              (TV1{"Fresh", "V1 Artist", "V1 Album", "1977", "c", 11, 8}));

    // The V2 page's button, "from": V1 onto V2 without the genre.
    Type(mainfo->seV31Artist, QStringLiteral("Copied"));
    mainfo->rbV32DataFrom->click();
    Press(mainfo->btnV32Copy);
    EXPECT_EQ(Utf8(mainfo->seV32Artist->text()), "Copied");
    EXPECT_EQ(mainfo->sgV2Genres->RowCount(), 1);
    EXPECT_TRUE(modal->messages.empty());

    // The V1 page's button, "from": V2 onto V1.
    Type(mainfo->seV32Album, QStringLiteral("Album Two"));
    mainfo->rbV31DataFrom->click();
    Press(mainfo->btnV31Copy);
    EXPECT_EQ(Utf8(mainfo->seV31Album->text()), "Album Two");
    Update();
    EXPECT_TRUE(modal->messages.empty());
    const TParts p = PartsOf(ReadFile(dir / "c.mp3"));
    EXPECT_EQ(p.audio, Audio());
    EXPECT_EQ(V1Of(p.v1), (TV1{"Fresh", "Copied", "Album Two", "1977", "c", 11, 8}));

    const auto tags = ReadTagsWithOracle({toV2, dir / "c.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(IdsOf(tags[0]), (Texts{"TPE1", "TIT2", "TALB", "TRCK", "TYER", "TCON"}));
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"V1 Artist"});
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"V1 Title"});
    EXPECT_EQ(TextsOf(tags[0], "TRCK"), Texts{"06"});
    EXPECT_EQ(TextsOf(tags[0], "TYER"), Texts{"1977"});
    EXPECT_EQ(TextsOf(tags[0], "TCON"), Texts{"(8)"});
    EXPECT_EQ(TextsOf(tags[1], "TPE1"), Texts{"Copied"});
    EXPECT_EQ(TextsOf(tags[1], "TIT2"), Texts{"Fresh"});
    EXPECT_EQ(TextsOf(tags[1], "TALB"), Texts{"Album Two"});
    EXPECT_EQ(TextsOf(tags[1], "TRCK"), Texts{"11"});
}

// --- Convert ---

TEST_F(TagEditTest, ConvertBetweenVersions) {
    struct Case {
        std::string name;
        Bytes tag;
        Texts boxes;
        int major;  // afterwards
    };
    const Bytes comm3 = Frame(3, "COMM", Cat({B({0}), Str("eng"), B({0}), Str("note")}));
    const std::vector<Case> cases = {
        {"v23.mp3",
         Tag(3, Cat({Frame(3, "TIT2", Latin1Text("Song")), Frame(3, "TYER", Latin1Text("1999")), comm3})),
         {"version 2.4", "Tags converted"},
         4},
        {"v24.mp3",
         Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Song")), Frame(4, "TDRC", Latin1Text("1999"))})),
         {"version 2.3", "Tags converted"},
         3},
        {"v22.mp3",
         Tag(2, Cat({Frame(2, "TT2", Latin1Text("Song")), Frame(2, "TYE", Latin1Text("1999"))})),
         {"version 2.3", "Tags converted"},
         3},
        // A mood has no place in a 2.3 tag.
        {"mood.mp3",
         Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Song")), Frame(4, "TMOO", Latin1Text("calm"))})),
         {"version 2.3", "Conversion failed. Not allowed in version 2.3: TMOO"},
         4},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases) {
        const Bytes file = Cat({c.tag, Audio(), V1Block("t", "a", "b", "1999", "c", 1, 2)});
        OpenFile(c.name, file);
        EXPECT_EQ(TakeMessages(), Texts{}) << c.name;
        Press(mainfo->btnAllTagsConvert);
        EXPECT_EQ(TakeMessages(), c.boxes) << c.name;
        const TParts p = PartsOf(ReadFile(dir / c.name));
        EXPECT_EQ(p.audio, Audio()) << c.name;
        EXPECT_EQ(p.v1, PartsOf(file).v1) << c.name;
        if (c.boxes.back() != "Tags converted") {
            EXPECT_EQ(ReadFile(dir / c.name), file) << c.name;
        }
        files.push_back(dir / c.name);
    }

    // No ID3v2 tag: nothing to convert, the file stays.
    const Bytes bare = Cat({Audio(), V1Block("t", "a", "b", "1999", "c", 1, 2)});
    OpenFile("bare.mp3", bare);
    Press(mainfo->btnAllTagsConvert);
    EXPECT_EQ(TakeMessages(), Texts{"No ID3v2 tag to convert in: " + Path("bare.mp3")});
    EXPECT_EQ(ReadFile(dir / "bare.mp3"), bare);

    // A file that another program holds locked.
    OpenFile("locked.mp3", Cat({cases[0].tag, Audio()}));
    {
        TLock lock(dir / "locked.mp3", LOCK_EX);
        Press(mainfo->btnAllTagsConvert);
    }
    EXPECT_EQ(TakeMessages(), (Texts{"10: Mortel Create failed for " + Path("locked.mp3"),
                                     "ID3 create failed for: " + Path("locked.mp3") + Locked}));
    EXPECT_FALSE(CurrentTag);

    const auto tags = ReadTagsWithOracle(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(tags[i].Ok) << tags[i].Error;
        EXPECT_EQ(tags[i].Major, cases[i].major);
        EXPECT_EQ(TextsOf(tags[i], "TIT2"), Texts{"Song"});
    }
    EXPECT_EQ(TextsOf(tags[0], "TDRC"), Texts{"1999"});
    EXPECT_EQ(FrameOf(tags[0], "TYER"), nullptr);
    EXPECT_EQ(TextsOf(tags[0], "COMM"), Texts{"note"});
    EXPECT_EQ(TextsOf(tags[1], "TYER"), Texts{"1999"});
    EXPECT_EQ(FrameOf(tags[1], "TDRC"), nullptr);
    EXPECT_EQ(TextsOf(tags[2], "TYER"), Texts{"1999"});
    EXPECT_EQ(TextsOf(tags[3], "TMOO"), Texts{"calm"});
}

// --- Failures ---

TEST_F(TagEditTest, LockedFileIsReportedAndNothingChanges) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TPE1", "Alpha"}, {"TIT2", "Old"}}));
    WriteFile(dir / "b.mp3", Mp3WithTextFrames(3, {{"TPE1", "Beta"}}));
    OpenFolder();
    const Bytes before = ReadFile(dir / "a.mp3");
    Type(mainfo->seV32Title, QStringLiteral("New"));
    Type(mainfo->seV32Artist, QStringLiteral("Zulu"));

    // Held exclusively: the file cannot even be read.
    {
        TLock lock(dir / "a.mp3", LOCK_EX);
        Update();
    }
    EXPECT_EQ(TakeMessages(), (Texts{"10: Mortel Create failed for " + Path("a.mp3"),
                                     "ID3 create failed for: " + Path("a.mp3") + Locked}));
    EXPECT_EQ(StatusLine(), Path("a.mp3"));

    // Held for reading: the tag is read, the save cannot lock the file (the
    // engine's own boxes, if any, come first).
    {
        TLock lock(dir / "a.mp3", LOCK_SH);
        Update();
    }
    const Texts boxes = TakeMessages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "ID3 create failed for: " + Path("a.mp3") + Locked);
    EXPECT_EQ(StatusLine(), Path("a.mp3"));
    EXPECT_FALSE(CurrentTag);
    EXPECT_EQ(ReadFile(dir / "a.mp3"), before);
    EXPECT_FALSE(AnyTempFile(dir));
    // The grid still shows what the file holds, in the same order.
    EXPECT_EQ(Column(ColFileName), (Texts{"a.mp3", "b.mp3"}));
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "Old");
    EXPECT_EQ(GridRow("a.mp3")[ColArtist], "Alpha");
    // The pages and flags keep the edits; once the lock is gone they are written.
    EXPECT_TRUE(mainfo->Changed.Title);
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(StatusLine(), "Tags updated");
    EXPECT_EQ(Column(ColFileName), (Texts{"b.mp3", "a.mp3"}));
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "New");
}

// A title longer than a line edit takes by default (32,767 characters) is kept
// whole: pasted and saved, and shown again from the file.
TEST_F(TagEditTest, APastedTitleOfAnyLengthIsSavedAndShownWhole) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TIT2", "Short"}}));
    OpenFolder();
    QString title;
    for (int i = 0; title.size() < 40000; ++i) title += QString::number(i) + u' ';
    title += u"end";
    QLineEdit* e = mainfo->seV32Title;
    ShowPageOf(e);
    e->setFocus();
    e->selectAll();
    e->insert(title);  // what a paste does
    EXPECT_EQ(e->text().size(), title.size());
    Update();
    EXPECT_TRUE(modal->messages.empty());
    TID3v2Class tag(U16Path(dir / "a.mp3"));
    auto* saved = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2", 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetText().size(), title.size());
    EXPECT_TRUE(saved->GetText() == title.toStdU16String());
    // Shown again from the file after the save.
    EXPECT_TRUE(mainfo->seV32Title->text() == title);
}

TEST_F(TagEditTest, UpdateFindsTheRowOfTheFileAfterTheGridWasResorted) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TPE1", "Alpha"}, {"TIT2", "Zulu"}}));
    WriteFile(dir / "b.mp3", Mp3WithTextFrames(3, {{"TPE1", "Beta"}, {"TIT2", "Mike"}}));
    OpenFolder();
    ASSERT_EQ(CurrentFile, U16Path(dir / "a.mp3"));
    ASSERT_EQ(CurrentRow, 0);
    // Sorting by song puts b first; the pages still show a.
    Choose(mainfo->lbSortBy, QStringLiteral("Song"));
    ASSERT_EQ(Column(ColFileName), (Texts{"b.mp3", "a.mp3"}));
    Type(mainfo->seV32Title, QStringLiteral("Able"));
    Update();
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Column(ColFileName), (Texts{"a.mp3", "b.mp3"}));
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "Able");
    EXPECT_EQ(GridRow("a.mp3")[ColSortKey], "Able");
    EXPECT_EQ(GridRow("b.mp3")[ColSong], "Mike");
    EXPECT_EQ(GridRow("b.mp3")[ColSortKey], "Mike");
    EXPECT_EQ(CurrentRow, 0);
}

TEST_F(TagEditTest, PagesThatDidNotLoadAreNeverWritten) {
    const Bytes rich = Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Alpha")), Frame(3, "TIT2", Latin1Text("Song"))})),
                            Audio(), V1Block("t", "a", "b", "1999", "c", 1, 2)});
    WriteFile(dir / "a.mp3", rich);
    OpenFolder();
    // The next load fails while another program holds the file; the boxes stay
    // ticked and the edits empty.
    {
        TLock lock(dir / "a.mp3", LOCK_EX);
        mainfo->sgFilesOnCellEvent(0, 0);
    }
    ASSERT_EQ(TakeMessages().size(), 2u);
    ASSERT_TRUE(mainfo->beV31Tags->isChecked());
    ASSERT_TRUE(mainfo->beV32Tags->isChecked());
    Type(mainfo->seV32Title, QStringLiteral("Half"));
    Update();
    Press(mainfo->btnV31Update);
    EXPECT_EQ(TakeMessages(), (Texts{"ID3 create failed for: " + Path("a.mp3"),
                                     "ID3 create failed for: " + Path("a.mp3")}));
    EXPECT_EQ(StatusLine(), Path("a.mp3"));
    EXPECT_EQ(ReadFile(dir / "a.mp3"), rich);
    EXPECT_EQ(GridRow("a.mp3")[ColSong], "Song");

    // A list reload that drops the shown row ends what the pages stand for.
    mainfo->sgFilesOnCellEvent(0, 0);
    ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
    mainfo->sgFiles->SetRowCount(0);
    Update();
    EXPECT_EQ(TakeMessages(), Texts{"ID3 create failed for: " + Path("a.mp3")});
    EXPECT_EQ(ReadFile(dir / "a.mp3"), rich);
}

TEST_F(TagEditTest, UpdateNeverWritesThePagesOverAnotherProgramsNewerTag) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TPE1", "Alpha"}, {"TIT2", "Mine"}}));
    OpenFolder();
    ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
    // Another program writes its own tag while the pages show the old one.
    const Bytes theirs = Mp3WithTextFrames(3, {{"TPE1", "Theirs"}, {"TIT2", "Theirs too"}});
    WriteFile(dir / "a.mp3", theirs);
    Type(mainfo->seV32Title, QStringLiteral("Edited"));
    Update();
    EXPECT_EQ(TakeMessages(),
              Texts{Path("a.mp3") + " was changed by another program after it was loaded; nothing was written."});
    EXPECT_EQ(ReadFile(dir / "a.mp3"), theirs);

    // Shown again, the file takes edits, also twice in a row and after a conversion.
    mainfo->sgFilesOnCellEvent(0, 0);
    Type(mainfo->seV32Title, QStringLiteral("Edited"));
    Update();
    Type(mainfo->seV32Album, QStringLiteral("Album"));
    Update();
    Press(mainfo->btnAllTagsConvert);
    ASSERT_EQ(TakeMessages(), (Texts{"version 2.4", "Tags converted"}));
    Type(mainfo->seV32Title, QStringLiteral("Final"));
    Update();
    EXPECT_EQ(TakeMessages(), Texts{});
    const auto tags = ReadTagsWithOracle({dir / "a.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"Final"});
    EXPECT_EQ(TextsOf(tags[0], "TALB"), Texts{"Album"});
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"Theirs"});
}

TEST_F(TagEditTest, FieldOnChangeRecordsOnlyEditsOutsideALoad) {
    OpenFile("f.mp3", Mp3WithTextFrames(4, {{"TPE1", "A"}}));
    const std::vector<std::pair<QWidget*, bool*>> fields = {
        {mainfo->seV32Artist, &mainfo->Changed.Artist},   {mainfo->seV32OtherArtists, &mainfo->Changed.OtherArtists},
        {mainfo->seV32Title, &mainfo->Changed.Title},     {mainfo->seV32Album, &mainfo->Changed.Album},
        {mainfo->ieV32Track, &mainfo->Changed.Track},     {mainfo->ieV32Tracks, &mainfo->Changed.Tracks},
        {mainfo->ieV32Year, &mainfo->Changed.Year},       {mainfo->lbV2Genres, &mainfo->Changed.Genre},
        {mainfo->seGenreGroup, &mainfo->Changed.Group},   {mainfo->seGenreRefinement, &mainfo->Changed.Refinement},
    };
    for (const auto& [w, flag] : fields) {
        SCOPED_TRACE(w->objectName().toStdString());
        for (const auto& [_, other] : fields) EXPECT_FALSE(*other);
        LoadingTags = true;
        mainfo->FieldOnChange(w);
        EXPECT_FALSE(*flag);
        LoadingTags = false;
        mainfo->FieldOnChange(w);
        EXPECT_TRUE(*flag);
        *flag = false;
    }
    // Other senders set nothing.
    mainfo->FieldOnChange(mainfo->seV31Title);
    mainfo->FieldOnChange(nullptr);
    for (const auto& [_, flag] : fields) EXPECT_FALSE(*flag);
}

// --- Text lists, raw frames, what a conversion leaves behind ---

// A text frame body in ISO-8859-1 holding the values, each terminated.
Bytes ListText(std::initializer_list<std::string> values) {
    Bytes b = B({0});
    for (const auto& v : values) b = Cat({b, Str(v), B({0})});
    return b;
}

TEST_F(TagEditTest, TextListsAreShownAndEditedAsOneLine) {
    // A 2.4 tag takes the edited line back as a list; a 2.3 tag as one value.
    struct Case {
        int major;
        Texts written;
    } cases[] = {{4, {"A", "C", "D"}}, {3, {"A / C / D"}}};
    for (const auto& c : cases) {
        const std::string name = "list" + std::to_string(c.major) + ".mp3";
        OpenFile(name, Cat({Tag(c.major, Cat({Frame(c.major, "TPE1", ListText({"A", "B"})),
                                              Frame(c.major, "TCOM", ListText({"Bach", "Handel"})),
                                              Frame(c.major, "TIT2", ListText({"Song"}))}),
                                100),
                            Audio()}));
        TakeMessages();
        EXPECT_EQ(Utf8(mainfo->seV32Artist->Value()), "A / B") << c.major;
        bool composerRow = false;
        for (int i = 0; i < mainfo->sgAllTags->RowCount(); ++i)
            if (Utf8(mainfo->sgAllTags->Cell(0, i)) == "TCOM") {
                composerRow = true;
                EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, i)), "Bach / Handel");
            }
        EXPECT_TRUE(composerRow);

        Type(mainfo->seV32Artist, QStringLiteral("A / C / D"));
        Update();
        EXPECT_EQ(TakeMessages(), Texts{}) << c.major;
        const auto tags = ReadTagsWithOracle({dir / name});
        ASSERT_TRUE(tags[0].Ok);
        EXPECT_EQ(TextsOf(tags[0], "TPE1"), c.written) << c.major;
        // The untouched list keeps every value.
        EXPECT_EQ(TextsOf(tags[0], "TCOM"), (Texts{"Bach", "Handel"})) << c.major;
        EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"Song"});
        EXPECT_EQ(PartsOf(ReadFile(dir / name)).audio, Audio());
    }
}

TEST_F(TagEditTest, EditReplacesAFrameHeldAsRawBytes) {
    // A compressed title (2.4: compression and data length indicator set) cannot be
    // read as text; typing a new title replaces it with a plain frame in its place.
    const Bytes compressed = Cat({Syncsafe(20), B({0x78, 0x9C, 1, 2, 3, 4, 5, 6})});
    const Bytes file = Cat({Tag(4, Cat({Frame(4, "TPE1", Latin1Text("Artist")), Frame(4, "TIT2", compressed, 0, 0x09),
                                        Frame(4, "TALB", Latin1Text("Album"))}),
                                100),
                            Audio()});
    OpenFile("raw.mp3", file);
    TakeMessages();
    Type(mainfo->seV32Title, QStringLiteral("Plain"));
    Update();
    EXPECT_EQ(TakeMessages(), Texts{});
    EXPECT_EQ(StatusLine(), "Tags updated");
    const auto tags = ReadTagsWithOracle({dir / "raw.mp3"});
    ASSERT_TRUE(tags[0].Ok) << tags[0].Error;
    EXPECT_EQ(IdsOf(tags[0]), (Texts{"TPE1", "TIT2", "TALB"}));
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"Plain"});
    EXPECT_EQ(TextsOf(tags[0], "TPE1"), Texts{"Artist"});
    EXPECT_EQ(PartsOf(ReadFile(dir / "raw.mp3")).audio, Audio());
}

TEST_F(TagEditTest, YearEditKeepsTheRestOfADateTheFrameCouldNotRead) {
    OpenFile("date.mp3", Cat({Tag(4, Frame(4, "TDRC", Latin1Text("2004-07-15 10:30")), 50), Audio()}));
    TakeMessages();
    EXPECT_EQ(mainfo->ieV32Year->value(), 2004);
    Type(mainfo->ieV32Year, 2005);
    Update();
    EXPECT_EQ(TakeMessages(), Texts{});
    const auto tags = ReadTagsWithOracle({dir / "date.mp3"});
    ASSERT_TRUE(tags[0].Ok);
    EXPECT_EQ(TextsOf(tags[0], "TDRC"), Texts{"2005-07-15 10:30"});
}

TEST_F(TagEditTest, ConvertNamesWhatVersion23CannotHold) {
    OpenFile("secs.mp3", Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Song")),
                                          Frame(4, "TDRC", Latin1Text("2004-12-25T12:30:45"))})),
                              Audio()}));
    TakeMessages();
    Press(mainfo->btnAllTagsConvert);
    EXPECT_EQ(TakeMessages(), (Texts{"version 2.3", "Tags converted\nNot kept in version 2.3: TDRC: seconds 45"}));
    const auto tags = ReadTagsWithOracle({dir / "secs.mp3"});
    ASSERT_TRUE(tags[0].Ok);
    EXPECT_EQ(tags[0].Major, 3);
    EXPECT_EQ(TextsOf(tags[0], "TYER"), Texts{"2004"});
    EXPECT_EQ(TextsOf(tags[0], "TDAT"), Texts{"2512"});
    EXPECT_EQ(TextsOf(tags[0], "TIME"), Texts{"1230"});
    EXPECT_EQ(TextsOf(tags[0], "TIT2"), Texts{"Song"});
    EXPECT_EQ(PartsOf(ReadFile(dir / "secs.mp3")).audio, Audio());

    // Frames that keep a tag from 2.3 are named; the file stays as it was.
    const Bytes blocked = Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Song")), Frame(4, "TMOO", Latin1Text("calm")),
                                           Frame(4, "RVA2", Cat({Str("track"), B({0, 1, 0, 0, 0})}))})),
                               Audio()});
    OpenFile("blocked.mp3", blocked);
    TakeMessages();
    Press(mainfo->btnAllTagsConvert);
    EXPECT_EQ(TakeMessages(), (Texts{"version 2.3", "Conversion failed. Not allowed in version 2.3: TMOO, RVA2"}));
    EXPECT_EQ(ReadFile(dir / "blocked.mp3"), blocked);
}

TEST_F(TagEditTest, GenreEditKeepsARefinedGenreNumberWithoutAName) {
    OpenFile("n.mp3", Cat({Tag(4, Frame(4, "TCON", ListText({"(255)Live", "((RX)"})), 16), Audio()}));
    TakeMessages();
    ASSERT_EQ(mainfo->sgGenresUnknown->RowCount(), 2);
    EXPECT_EQ(Utf8(mainfo->sgGenresUnknown->Cell(0, 0)), "(255):Live");
    EXPECT_EQ(Utf8(mainfo->sgGenresUnknown->Cell(0, 1)), "(RX)");
    Choose(mainfo->lbV2Genres, QStringLiteral("Jazz"));
    Press(mainfo->btnGenreAdd);
    Update();
    EXPECT_EQ(TakeMessages(), Texts{});
    const auto tags = ReadTagsWithOracle({dir / "n.mp3"});
    ASSERT_TRUE(tags[0].Ok);
    // The number keeps its refinement, and the text "(RX)" stays text, not the mark.
    EXPECT_EQ(TextsOf(tags[0], "TCON"), (Texts{"(8)", "(255)Live", "((RX)"}));
}

}  // namespace
