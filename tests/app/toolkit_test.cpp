// The toolkit layer under the forms: sorted string grid, drop-down lists, integer
// edits, hideable tab pages, the file dialog component and the handler guard.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <climits>
#include <stdexcept>

#include "AppTestSupport.h"
#include "Readable.h"
#include "StringGrid.h"
#include "Widgets.h"
#include "platform/Exceptions.h"

namespace {

// Reads one column of every row as UTF-8, so a test can compare a whole column with one expected
// list.
std::vector<std::string> Column(const TStringGrid& g, int col) {
    std::vector<std::string> r;
    for (int i = 0; i < g.RowCount(); ++i) r.push_back(g.Cell(col, i).toStdString());
    return r;
}

TEST(StringGridTest, SortedGridOrdersByColumnZeroThenTheNextColumnsByCodeUnit) {
    TStringGrid g;
    g.setHeaders({"k", "a", "b"});
    g.setSorted(true);
    // Inside BeginUpdate/EndUpdate the rows stay in append order; the sort runs once, when
    // EndUpdate is called.
    g.BeginUpdate();
    g.AppendRow({"b", "1"});
    g.AppendRow({"B", "1"});
    g.AppendRow({"", "9"});
    g.AppendRow({"a", "2", "y"});
    g.AppendRow({"a", "2", "x"});
    g.AppendRow({"a", "10"});
    // U+1F600 is stored as the surrogates D83D DE00, below U+FFFD by code unit.
    g.AppendRow({QString::fromUtf8("\xEF\xBF\xBD"), "1"});
    g.AppendRow({QString::fromUtf8("\xF0\x9F\x98\x80"), "1"});
    g.EndUpdate();
    // Column 0 compares by UTF-16 code unit, so "" < "B" (0x42) < "a" (0x61) < "b". The emoji's
    // leading unit 0xD83D is below 0xFFFD, so the emoji row comes before the U+FFFD row.
    EXPECT_EQ(Column(g, 0), (std::vector<std::string>{"", "B", "a", "a", "a", "b", "\xF0\x9F\x98\x80",
                                                      "\xEF\xBF\xBD"}));
    // The three "a" rows tie on column 0 and are ordered by column 1 as text, so "10" comes before
    // "2" because '1' < '2'.
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"9", "1", "10", "2", "2", "1", "1", "1"}));
    // The two "a","2" rows are ordered by column 2, so "x" comes before "y". Rows appended with
    // fewer cells read "" there.
    EXPECT_EQ(Column(g, 2), (std::vector<std::string>{"", "", "", "x", "y", "", "", ""}));
}

TEST(StringGridTest, NestedUpdatesSortOnceWhenTheOutermostEnds) {
    TStringGrid g;
    g.setHeaders({"k", "v"});
    g.setSorted(true);
    g.BeginUpdate();
    // AppendRow returns the index the row was given, which stays valid while an update is open.
    const int r0 = g.AppendRow({"z", "first"});
    g.BeginUpdate();
    const int r1 = g.AppendRow({"y", "second"});
    g.EndUpdate();
    // Still inside the outer update: rows keep their indexes.
    EXPECT_EQ(g.Cell(1, r0), "first");
    EXPECT_EQ(g.Cell(1, r1), "second");
    // Each key is rewritten without moving its row. The final keys are "c" for r0 and "b" for r1,
    // so "second" sorts first when the outer update ends.
    g.SetCell(0, r0, "a");
    g.SetCell(0, r1, "b");
    g.SetCell(0, r0, "c");
    // Row 0 still holds "first", so the SetCell calls made no sort while the update was open.
    EXPECT_EQ(g.Cell(1, 0), "first");
    g.EndUpdate();
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"second", "first"}));
    // A surplus EndUpdate is harmless.
    g.EndUpdate();
    EXPECT_FALSE(g.Model()->Updating());
}

TEST(StringGridTest, ChangeOutsideAnUpdateResortsAndTheFocusedRowFollows) {
    TStringGrid g;
    g.setHeaders({"k", "v"});
    g.setSorted(true);
    g.AppendRow({"b", "B"});
    g.AppendRow({"a", "A"});
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"A", "B"}));
    // Setting column 0 of row "A" to "c" outside an update sorts at once: keys b, c give order B,
    // A. The focus moves with its row from 0 to 1.
    g.SetFocusedRow(0);  // row "A"
    g.SetCell(0, 0, "c");
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(g.FocusedRow(), 1);
    // Emptying the grid leaves no row to focus, so FocusedRow reads -1.
    g.SetRowCount(0);
    EXPECT_EQ(g.FocusedRow(), -1);
}

