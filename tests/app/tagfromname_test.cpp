// Tagging from file names: the parts of each listed file's name, split at the
// chosen separator, written into TPE1, TALB, TIT2 and TRCK by the chosen fields;
// names that do not parse, track parts that are no track number, files that cannot
// be read or saved, the count summary and the list reload.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <unistd.h>

#include <QSignalSpy>
#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "StringGrid.h"
#include "id3/EncodingFrame.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// The texts of TPE1, TALB, TIT2 and TRCK read back by a new tag object.
struct TFour {
    std::string artist, album, title, track;
    bool operator==(const TFour&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TFour& f) {
    return os << "{" << f.artist << " | " << f.album << " | " << f.title << " | " << f.track << "}";
}

std::string TextOf(TID3v2Class& tag, const char* id) {
    TBaseFrame* f = tag.FindFrame(id, 1);
    if (!f) return "-";
    auto* t = dynamic_cast<TBaseTxxxFrame*>(f);
    return t ? Utf16ToUtf8(t->GetText()) : "<not text>";
}

TFour ReadBack(const fs::path& p) {
    TID3v2Class tag(U16Path(p));
    return {TextOf(tag, "TPE1"), TextOf(tag, "TALB"), TextOf(tag, "TIT2"), TextOf(tag, "TRCK")};
}

const std::array<int, 4> Defaults = {fcArtist, fcAlbum, fcSong, fcNone};

class TagFromNameTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
    }
    void Put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
        WriteFile(folder / name, bytes);
        before[(folder / name).string()] = bytes;
    }
    void Open(const fs::path& folder, bool withSubfolders = false) {
        AnswerFolder(folder);
        (withSubfolders ? mainfo->mnuFileOpenWithSubdirectories : mainfo->mnuFileOpenNoSubdirectories)->trigger();
        ASSERT_TRUE(mainfo->ToolsEnabled());
        TakeMessages();
    }
    std::shared_ptr<FieldDialogSeen> Run(std::array<int, 4> choices, const QString& separator,
                                         DialogExit exit = DialogExit::OK) {
        auto seen = AnswerFieldDialog(*modal, {.choices = choices, .separator = separator}, exit);
        mainfo->mnuToolsTagFromName->trigger();
        return seen;
    }
    bool Unchanged(const fs::path& p) { return ReadFile(p) == before.at(p.string()); }
    bool AudioKept(const fs::path& p) { return AudioOf(ReadFile(p)) == AudioOf(before.at(p.string())); }
    std::vector<std::string> GridNames() {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
        return r;
    }

    TempDir tmp;
    fs::path dir;
    std::map<std::string, Bytes> before;
};

Bytes V23(const std::vector<std::pair<std::string, std::string>>& frames) { return Mp3WithTextFrames(3, frames); }

