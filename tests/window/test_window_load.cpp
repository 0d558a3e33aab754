// Loading a class: the tree and the header, loading again, and the files
// that cannot be loaded.

#include "window/WindowFixture.h"

#include "Unit1/WindowSinks.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// Load

TEST_F(WindowTest, LoadBuildsTheTreeAndTheHeader) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    EXPECT_TRUE(w.Button10->isEnabled());
    // The bar is back at 0 once the load is over, while its maximum stays at the file's size in
    // bytes, so progress is counted in bytes read.
    EXPECT_EQ(w.ProgressBar1->value(), 0);
    EXPECT_EQ(w.ProgressBar1->maximum(), static_cast<int>(fs::file_size(sample)));

    ASSERT_EQ(w.TreeView1->topLevelItemCount(), 3);
    EXPECT_EQ(w.TreeView1->topLevelItem(0)->text(0), QStringLiteral("Info"));
    EXPECT_EQ(w.TreeView1->topLevelItem(1), w.ConstPoolNode);
    EXPECT_EQ(w.ConstPoolNode->text(0), QStringLiteral("Constant pool"));
    EXPECT_EQ(w.TreeView1->topLevelItem(2), w.MethodsNode);
    EXPECT_EQ(w.MethodsNode->text(0), QStringLiteral("Metod"));
    EXPECT_EQ(w.TreeView1->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(w.TreeView1->selectedItems().isEmpty());

    const TClassFile& cf = w.CurrentClass;
    // The pool has one child per stored entry. The class file's own count is one higher, because
    // pool index 0 is never stored: 50 entries would give a count of 51. The count is kept as hex
    // text, hence the conversion.
    ASSERT_EQ(w.ConstPoolNode->childCount(), static_cast<int>(cf.constant_pool.size()));
    EXPECT_EQ(static_cast<uint32_t>(w.ConstPoolNode->childCount()) + 1, HexToUInt(cf.constant_pool_count));
    // The number in brackets is the entry's position counted from 0, not its class file index: the
    // first entry, index 1 to the instructions that refer to it, is shown as 0000h.
    EXPECT_EQ(w.ConstPoolNode->child(0)->text(0),
              QStringLiteral("[0000h] MethodRef: ") + Q(cf.constant_pool[0].display_text));
    EXPECT_EQ(Q(cf.constant_pool[0].display_text), QStringLiteral("java/lang/Object/<init> ()V"))
        << "the display text of a member reference";
    // 1 is the class file tag of a Utf8 entry; 7 below is Class and 5 is Long. The position found
    // doubles as the child's row in the tree, so a negative one has to stop the test before
    // child() is called with it.
    const int mainAt = PoolPosition(cf, 1, "main");
    ASSERT_GE(mainAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(mainAt)->text(0), QStringLiteral("[%1h] Utf8: main").arg(Hex4(mainAt)));
    const int classAt = PoolPosition(cf, 7, "Sample");
    ASSERT_GE(classAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(classAt)->text(0), QStringLiteral("[%1h] Class: Sample").arg(Hex4(classAt)));
    // A Long takes two slots, its value shown in the first; the second has no
    // tag name and no text.
    const int longAt = PoolPosition(cf, 5, "");
    ASSERT_GE(longAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(longAt)->text(0), QStringLiteral("[%1h] Long: 1234567890123").arg(Hex4(longAt)));
    EXPECT_EQ(w.ConstPoolNode->child(longAt + 1)->text(0), QStringLiteral("[%1h] : ").arg(Hex4(longAt + 1)));
    // The entry after a Long keeps its own position, two further on, so rows and positions stay in
    // step past the empty slot. Seven characters cover just the bracketed number, as in "[0012h]".
    EXPECT_EQ(w.ConstPoolNode->child(longAt + 2)->text(0).left(7), QStringLiteral("[%1h]").arg(Hex4(longAt + 2)));

    EXPECT_EQ(ChildTexts(w.MethodsNode),
              (QStringList{QStringLiteral("<init>"), QStringLiteral("main"), QStringLiteral("describe"),
                           QStringLiteral("next")}));

    // The version fields are four hex digits: 003Dh is 61. The access flags 0021h are public
    // (0001h) plus super (0020h). Label17 shows the count as the class file stores it, one more
    // than the entries, and Label22 agrees with the four methods listed above.
    EXPECT_EQ(w.Edit1->text(), QStringLiteral("0000h"));
    EXPECT_EQ(w.Edit2->text(), QStringLiteral("003Dh"));  // Java 17
    EXPECT_EQ(w.Label17->text(), QString::number(cf.constant_pool.size() + 1));
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("0021h"));
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
    EXPECT_EQ(w.Label19->text(), QStringLiteral("java/lang/Object"));
    EXPECT_EQ(w.Label20->text(), QStringLiteral("0"));
    EXPECT_EQ(w.Label21->text(), QStringLiteral("1"));
    EXPECT_EQ(w.Label22->text(), QStringLiteral("4"));
    EXPECT_EQ(w.Label23->text(), Q(std::to_string(cf.attributes.size())));
}

