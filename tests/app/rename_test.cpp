// Rename from tags: new names from the chosen frames and separator, the ".mp3"
// ending, refused names (a "/" anywhere, a zero character, an existing file or
// link), the counts, the reload, and that nothing outside the file's folder moves.
#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "StringGrid.h"

namespace fs = std::filesystem;

namespace {

// The cause named in the summary for a name that would leave the folder or hide the file.
std::string Leaves(const std::string& name) {
    return "  The new name \"" + name + "\" would leave the file's folder or hide the file.";
}

std::string Digest(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(h);
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every entry below a folder: a file by its size and digest, a link by its target.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> r;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            r[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            r[rel] = "folder";
        else
            r[rel] = Digest(Text(ReadFile(it->path())));
    }
    return r;
}

// A text frame body in UTF-16 with a byte-order mark.
Bytes Utf16BomBody(const std::u16string& t) {
    Bytes b{1, 0xFF, 0xFE};
    for (char16_t c : t) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

class RenameTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = fs::canonical(tmp.Path());
        dir = root / "music";
        fs::create_directory(dir);
        // A neighbour of the opened folder that no command may touch.
        fs::create_directory(root / "sibling");
        WriteFile(root / "sibling" / "Band_Disc_Tune.mp3", Mp3WithTextFrames(3, {{"TPE1", "Other"}}));
        fs::create_symlink("../music", root / "sibling" / "back");
        sibling = Tree(root / "sibling");
    }
    void TearDown() override {
        EXPECT_EQ(Tree(root / "sibling"), sibling);
        AppTest::TearDown();
    }

    // Writes an MP3 with the frames and remembers its bytes under its name.
    void Song(const std::string& name, const std::vector<std::pair<std::string, std::string>>& frames,
              const fs::path& folder = {}) {
        const Bytes b = Mp3WithTextFrames(3, frames);
        WriteFile((folder.empty() ? dir : folder) / name, b);
        bytes[name] = Digest(Text(b));
    }

    void Open(const char* mode = "No") {
        AnswerFolder(dir);
        if (std::string(mode) == "Yes")
            mainfo->mnuFileOpenWithSubdirectories->trigger();
        else
            mainfo->mnuFileOpenNoSubdirectories->trigger();
        ASSERT_TRUE(modal->messages.empty()) << modal->messages[0];
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
        std::sort(r.begin(), r.end());
        return r;
    }

    std::shared_ptr<FieldDialogSeen> Rename(const FieldDialogInput& input = {}, DialogExit exit = DialogExit::OK) {
        auto seen = AnswerFieldDialog(*modal, input, exit);
        mainfo->mnuToolsRenameFromTags->trigger();
        return seen;
    }

    std::string P(const std::string& name) const { return (dir / name).string(); }
    // A clash names the file that kept its name beside the name that was taken.
    std::string Exists(const std::string& stayed) const {
        return "  A file of that name exists; " + P(stayed) + " keeps its name.";
    }

    TempDir tmp;
    fs::path root, dir;
    std::map<std::string, std::string> sibling;
    std::map<std::string, std::string> bytes;
};