TEST_F(TagFromNameTest, EachSeparatorAndFieldOrder) {
    struct Case {
        std::string name;
        std::string separator;
        std::array<int, 4> choices;
        Bytes file;
        TFour expected;
        int major;
    };
    const Case cases[] = {
        {"Band_Disc_Tune.mp3", "_", Defaults, V23({{"TPE1", "Old"}, {"TIT2", "Old"}}), {"Band", "Disc", "Tune", "-"}, 3},
        // The parts are trimmed: no blank stays at either end.
        {"Band - Disc - Tune.mp3", "-", Defaults, V23({}), {"Band", "Disc", "Tune", "-"}, 3},
        {"Band Disc Tune.mp3", " ", Defaults, V23({}), {"Band", "Disc", "Tune", "-"}, 3},
        {"Band.Disc.Tune.mp3", ".", Defaults, V23({}), {"Band", "Disc", "Tune", "-"}, 3},
        // A separator of several bytes is one character; the parts stay whole.
        {"Band \xE2\x80\x93 Disc \xE2\x80\x93 Tune.mp3", "\xE2\x80\x93", Defaults, V23({}),
         {"Band", "Disc", "Tune", "-"}, 3},
        // Text beyond ISO-8859-1 reaches the tag, also through an existing ISO-8859-1 frame.
        {"Bj\xC3\xB6rk\xE2\x99\xAB\xE6\x97\xA5\xE6\x9C\xAC\xE2\x99\xAB" "D\xC3\xA9" "but.mp3", "\xE2\x99\xAB", Defaults,
         V23({{"TALB", "Old"}}), {"Bj\xC3\xB6rk", "\xE6\x97\xA5\xE6\x9C\xAC", "D\xC3\xA9" "but", "-"}, 3},
        // Field k feeds the k-th frame; its choice names the part.
        {"Band_Disc_Tune.mp3", "_", {fcSong, fcArtist, fcAlbum, fcNone}, V23({}), {"Tune", "Band", "Disc", "-"}, 3},
        {"Band_Disc.mp3", "_", {fcAlbum, fcArtist, fcNone, fcNone}, V23({}), {"Disc", "Band", "-", "-"}, 3},
        {"Tune.mp3", "_", {fcArtist, fcNone, fcNone, fcNone}, V23({}), {"Tune", "-", "-", "-"}, 3},
        // The track: at least two digits; an existing total stays.
        {"Band_Disc_Tune_7.mp3", "_", {fcArtist, fcAlbum, fcSong, fcTrack}, V23({}), {"Band", "Disc", "Tune", "07"}, 3},
        {"Band_Disc_Tune_7.mp3", "_", {fcArtist, fcAlbum, fcSong, fcTrack}, V23({{"TRCK", "3/12"}}),
         {"Band", "Disc", "Tune", "07/12"}, 3},
        {"Band_Disc_Tune_12.mp3", "_", {fcTrack, fcNone, fcNone, fcNone}, V23({}),
         {"12", "-", "-", "-"}, 3},
        // The fourth part keeps further separators; unchosen it is not written.
        {"Band_Disc_Tune_and_more.mp3", "_", Defaults, V23({}), {"Band", "Disc", "Tune", "-"}, 3},
        {"Band_Disc_Tune_and_more.mp3", "_", {fcTrack, fcNone, fcNone, fcNone}, V23({}), {"and_more", "-", "-", "-"}, 3},
        // Versions: none becomes 2.4, 2.4 stays, 2.2 becomes 2.3.
        {"Band_Disc_Tune.mp3", "_", Defaults, FakeAudio(300), {"Band", "Disc", "Tune", "-"}, 4},
        {"Band_Disc_Tune.mp3", "_", Defaults, Mp3WithTextFrames(4, {{"TIT2", "Old"}}), {"Band", "Disc", "Tune", "-"}, 4},
        {"Band_Disc_Tune.mp3", "_", Defaults,
         Cat({Tag(2, Frame(2, "TT2", Latin1Text("Old"))), FakeAudio(200)}), {"Band", "Disc", "Tune", "-"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.separator);
        TempDir caseTmp;
        const fs::path folder = fs::canonical(caseTmp.Path());
        Put(folder, c.name, c.file);
        Open(folder);
        auto seen = Run(c.choices, QString::fromStdString(c.separator));
        // How the command set the dialog up.
        EXPECT_EQ(seen->okCaption, "Tag");
        EXPECT_EQ(seen->choices, Defaults);
        EXPECT_EQ(seen->separator, "_");
        EXPECT_FALSE(seen->lyricsVisible);
        EXPECT_FALSE(seen->fieldsReadOnly);
        EXPECT_EQ(TagFromNameSeparator, c.separator);

        EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Total files: 1, Files tagged: 1, Files not tagged: 0",
                                                            "mass tag done"}));
        const fs::path p = folder / c.name;
        EXPECT_EQ(ReadBack(p), c.expected);
        EXPECT_EQ(TID3v2Class(U16Path(p)).MajorVersion, c.major);
        EXPECT_TRUE(AudioKept(p));
        // Reloaded: the grid shows the new artist; nothing else is in the folder.
        ASSERT_EQ(mainfo->sgFiles->RowCount(), 1);
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, 0)), c.expected.artist == "-" ? "" : c.expected.artist);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_TRUE(mainfo->ToolsEnabled());
        EXPECT_FALSE(mainfo->sgFiles->isHidden());
        fs::current_path(dir);
    }
}