// The edit goes only to the class held in memory. Applying final (0010h) turns main's 0009 into
// 0019, and the second load reads the unchanged file again, so 0009 comes back.
TEST_F(WindowTest, LoadingTheSameFileTwiceGivesTheSameTreeAndDropsEdits) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    QStringList first = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    ClickMethod(QStringLiteral("main"));
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    // Without this check the test could pass with no edit ever made, as 0009 is also the value
    // before the edit.
    ASSERT_EQ(Method("main").access_flags.str(), "0019");
    Load(sample);
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), first);
    EXPECT_EQ(Method("main").access_flags.str(), "0009");
}

// The path is made by a function because the test's folder is known only once the fixture runs,
// after the list of cases has been built. The lambdas below capture nothing, so they convert to
// plain function pointers.
struct MissingCase {
    const char* name;
    std::string (*path)(const std::string& dir);
};

class LoadMissing : public WindowTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(LoadMissing, SaysFileNotFoundAndChangesNothing) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    const QStringList tree = ChildTexts(w.ConstPoolNode);
    w.Edit4->setText(Q(GetParam().path(dir_)));
    // Read after the new path is set and before the click, so the comparison below covers the
    // click alone and not what changing the path does to the tab.
    const bool tabBefore = w.IsStructureTabVisible();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл не найден!"});
    EXPECT_EQ(w.IsStructureTabVisible(), tabBefore);
    EXPECT_EQ(ChildTexts(w.ConstPoolNode), tree);
    EXPECT_EQ(w.CurrentClass.methods.size(), 4u);
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));  // the view is untouched too
}