TEST_F(RenameTest, DefaultFieldsNameEachFileAndRefuseWhatWouldCollideOrLeaveTheFolder) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("b.mp3", {{"TPE1", "Band"}, {"TALB", ""}, {"TIT2", "Solo"}});          // empty part: one separator
    Song("c.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}});                        // no title: skipped silently
    Song("d.mp3", {{"TPE1", "\t Band  "}, {"TALB", "Disc"}, {"TIT2", "Last.MP3"}});  // trimmed; keeps its ending
    Song("e.mp3", {{"TPE1", "Band"}, {"TALB", "AC/DC"}, {"TIT2", "Hit"}});      // "/" in a part
    Song("f.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});      // same name as a.mp3
    Song("g.mp3", {{"TPE1", ""}, {"TALB", ""}, {"TIT2", ""}});                  // every part empty: ".mp3", hidden
    Song("h.mp3", {{"TPE1", ""}, {"TALB", ""}, {"TIT2", ""}});                  // the same
    Song("Band_Disc_Same.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Same"}});  // named already
    Song("i.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Mp3"}});        // ends in "Mp3", not ".mp3"
    Song("j.mp3", {{"TPE1", ".."}, {"TIT2", "x"}, {"TALB", ""}});
    Open();

    auto seen = Rename();
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(Utf8(seen->okCaption), "Rename");
    EXPECT_EQ(seen->choices, (std::array<int, 4>{fcArtist, fcAlbum, fcSong, fcNone}));
    EXPECT_EQ(Utf8(seen->separator), "_");
    EXPECT_FALSE(seen->lyricsVisible);
    EXPECT_FALSE(seen->fieldsReadOnly);
    EXPECT_EQ(Utf8(seen->caption), "");

    // Rows in grid order: empty artists first (g, h), then "\t Band  " (d), ".." (j),
    // then the Band rows by album and title.
    // One summary names every file that was not renamed, with its cause.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary(
                                  "Total files: 11, Files renamed: 5, Files not renamed: 6",
                                  {"rename failed for file: " + P("g.mp3") + Leaves(".mp3"),
                                   "rename failed for file: " + P("h.mp3") + Leaves(".mp3"),
                                   "rename failed for file: " + P("j.mp3") + Leaves(".._x.mp3"),
                                   "rename failed for file: " + P("e.mp3") + Leaves("Band_AC/DC_Hit.mp3"),
                                   // A file skipped for a missing frame is named too.
                                   "rename failed for file: " + P("c.mp3") + "  The tag has no TIT2 frame.",
                                   "rename failed for file: " + P("Band_Disc_Tune.mp3") + Exists("f.mp3")})});
    std::map<std::string, std::string> expected = {
        {"music/Band_Disc_Tune.mp3", bytes["a.mp3"]}, {"music/Band_Solo.mp3", bytes["b.mp3"]},
        {"music/c.mp3", bytes["c.mp3"]},              {"music/Band_Disc_Last.MP3", bytes["d.mp3"]},
        {"music/e.mp3", bytes["e.mp3"]},              {"music/f.mp3", bytes["f.mp3"]},
        {"music/g.mp3", bytes["g.mp3"]},              {"music/h.mp3", bytes["h.mp3"]},
        {"music/Band_Disc_Same.mp3", bytes["Band_Disc_Same.mp3"]},
        {"music/Band_Disc_Mp3.mp3", bytes["i.mp3"]},  {"music/j.mp3", bytes["j.mp3"]},
        {"music", "folder"},
    };
    for (auto& [k, v] : Tree(root / "sibling")) expected["sibling/" + k] = v;
    expected["sibling"] = "folder";
    EXPECT_EQ(Tree(root), expected);

    // The list was read again: the new names, with their tags.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Band_Disc_Last.MP3", "Band_Disc_Mp3.mp3", "Band_Disc_Same.mp3",
                                                 "Band_Disc_Tune.mp3", "Band_Solo.mp3", "c.mp3", "e.mp3", "f.mp3",
                                                 "g.mp3", "h.mp3", "j.mp3"}));
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 11");
    EXPECT_EQ(FilesTotal, 11);
    EXPECT_EQ(FilesDone, 5);
}

TEST_F(RenameTest, TrackAndTitleWithAnotherSeparator) {
    Song("a.mp3", {{"TRCK", "03"}, {"TIT2", "Tune"}});
    Song("b.mp3", {{"TRCK", "04/12"}, {"TIT2", "Next"}});  // the total brings a "/"
    Song("c.mp3", {{"TIT2", "No track"}});
    Open();
    Rename({.choices = {{fcTrack, fcSong, fcNone, fcNone}}, .separator = "-"});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 3, Files renamed: 1, Files not renamed: 2",
                                                               {"rename failed for file: " + P("b.mp3") + Leaves("04/12-Next.mp3"),
                                                        "rename failed for file: " + P("c.mp3") + "  The tag has no TRCK frame."})});
    EXPECT_EQ(Names(), (std::vector<std::string>{"03-Tune.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(Digest(Text(ReadFile(dir / "03-Tune.mp3"))), bytes["a.mp3"]);
}

TEST_F(RenameTest, SeparatorThatWouldLeaveTheFolderIsRefused) {
    Song("a.mp3", {{"TPE1", "sub"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    // The folders exist, so the rename itself would succeed.
    fs::create_directories(dir / "sub" / "Disc");
    Open();
    Rename({.separator = "/"});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 1, Files renamed: 0, Files not renamed: 1",
                                                               {"rename failed for file: " + P("a.mp3") + Leaves("sub/Disc/Tune.mp3")})});
    EXPECT_EQ(Digest(Text(ReadFile(dir / "a.mp3"))), bytes["a.mp3"]);
    EXPECT_TRUE(fs::is_empty(dir / "sub" / "Disc"));
}

TEST_F(RenameTest, ZeroCharacterInANameIsRefused) {
    // A separator with a zero character (the system would cut the path there and
    // rename to "Band" instead).
    Song("a.mp3", {{"TPE1", "Band"}, {"TIT2", "Tune"}, {"TALB", ""}});
    Open();
    Rename({.separator = QString(QChar(0))});
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary("Total files: 1, Files renamed: 0, Files not renamed: 1",
                                               {"rename failed for file: " + P("a.mp3") +
                                                Leaves(std::string("Band\0Tune.mp3", 13))})});
    EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
    EXPECT_FALSE(fs::exists(dir / "Band"));
}