TEST(StringGridTest, UnsortedGridKeepsAppendOrderAndCellsOutsideReadEmpty) {
    TStringGrid g;
    g.setHeaders({"x"});
    g.AppendRow({"b"});
    g.AppendRow({"a"});
    EXPECT_EQ(Column(g, 0), (std::vector<std::string>{"b", "a"}));
    // Reads outside the rows or columns give "", while a write to a missing row throws
    // std::out_of_range.
    EXPECT_EQ(g.Cell(0, 5), "");
    EXPECT_EQ(g.Cell(3, 0), "");
    EXPECT_THROW(g.SetCell(0, 5, "x"), std::out_of_range);
    // Growing the row count adds rows whose cells read "".
    g.SetRowCount(3);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Cell(0, 2), "");
}

TEST(StringGridTest, ClickAndReturnOnACellRaiseTheCellEvent) {
    TStringGrid g;
    g.setHeaders({"a", "b"});
    g.AppendRow({"1", "2"});
    g.AppendRow({"3", "4"});
    QSignalSpy spy(&g, &TStringGrid::cellEvent);
    // A press on the view at row 1, column 1 raises exactly one cellEvent carrying 1 and 1.
    emit g.View()->pressed(g.Model()->index(1, 1));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_EQ(spy[0][1].toInt(), 1);
    g.SetFocusedRow(0);
    // Return on focused row 0 raises a second cellEvent whose first argument is 0.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(g.View(), &ret);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][0].toInt(), 0);
}

// What the view's own fit to contents gives a column, over every row.
int ViewFit(const TStringGrid& g, int col) {
    // The widest size hint over all rows, plus one pixel when grid lines are drawn, but never
    // below the header's own hint for the column.
    QTableView* v = g.View();
    int w = 0;
    for (int r = 0; r < g.RowCount(); ++r) w = std::max(w, v->sizeHintForIndex(g.Model()->index(r, col)).width());
    if (v->showGrid()) ++w;
    return std::max(w, v->horizontalHeader()->sectionSizeHint(col));
}

TEST(StringGridTest, ContentsWidthFitsEveryCellAsTheViewSizesIt) {
    const QString lowSurrogateName = QString(QChar(0xDC80)) + QStringLiteral("x.mp3");  // a byte that is no text
    const std::vector<QStringList> columns = {
        {"AVATAR To Wa", "Type", "LT"},
        {" lead and trail  ", "   ", ""},
        {QString::fromUtf8("CafÃ© Å¸"), QString::fromUtf8("ÐÐ¾ÑÐºÐ²Ð°")},
        {QString::fromUtf8("æ¥æ¬èª"), QString::fromUtf8("eÌ"), "short"},
        {QString::fromUtf8("ï¬ office"), lowSurrogateName, "Rock/Pop Pop/ "},
        {"W", "i"},
    };
    for (const QStringList& texts : columns) {
        // Each text list gets a fresh one-column grid, so no width carries over from one list to
        // the next.
        TStringGrid g;
        g.setHeaders({"Header"});
        for (const QString& t : texts) g.AppendRow({t});
        const int fit = ViewFit(g, 0);
        // Never narrower than any cell; at most a pixel of rounding wider.
        EXPECT_GE(g.ContentsWidth(0), fit) << texts.join(u'|').toStdString();
        EXPECT_LE(g.ContentsWidth(0), fit + 1) << texts.join(u'|').toStdString();
    }
}

TEST(StringGridTest, ContentsWidthFitsAWideCellFarDownALongList) {
    TStringGrid g;
    g.setHeaders({"x"});
    g.BeginUpdate();
    // The wide cell is set at row 2500 of 3000, so ContentsWidth must cover rows far past the
    // first ones.
    for (int i = 0; i < 3000; ++i) g.AppendRow({QStringLiteral("row %1").arg(i)});
    g.SetCell(0, 2500, QStringLiteral("a cell much wider than all the others"));
    g.EndUpdate();
    EXPECT_GE(g.ContentsWidth(0), g.View()->sizeHintForIndex(g.Model()->index(2500, 0)).width());
}