// The folder case names something that exists but is no file; it must give the same message as a
// path where nothing exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadMissing,
    ::testing::Values(MissingCase{"missing_file", [](const std::string& d) { return d + "/Nope.class"; }},
                      MissingCase{"folder", [](const std::string& d) { return d; }},
                      MissingCase{"initial_path", [](const std::string&) { return std::string("c:\\"); }},
                      MissingCase{"empty", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case turns the bytes of the good Sample class into a bad file, and messageStart is the
// beginning of the message expected for it.
struct LoadErrorCase {
    const char* name;
    std::string (*bytes)(const std::string& sample);
    const char* messageStart;
};

class LoadError : public WindowTest, public ::testing::WithParamInterface<LoadErrorCase> {};

// A good class is loaded first so that there is something to lose: after the failure the tree,
// CurrentClass and the header must all still describe Sample.
TEST_P(LoadError, ShowsOneMessageAndKeepsTheEarlierClass) {
    const LoadErrorCase& c = GetParam();
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    const QStringList tree = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    const std::string bad = Write("Bad.class", c.bytes(ReadFile(sample)));
    Load(bad);
    ASSERT_EQ(messages_.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the message begins with messageStart.
    EXPECT_EQ(messages_.messages[0].rfind(c.messageStart, 0), 0u) << messages_.messages[0];
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), tree);
    EXPECT_EQ(ConstText(w.CurrentClass, w.CurrentClass.this_class), "Sample");
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_FALSE(w.Button10->isEnabled());  // the path changed before the load
    // A read that stops partway must not leave the bar standing where it stopped.
    EXPECT_EQ(w.ProgressBar1->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadError,
    ::testing::Values(
        LoadErrorCase{"truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }, ""},
        LoadErrorCase{"empty_file", [](const std::string&) { return std::string(); }, ""},
        LoadErrorCase{"not_a_class", [](const std::string&) { return std::string("hello, world\n"); }, ""},
        LoadErrorCase{"unknown_tag", [](const std::string&) { return UnknownTagClass(); }, "ErroR!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is toggled but never applied, so the second load finds a pending edit, which it has to
// drop along with the listing.
TEST_F(WindowTest, LoadClearsTheMethodViewAndDisablesApply) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ClickMethod(QStringLiteral("main"));
    Toggle(w.CheckBox5);
    ASSERT_TRUE(w.Button2->isEnabled());
    Load(sample);
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_TRUE(w.SynEdit1->text().isEmpty());
    EXPECT_TRUE(w.Memo2->toPlainText().isEmpty());
    // isVisibleTo asks whether the panel would show if its tab did. Plain isVisible would also be
    // false merely because another tab is in front.
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    // Apply now has no method to write to.
    w.Button2Click();
    // The handler is called directly because a disabled button ignores mouse clicks. The flags
    // stay public (0001) plus static (0008), with no message shown.
    EXPECT_EQ(Method("main").access_flags.str(), "0009");
    EXPECT_TRUE(messages_.messages.empty());
}

// The tree keeps the size of a long line once measured (measuring lays the
// whole text out): each line is as wide as Qt's own delegate makes it, for
// the tree's font and for another one, and the column as wide as the widest.
TEST_F(WindowTest, LongPoolLinesAreAsWideAsQtMeasuresThem) {
    TForm1& w = Open();
    Bytes pool;
    pool.utf8(std::string(900, 'x'));
    std::string chinese;
    // Each round adds two characters of three bytes each, so the line has 600 wide characters in
    // 1800 bytes, well under the 65535 bytes a Utf8 entry can hold.
    for (int i = 0; i < 300; ++i) {
        chinese += "\xE4\xB8\x80\xE9\xBE\x98";  // U+4E00 U+9F98
    }
    pool.utf8(chinese + "-");
    Load(Write("Long.class", TinyClass({TinyMethod()}, pool, 2)));
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    // The pool's lines count towards the column's width only while they are expanded, and the
    // events let the tree lay them out before anything is measured.
    w.ConstPoolNode->setExpanded(true);
    QApplication::processEvents();

    QAbstractItemModel* model = w.TreeView1->model();
    const QModelIndex poolIndex = model->index(1, 0);
    ASSERT_EQ(poolIndex.data().toString(), QStringLiteral("Constant pool"));
    // Qt's plain delegate is the reference: it measures the text afresh, where the tree's own
    // delegate may answer from a kept size.
    QStyledItemDelegate qt;
    QStyleOptionViewItem option;
    option.initFrom(w.TreeView1);
    option.widget = w.TreeView1;
    option.font = w.TreeView1->font();
    QFont bigger = option.font;
    // QFontInfo gives the size really in use; the font's own pixelSize is -1 when it was set in
    // points.
    bigger.setPixelSize(2 * QFontInfo(bigger).pixelSize());
    int widest = 0;
    for (int row = 0; row < model->rowCount(poolIndex); ++row) {
        const QModelIndex line = model->index(row, 0, poolIndex);
        // The tree's font comes round again after the bigger one, so a size kept for one font and
        // handed out for the other shows up as a mismatch. It also leaves the tree's font in
        // option for the widest line below.
        for (const QFont& font : {option.font, bigger, option.font}) {
            option.font = font;
            EXPECT_EQ(w.TreeView1->itemDelegate()->sizeHint(option, line), qt.sizeHint(option, line))
                << line.data().toString().left(40).toStdString();
        }
        widest = std::max(widest, qt.sizeHint(option, line).width());
    }
    // Proves the lines really are long, so that the column check is not met by a column of
    // ordinary width. That check allows more than the widest line, since the column also holds the
    // indentation.
    EXPECT_GT(widest, 1000);
    EXPECT_GE(w.TreeView1->columnWidth(0), widest);
}

// The bar follows the reading when events are processed (every 30 ms at
// most), not on every field, and shows a load's start and end at once.
TEST(ProgressBarSinkTest, FollowsTheReadingWhenEventsAreProcessed) {
    QProgressBar bar;
    // A new QProgressBar stands at -1, below its minimum, so the check for 0 further down needs
    // this start.
    bar.setValue(0);  // as the window's bar starts
    ProgressBarSink sink(&bar);
    sink.SetMax(1000);
    EXPECT_EQ(bar.maximum(), 1000);
    sink.SetPosition(500);
    EXPECT_EQ(bar.value(), 0) << "not yet: no events processed";
    // 35 ms is just over the 30 ms between updates, so the next ProcessEvents is due to move the
    // bar to the position it was last given.
    QTest::qSleep(35);
    sink.ProcessEvents();
    EXPECT_EQ(bar.value(), 500);
    // A position equal to the maximum, like 0 below, reaches the bar without ProcessEvents; 500
    // lay between the two and had to wait.
    sink.SetPosition(1000);
    EXPECT_EQ(bar.value(), 1000);
    sink.SetPosition(0);
    EXPECT_EQ(bar.value(), 0);
}

}  // namespace