TEST_F(RenameTest, ExistingFileOrLinkThatAppearsAfterTheListIsNeverReplaced) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("b.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Two"}});
    Song("c.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Three"}});
    Open();
    // Names taken after the list was read: a dangling link, a link to a file
    // outside and a folder.
    fs::create_symlink("../sibling/missing.mp3", dir / "Band_Disc_Tune.mp3");
    fs::create_symlink("../sibling/Band_Disc_Tune.mp3", dir / "Band_Disc_Two.mp3");
    fs::create_directory(dir / "Band_Disc_Three.mp3");
    Rename();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 3, Files renamed: 0, Files not renamed: 3",
                                                               {"rename failed for file: " + P("Band_Disc_Three.mp3") + Exists("c.mp3"),
                                                                "rename failed for file: " + P("Band_Disc_Tune.mp3") + Exists("a.mp3"),
                                                                "rename failed for file: " + P("Band_Disc_Two.mp3") + Exists("b.mp3")})});
    EXPECT_EQ(fs::read_symlink(dir / "Band_Disc_Tune.mp3"), "../sibling/missing.mp3");
    EXPECT_EQ(fs::read_symlink(dir / "Band_Disc_Two.mp3"), "../sibling/Band_Disc_Tune.mp3");
    EXPECT_FALSE(fs::exists(root / "sibling" / "missing.mp3"));
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_EQ(Digest(Text(ReadFile(dir / n))), bytes[n]) << n;
}

// Names that would hide the file (a leading ".") are refused like "/", a
// control character is named; a name longer than the file system allows says so.
TEST_F(RenameTest, NamesThatHideOrDoNotFitAreRefused) {
    const std::string longTitle(296, 't');
    Song("a.mp3", {{"TPE1", "Ba\nnd"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("b.mp3", {{"TPE1", "Ba\tnd"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("c.mp3", {{"TPE1", ".Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("d.mp3", {{"TPE1", "Del"}, {"TALB", "Disc"}, {"TIT2", "Tu\x7Fne"}});
    Song("e.mp3", {{"TPE1", ""}, {"TALB", ""}, {"TIT2", longTitle}});  // 300 bytes with ".mp3"
    Song("f.mp3", {{"TPE1", "Fits"}, {"TALB", ""}, {"TIT2", std::string(246, 'f')}});  // 255 bytes: fits
    Open();
    Rename();
    const std::string fits = "Fits_" + std::string(246, 'f') + ".mp3";
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary(
                  "Total files: 6, Files renamed: 1, Files not renamed: 5",
                  {"rename failed for file: " + P("e.mp3") + "  The new name \"" + std::string(60, 't') +
                       "\u2026\" has 300 bytes; the file system allows 255.",
                   "rename failed for file: " + P("c.mp3") + Leaves(".Band_Disc_Tune.mp3"),
                   "rename failed for file: " + P("b.mp3") + "  The name would hold U+0009 (a control character).",
                   "rename failed for file: " + P("a.mp3") + "  The name would hold U+000A (a control character).",
                   "rename failed for file: " + P("d.mp3") + "  The name would hold U+007F (a control character)."})});
    EXPECT_EQ(Names(), (std::vector<std::string>{fits, "a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"})
        EXPECT_EQ(Digest(Text(ReadFile(dir / n))), bytes[n]) << n;
}

// A name far too long for the file system (a title of thousands of characters)
// is refused naming the song's own file; the name it would have got is cut to 60
// characters and "…", a character beyond U+FFFF never split.
TEST_F(RenameTest, TooLongANameIsRefusedNamingTheSongAndCutForReading) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", std::string(6020, 'x')}});  // 6,034 bytes
    std::u16string clefs;
    for (int i = 0; i < 80; ++i) clefs += u"\U0001D11E";  // 4 bytes each in UTF-8
    WriteFile(dir / "b.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Solo")), Frame(3, "TALB", Latin1Text("")),
                                              Frame(3, "TIT2", Utf16BomBody(clefs))})),
                                  FakeAudio(100)}));
    const Bytes b = ReadFile(dir / "b.mp3");
    Open();
    Rename();
    std::string clefs55;
    for (int i = 0; i < 55; ++i) clefs55 += "\xF0\x9D\x84\x9E";
    const std::string cut = "\xE2\x80\xA6";  // "…"
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary(
                  "Total files: 2, Files renamed: 0, Files not renamed: 2",
                  {"rename failed for file: " + P("a.mp3") + "  The new name \"Band_Disc_" + std::string(50, 'x') +
                       cut + "\" has 6,034 bytes; the file system allows 255.",
                   "rename failed for file: " + P("b.mp3") + "  The new name \"Solo_" + clefs55 + cut +
                       "\" has 329 bytes; the file system allows 255."})});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(Digest(Text(ReadFile(dir / "a.mp3"))), bytes["a.mp3"]);
    EXPECT_EQ(ReadFile(dir / "b.mp3"), b);
}