TEST(StringGridTest, RowsAppendedAtOnceAreFittedToTheColumnsAndSorted) {
    TStringGrid g;
    g.setHeaders({"k", "v"});
    g.setSorted(true);
    g.AppendRow({"m", "kept"});
    QSignalSpy inserted(g.Model(), &QAbstractItemModel::rowsInserted);
    // The first row has a cell more than the two columns hold, and the second has a cell fewer.
    QVector<QVector<QString>> rows = {{"z", "last", "dropped"}, {"a"}};
    // The rows are moved in and leave the source empty. Both arrive with a single rowsInserted and
    // are sorted together with the existing "m" row: a, m, z.
    g.AppendRows(std::move(rows));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(Column(g, 0), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"", "kept", "last"}));
    // The surplus cell "dropped" is not kept: column 2 does not exist and reads "".
    EXPECT_EQ(g.Cell(2, 2), "");
    // An empty batch inserts nothing and raises no rowsInserted.
    g.AppendRows({});
    EXPECT_EQ(inserted.count(), 1);
}

TEST(StringGridTest, CellsWrittenInAnUpdateReachTheViewOnceWhenItEnds) {
    TStringGrid g;
    g.setHeaders({"a", "b"});
    g.AppendRow({"1", "2"});
    g.AppendRow({"3", "4"});
    QSignalSpy changed(g.Model(), &QAbstractItemModel::dataChanged);
    g.BeginUpdate();
    g.SetCell(0, 0, "x");
    g.SetCell(1, 1, "y");
    EXPECT_EQ(changed.count(), 0);
    g.EndUpdate();
    // The two writes are merged into one dataChanged, spanning (0,0) to (1,1).
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), g.Model()->index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), g.Model()->index(1, 1));
    EXPECT_EQ(g.View()->model()->data(g.Model()->index(1, 1)).toString(), "y");
    // Outside an update each write is announced at once; an update without writes announces nothing.
    g.SetCell(1, 0, "z");
    EXPECT_EQ(changed.count(), 2);
    g.BeginUpdate();
    g.EndUpdate();
    EXPECT_EQ(changed.count(), 2);
}

TEST(DropDownListTest, ItemIndexIsTheNumberEvenWhenShownSorted) {
    TDropDownList l;
    l.setSorted(true);
    QSignalSpy spy(&l, &QComboBox::currentIndexChanged);
    // Shown sorted as Blues, Jazz, Rock, but ItemIndex numbers the items as given: Rock 0, Blues
    // 1, Jazz 2.
    l.SetItems({"Rock", "Blues", "Jazz"});
    EXPECT_EQ(spy.count(), 0);  // filling runs no handler
    EXPECT_EQ(l.ItemIndex(), -1);
    EXPECT_EQ(l.itemText(0), "Blues");
    EXPECT_EQ(l.itemText(1), "Jazz");
    EXPECT_EQ(l.itemText(2), "Rock");
    l.SetItemIndex(0);
    EXPECT_EQ(l.Value(), "Rock");
    EXPECT_EQ(l.ItemIndex(), 0);
    EXPECT_EQ(spy.count(), 1);  // a value set by the program runs the change handler
    // "Jazz" was given third, so its ItemIndex is 2 although it is shown second.
    l.SetValue("Jazz");
    EXPECT_EQ(l.ItemIndex(), 2);
    l.SetItemIndex(-1);
    EXPECT_EQ(l.ItemIndex(), -1);
    // An index past the three items leaves no item chosen, -1.
    l.SetItemIndex(7);
    EXPECT_EQ(l.ItemIndex(), -1);
}

TEST(IntegerEditTest, HoldsEveryThirtyTwoBitValue) {
    TIntegerEdit e;
    QSignalSpy spy(&e, &QSpinBox::valueChanged);
    // The extremes INT_MIN and INT_MAX round-trip exactly. All five SetValue calls are reported,
    // five valueChanged signals.
    for (int v : {-1, INT_MIN, INT_MAX, 2024, 0}) {
        e.SetValue(v);
        EXPECT_EQ(e.Value(), v);
    }
    EXPECT_EQ(spy.count(), 5);
}

TEST(StringEditTest, TrimsBlanksWhenEditingEnds) {
    TStringEdit e;
    e.setTrimLeft(true);
    e.setTrimRight(true);
    // Trimming on both sides removes the spaces and the tab when editing ends. The plain edit,
    // with no trim set, keeps its blanks.
    e.setText(" \t Band  ");
    emit e.editingFinished();
    EXPECT_EQ(e.text(), "Band");
    TStringEdit plain;
    plain.setText(" x ");
    emit plain.editingFinished();
    EXPECT_EQ(plain.text(), " x ");
}