TEST_F(TagFromNameTest, NamesThatDoNotParseAreNotWritten) {
    for (const char* name : {"Tune.mp3", "Band_Disc.mp3", "__.mp3", " _ _ .mp3", "Band_Disc_Tune.mp3"})
        Put(dir, name, V23({{"TPE1", "Old"}, {"TALB", "Old"}}));
    Open(dir);
    QSignalSpy status(mainfo->sdMessage, &TStatusField::textChanged);
    Run(Defaults, "_");
    // Only the name with all three parts is written; the others are passed over
    // without a status text, counted as not tagged and named in the summary.
    std::vector<std::string> tagging;
    for (const auto& args : status)
        if (args[0].toString().startsWith("Tagging ")) tagging.push_back(Utf8(args[0].toString()));
    EXPECT_EQ(tagging, std::vector<std::string>{"Tagging " + (dir / "Band_Disc_Tune.mp3").string()});
    const auto skipped = [&](const char* name, const std::string& cause) {
        return "Not tagged: " + (dir / name).string() + "  " + cause;
    };
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{
                  Summary("Total files: 5, Files tagged: 1, Files not tagged: 4",
                          {skipped(" _ _ .mp3", "The name gives no value."),
                           skipped("Band_Disc.mp3", "The name has 2 parts; the chosen fields need 3."),
                           skipped("Tune.mp3", "The name has 1 part; the chosen fields need 3."),
                           skipped("__.mp3", "The name gives no value.")}),
                  "mass tag done"}));
    for (const char* name : {"Tune.mp3", "Band_Disc.mp3", "__.mp3", " _ _ .mp3"})
        EXPECT_TRUE(Unchanged(dir / name)) << name;
    EXPECT_EQ(ReadBack(dir / "Band_Disc_Tune.mp3"), (TFour{"Band", "Disc", "Tune", "-"}));
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 5);
}

TEST_F(TagFromNameTest, TrackPartThatIsNoTrackNumberFailsTheFile) {
    for (const char* name : {"A_B_C_03_extra.mp3", "A_B_C_0.mp3", "A_B_C_-2.mp3", "A_B_C_x.mp3", "A_B_C_99999999999.mp3",
                             "A_B_C.mp3", "A_B_C_12.mp3"})
        Put(dir, name, V23({{"TPE1", "Old"}}));
    Open(dir);
    const std::vector<std::string> rows = GridNames();
    Run({fcArtist, fcAlbum, fcSong, fcTrack}, "_");
    std::vector<std::string> failed;
    for (const std::string& name : rows)
        if (name == "A_B_C.mp3")
            failed.push_back("Not tagged: " + (dir / name).string() + "  The name has 3 parts; the chosen fields need 4.");
        else if (name != "A_B_C_12.mp3")
            failed.push_back("Mass tag ID3 create failed for: " + (dir / name).string() + "  Not a track number: " +
                             name.substr(6, name.size() - 10));
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                  Summary("Total files: 7, Files tagged: 1, Files not tagged: 6", failed),
                                  "mass tag done"}));
    // Nothing of a failed file is written, not even the parts before the track;
    // a name without its track part is not written either.
    for (const std::string& name : rows) {
        if (name != "A_B_C_12.mp3") {
            EXPECT_TRUE(Unchanged(dir / name)) << name;
        }
    }
    EXPECT_EQ(ReadBack(dir / "A_B_C_12.mp3"), (TFour{"A", "B", "C", "12"}));
}