// Characters that would show a name other than it is, or turn into a raw byte
// of it, are refused and named.
TEST_F(RenameTest, CharactersThatHideOrReorderANameAreRefusedAndNamed) {
    const auto put = [&](const std::string& name, const std::u16string& title) {
        WriteFile(dir / name, Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Band")), Frame(3, "TALB", Latin1Text("D")),
                                               Frame(3, "TIT2", Utf16BomBody(title))})),
                                   FakeAudio(100)}));
    };
    put("a.mp3", u"x\u202Egpj.exe");
    put("b.mp3", u"T\u009Bx");
    put("c.mp3", u"T\u200Dx");
    put("d.mp3", u"T\xD800x");
    put("e.mp3", u"T\x1Bx");  // ESC
    Open();
    Rename();
    const std::string cause = "  The name would hold ";
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary("Total files: 5, Files renamed: 0, Files not renamed: 5",
                                               // In the list's order (by title).
                                               {"rename failed for file: " + P("e.mp3") + cause +
                                                    "U+001B (a control character).",
                                                "rename failed for file: " + P("b.mp3") + cause +
                                                    "U+009B (a control character).",
                                                "rename failed for file: " + P("c.mp3") + cause +
                                                    "U+200D (a zero-width character).",
                                                "rename failed for file: " + P("d.mp3") + cause +
                                                    "U+D800 (half of a character pair).",
                                                "rename failed for file: " + P("a.mp3") + cause +
                                                    "U+202E (a bidirectional control)."})});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
}

// Names that are no text in the locale: each file is renamed after its own tag.
TEST_F(RenameTest, NamesThatAreNotTextAreRenamedUnderTheirOwnBytes) {
    Song("\xF6.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "One"}});
    Song("\xFF.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Two"}});
    Open();
    Rename();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 2, Files renamed: 2, Files not renamed: 0"});
    EXPECT_EQ(Digest(Text(ReadFile(dir / "Band_Disc_One.mp3"))), bytes["\xF6.mp3"]);
    EXPECT_EQ(Digest(Text(ReadFile(dir / "Band_Disc_Two.mp3"))), bytes["\xFF.mp3"]);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Band_Disc_One.mp3", "Band_Disc_Two.mp3"}));
}

TEST_F(RenameTest, NothingRenamedLeavesTheGridAlone) {
    Song("a.mp3", {{"TPE1", "Band"}});
    Open();
    WriteFile(dir / "late.mp3", Mp3WithTextFrames(3, {}));
    Rename();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 1, Files renamed: 0, Files not renamed: 1",
                                                {"rename failed for file: " + P("a.mp3") + "  The tag has no TALB frame."})});
    EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
}

TEST_F(RenameTest, CancelledOrClosedDialogDoesNothing) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Open();
    Rename({}, DialogExit::Cancel);
    Rename({}, DialogExit::CloseWindow);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Digest(Text(ReadFile(dir / "a.mp3"))), bytes["a.mp3"]);
}

TEST_F(RenameTest, UnreadableTagIsReportedAndTheOthersAreRenamed) {
    Song("a.mp3", {{"TPE1", "A"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("b.mp3", {{"TPE1", "B"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Open();
    fs::remove(dir / "a.mp3");  // gone since the list was read
    Rename();
    const std::string a = P("a.mp3");
    // One box: the engine's own box for the same failure is not shown on top.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary(
                                  "Total files: 2, Files renamed: 1, Files not renamed: 1",
                                  {"Rename from tags ID3 create failed for: " + a + "  The file does not exist."})});
    EXPECT_EQ(Names(), std::vector<std::string>{"B_Disc_Tune.mp3"});
}

TEST_F(RenameTest, FilesInSubfoldersStayInTheirFolderAndTheTreeIsListedAgain) {
    fs::create_directory(dir / "sub");
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}}, dir / "sub");
    Song("top.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Open("Yes");
    Rename();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 2, Files renamed: 2, Files not renamed: 0"});
    EXPECT_EQ(Digest(Text(ReadFile(dir / "sub" / "Band_Disc_Tune.mp3"))), bytes["a.mp3"]);
    EXPECT_EQ(Digest(Text(ReadFile(dir / "Band_Disc_Tune.mp3"))), bytes["top.mp3"]);
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 2);
    EXPECT_EQ(OpenMode, "Yes");
}

TEST_F(RenameTest, SingleFileListIsReloadedWithItsFolderTree) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}});
    Song("other.mp3", {});
    AnswerFile(dir / "a.mp3");
    mainfo->mnuFileOpenSingle->trigger();
    ASSERT_EQ(Names(), std::vector<std::string>{"a.mp3"});
    Rename();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 1, Files renamed: 1, Files not renamed: 0"});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Band_Disc_Tune.mp3", "other.mp3"}));
}

}  // namespace