TEST(TabWidgetTest, HiddenPageCanStillBeActivated) {
    TTabWidget t;
    auto* a = new QLabel("a");
    auto* b = new QLabel("b");
    auto* c = new QLabel("c");
    t.addTab(a, "A");
    t.addTab(b, "B");
    t.addTab(c, "C");
    t.show();
    // The page is flagged invisible, yet SetActivePage still shows it and the flag stays set.
    t.SetPageInvisible(b, true);
    EXPECT_TRUE(t.PageInvisible(b));
    t.SetActivePage(b);
    EXPECT_EQ(t.ActivePage(), b);
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(t.PageInvisible(b));
}

class SeamTest : public AppTest {};

TEST_F(SeamTest, FileDialogInFolderModeGivesTheFolderWithATrailingSlash) {
    TFileDialog d;
    d.SetDirectoryMode(true);
    // The queued answers are used in order. "/music/a" gets a slash appended, "/music/b/" keeps
    // its single one, and the cancel returns false.
    modal->fileAnswers.push_back({true, "/music/a"});
    modal->fileAnswers.push_back({true, "/music/b/"});
    modal->fileAnswers.push_back({false, ""});
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.FileName(), "/music/a/");
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.FileName(), "/music/b/");
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(d.FileName(), "/music/b/");  // a cancelled dialog keeps the last path
    d.SetDirectoryMode(false);
    modal->fileAnswers.push_back({true, "/music/x.mp3"});
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.FileName(), "/music/x.mp3");
    // One mode is recorded per Execute: three in folder mode, then one in file mode.
    EXPECT_EQ(modal->fileDialogFolderModes, (std::vector<bool>{true, true, true, false}));
}

TEST_F(SeamTest, GuardShowsTheFailureAndTheProgramGoesOn) {
    bool after = false;
    // The engine's exception, a std::exception and a thrown int are each caught and reported; the
    // int gives "Unknown failure". The fourth call runs normally.
    Guarded([] { throw EMortelLoadException(u"engine failure"); });
    Guarded([] { throw std::runtime_error("plain failure"); });
    Guarded([] { throw 42; });
    Guarded([&] { after = true; });
    EXPECT_TRUE(after);
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"engine failure", "plain failure", "Unknown failure"}));
}

TEST(ReadableTest, CountsAreGroupedByThousandsAndLongTextsCutWithAnEllipsis) {
    const std::pair<int64_t, const char*> counts[] = {
        {0, "0"},           {812, "812"},           {1000, "1,000"},
        {2000, "2,000"},    {6034, "6,034"},        {123456, "123,456"},
        {1234567, "1,234,567"}, {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    // INT64_MIN, whose absolute value does not fit in int64_t, still prints all its digits
    // grouped.
    for (const auto& [n, text] : counts) EXPECT_EQ(GroupedCount(n).toStdString(), text) << n;

    // A text of exactly the limit stays whole; one character more keeps the first six and appends
    // U+2026.
    EXPECT_EQ(CutForReading(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
    EXPECT_EQ(CutForReading(QStringLiteral("abcdefg"), 6), QStringLiteral("abcdef\u2026"));
    EXPECT_EQ(CutForReading(QString(), 6), QString());
    // A character beyond U+FFFF is one character, kept whole.
    const QString clef = QString::fromUtf16(u"\U0001D11E");
    // The limit counts characters, not UTF-16 units. "ab" plus two clefs is four characters, so it
    // is cut after the first clef.
    EXPECT_EQ(CutForReading(QStringLiteral("ab") + clef + clef, 3), QStringLiteral("ab") + clef + QChar(0x2026));
    // "ab" plus one clef is three characters, within the limit of 3, so it gets no ellipsis.
    EXPECT_EQ(CutForReading(QStringLiteral("ab") + clef, 3), QStringLiteral("ab") + clef);
}

TEST_F(SeamTest, EngineMessagesGoThroughTheSeam) {
    // Messages from the engine and from the application go into one list, and TakeMessages returns
    // them in the order they were shown.
    ShowMessage(u"from the engine");
    ShowAppMessage("from the application");
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"from the engine", "from the application"}));
}

}  // namespace