TEST_F(TagFromNameTest, FilesThatCannotBeReadOrSavedAreReportedAndCountedAsNotTagged) {
    for (const char* name : {"A_B_good.mp3", "A_B_locked.mp3", "A_B_shared.mp3", "A_B_damaged.mp3"})
        Put(dir, name, V23({{"TPE1", name}}));
    Open(dir);
    const std::vector<std::string> rows = GridNames();
    // Since the list was read: one file locked by another process, one read by
    // another process (it loads but cannot be saved), one damaged.
    TChildLock exclusive(dir / "A_B_locked.mp3", LOCK_EX);
    TChildLock shared(dir / "A_B_shared.mp3", LOCK_SH);
    ASSERT_TRUE(exclusive.Locked());
    ASSERT_TRUE(shared.Locked());
    Put(dir, "A_B_damaged.mp3", Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(1000), Frame(3, "TIT2", Latin1Text("Song")),
                                     Str("TPE1"), BE32(50), B({0, 0}), B({0, 'a'})}));

    Run(Defaults, "_");
    // One summary names each file with its cause; the reload lists every file
    // (the ones it cannot read were named already) and goes on to its end.
    std::vector<std::string> failed;
    for (const std::string& name : rows) {
        const std::string p = (dir / name).string();
        if (name == "A_B_damaged.mp3")
            failed.push_back("Mass tag ID3 create failed for: " + p + "  Invalid frame data detected.");
        else if (name != "A_B_good.mp3")
            failed.push_back("Mass tag ID3 create failed for: " + p + "  The file is locked by another program.");
    }
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                  Summary("Total files: 4, Files tagged: 1, Files not tagged: 3", failed),
                                  "mass tag done"}));
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 4);
    EXPECT_TRUE(mainfo->ToolsEnabled());
    for (const char* name : {"A_B_locked.mp3", "A_B_shared.mp3", "A_B_damaged.mp3"})
        EXPECT_TRUE(Unchanged(dir / name)) << name;
    EXPECT_EQ(ReadBack(dir / "A_B_good.mp3"), (TFour{"A", "B", "good", "-"}));
    EXPECT_TRUE(AudioKept(dir / "A_B_good.mp3"));
}

TEST_F(TagFromNameTest, FilesInSubfoldersAreTaggedThroughTheirFolder) {
    fs::create_directories(dir / "sub" / "deeper");
    Put(dir, "Top_Disc_Tune.mp3", V23({}));
    Put(dir / "sub" / "deeper", "Deep_Album_Song.mp3", V23({{"TPE1", "Old"}}));
    Open(dir, true);
    Run(Defaults, "_");
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Total files: 2, Files tagged: 2, Files not tagged: 0",
                                                        "mass tag done"}));
    EXPECT_EQ(ReadBack(dir / "Top_Disc_Tune.mp3"), (TFour{"Top", "Disc", "Tune", "-"}));
    EXPECT_EQ(ReadBack(dir / "sub" / "deeper" / "Deep_Album_Song.mp3"), (TFour{"Deep", "Album", "Song", "-"}));
    // The reload scans the tree again.
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);
    EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, 0)), "Deep");
    EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColFolder, 0)), (dir / "sub" / "deeper").string());
    EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, 1)), "Top");
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 2");
    EXPECT_EQ(fs::current_path(), dir);
}

TEST_F(TagFromNameTest, CancelledOrClosedDialogChangesNothing) {
    Put(dir, "Band_Disc_Tune.mp3", V23({}));
    Open(dir);
    WriteFile(dir / "Later_Disc_Tune.mp3", V23({}));
    for (const DialogExit exit : {DialogExit::Cancel, DialogExit::CloseWindow}) {
        Run(Defaults, "-", exit);
        EXPECT_TRUE(modal->messages.empty());
        EXPECT_TRUE(Unchanged(dir / "Band_Disc_Tune.mp3"));
        EXPECT_EQ(mainfo->sgFiles->RowCount(), 1);  // no reload
    }
}

TEST_F(TagFromNameTest, AnEmptyListShowsTheSummaryOnly) {
    Open(dir);
    Run(Defaults, "_");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 0, Files tagged: 0, Files not tagged: 0"});
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 0");
}

}  // namespace
