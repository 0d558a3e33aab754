// The window at start-up: its controls, their captions and places, the
// opcode table, and choosing or typing the path of a class file.

#include <QSplitter>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// Start-up and the window's controls

TEST_F(WindowTest, StartsWithTheFileTabAndTheStructureTabHidden) {
    TForm1& w = Open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Telmora"));
    // The inner area is measured, so anything the window puts around its central widget does not
    // count.
    EXPECT_EQ(w.centralWidget()->size(), QSize(865, 593));
    EXPECT_EQ(w.Edit4->text(), QStringLiteral("c:\\"));
    EXPECT_FALSE(w.Button10->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    EXPECT_TRUE(w.PageControl1->isTabVisible(0));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_TRUE(w.PageControl1->isTabVisible(2));
    // isVisibleTo asks whether the panel would show if its page did. Plain isVisible would be
    // false for all three panels here, because the structure tab is hidden.
    EXPECT_TRUE(w.Panel2->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel3->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.ProgramDir, Q(programDir_));
    EXPECT_FALSE(w.Session.Opcodes().empty());
    EXPECT_TRUE(messages_.messages.empty());
    // Until a method is shown the listing holds its own name as text, like many of the labels
    // checked in the next test.
    EXPECT_EQ(w.SynEdit1->text(), QStringLiteral("SynEdit1"));
    EXPECT_TRUE(w.SynEdit2->isReadOnly());
    EXPECT_TRUE(w.Memo2->isReadOnly());
    EXPECT_EQ(w.SpeedButton1->focusPolicy(), Qt::NoFocus);
}

// name is the widget's Qt object name and text its caption in UTF-8. The same pair serves for
// controls and for tab pages.
struct Caption {
    const char* name;
    const char* text;
};

TEST_F(WindowTest, ControlsCarryTheirNamesAndCaptions) {
    TForm1& w = Open();
    const Caption captions[] = {
        {"Button1", "Загрузить"}, {"Button10", "Сохранить"}, {"Button2", "Применить изменения"},
        {"SpeedButton1", "..."}, {"Edit4", "c:\\"},
        {"Label1", "Имя метода:"}, {"Label2", "Описание:"}, {"Label3", "Pool:0000h"},
        {"Label4", "Pool:0000h"}, {"Label5", "Label5"}, {"Label6", "Label6"},
        {"Label24", "Флаг доступа:"}, {"Label25", "0x0002h"},
        {"CheckBox1", "PUBLIC"}, {"CheckBox2", "PRIVATE"}, {"CheckBox3", "PROTECTED"},
        {"CheckBox4", "STATIC"}, {"CheckBox5", "FINAL"}, {"CheckBox6", "SYNCHRONIZED"},
        {"CheckBox7", "NATIVE"}, {"CheckBox8", "ABSTRACT"}, {"CheckBox9", "STRICT"},
        {"Label7", "Minor version:"}, {"Label8", "Major version:"},
        {"Label9", "Кол-во элементов константного пула:"}, {"Label10", "Access flags"},
        {"Label11", "This class:"}, {"Label12", "Super class:"}, {"Label13", "Interfaces count:"},
        {"Label14", "Fields count:"}, {"Label15", "Methods count:"}, {"Label16", "Attributes count:"},
        {"Edit1", "Edit1"}, {"Edit2", "Edit2"}, {"Edit3", "Edit2"}, {"Label17", "Label17"},
        {"Label18", "Label18"}, {"Label19", "Label19"}, {"Label20", "Label20"},
        {"Label21", "Label21"}, {"Label22", "Label22"}, {"Label23", "Label23"},
        {"Label26", "Номер:"}, {"Label27", "Тип:"}, {"Label28", "Данные:"},
        {"Label29", "Label29"}, {"Label30", "Label30"},
        {"Label31", "Telmora"}, {"Label32", "Version: 0.1 Alpha"},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        // findChild searches the whole widget tree by object name, so a control that lost its name
        // fails here just as a missing one does.
        QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        QString text;
        // These widget classes share no common text() function, so each kind is tried in turn;
        // qobject_cast gives null for the wrong one. Check boxes and push buttons both go through
        // QAbstractButton. A widget of another kind leaves the text empty and fails the
        // comparison.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            text = edit->text();
        }
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    const Caption tabs[] = {{"TabSheet1", "Файл"}, {"TabSheet2", "Структура"},
                            {"TabSheet3", "О программе"}, {"TabSheet6", "Asm"},
                            {"TabSheet7", "Исходник"}, {"TabSheet4", "Параметры процедуры"},
                            {"TabSheet5", "Двоичные данные"}};
    for (const Caption& c : tabs) {
        SCOPED_TRACE(c.name);
        QWidget* page = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(page, nullptr);
        // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
        // grandparent. Going up two steps lets one loop serve the pages of several tab widgets.
        auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->tabText(tabs->indexOf(page)), QString::fromUtf8(c.text));
    }
    // Other checks address the tabs of PageControl1 by number, with 0 for the file page and 2 for
    // the about page, so this place has to stay 1.
    EXPECT_EQ(w.PageControl1->indexOf(w.TabSheet2), 1);
    EXPECT_EQ(w.N2->text(), QStringLiteral("Удалить"));
    EXPECT_EQ(w.N2->objectName(), QStringLiteral("N2"));
    EXPECT_EQ(w.PageControl3->tabPosition(), QTabWidget::East);
    EXPECT_EQ(w.PageControl2->height(), 99);
    EXPECT_EQ(w.TreeView1->indentation(), 19);
    EXPECT_EQ(w.ConstParam->columnWidth(0), 150);
    EXPECT_EQ(w.ConstParam->columnWidth(1), 509);
    EXPECT_FALSE(w.Image1->pixmap().isNull());
    EXPECT_EQ(w.Image1->pixmap().size(), QSize(129, 129));
}

// The rectangle holds x, y, width and height relative to the widget's direct parent, which is what
// geometry() returns. It is not a position in the window.
struct Place {
    const char* name;
    QRect geometry;
};

TEST_F(WindowTest, ControlsStandInTheirPlaces) {
    TForm1& w = Open();
    const Place places[] = {
        {"Edit4", {24, 56, 537, 21}},         {"SpeedButton1", {567, 56, 23, 22}},
        {"ProgressBar1", {24, 119, 566, 15}}, {"Button1", {515, 152, 75, 25}},
        {"Button10", {515, 199, 75, 25}},     {"Button2", {3, 3, 214, 25}},
        {"Image1", {16, 24, 129, 129}},       {"Edit6", {176, 145, 137, 21}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), p.geometry);
    }
    // The constant grid fills its view below the captions; the long web
    // address shows whole.
    EXPECT_EQ(w.ConstParam->pos(), QPoint(24, 61));
    EXPECT_GE(w.ConstParam->width(), 665);
    EXPECT_EQ(w.Edit5->pos(), QPoint(176, 118));
    // The needed width is measured with the field's own font, since fonts differ between machines
    // and a fixed number could cut the text.
    EXPECT_GE(w.Edit5->width(), w.Edit5->fontMetrics().horizontalAdvance(w.Edit5->text()));
    // For these just the top left corner is compared, because the size of a label or check box
    // depends on the font.
    const std::pair<const char*, QPoint> corners[] = {
        {"Label1", {3, 0}},     {"Label3", {82, 0}},     {"Label5", {152, 0}},
        {"Label25", {83, 38}},  {"CheckBox4", {425, 36}}, {"CheckBox9", {568, 51}},
        {"Label9", {8, 46}},    {"Label18", {224, 84}},  {"Label29", {64, 4}},
        {"Label31", {187, 24}}, {"Label33", {176, 91}},
    };
    for (const auto& [name, corner] : corners) {
        SCOPED_TRACE(name);
        QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->pos(), corner);
    }
}

TEST_F(WindowTest, MissingOpcodeTableIsReportedOnceAndTheWindowStillOpens) {
    // Has to happen before Open, because the table is read while the window starts.
    fs::remove(programDir_ + "opcode2.TXT");
    TForm1& w = Open();
    ASSERT_EQ(messages_.messages.size(), 1u);
    // The message has to name the file and carry the system's reason; the wording around them is
    // left free.
    EXPECT_NE(messages_.messages[0].find("opcode2.TXT"), std::string::npos) << messages_.messages[0];
    EXPECT_NE(messages_.messages[0].find("No such file"), std::string::npos) << messages_.messages[0];
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    // This differs from a normal start, where the tab is hidden. Here it stays visible with an
    // empty tree until the path is edited.
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(w.TreeView1->topLevelItemCount(), 0);
    // A change of the path hides it.
    QTest::keyClick(w.Edit4, Qt::Key_A);
    EXPECT_FALSE(w.IsStructureTabVisible());
}

// ---------------------------------------------------------------------------
// Choosing a file and changing the path

// The dialog starts in the current file's folder; what is picked is loaded.
TEST_F(WindowTest, ChosenFileIsLoadedAndTheDialogStartsBesideTheCurrentOne) {
    TForm1& w = Open();
    // Nothing loaded yet: beside the program.
    chosen_.clear();
    // An empty chosen_ plays a cancelled dialog, and chooserDirs_ collects the start folder of
    // each opening. Nothing is loaded by this first click, but the start folder can already be
    // checked.
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(chooserDirs_.size(), 1);
    EXPECT_EQ(chooserDirs_[0], Q(programDir_));
    EXPECT_FALSE(w.IsStructureTabVisible());

    const std::string sample = Sample();
    ActivateWindow();  // shortcuts reach the active window
    chosen_ = Q(sample);
    // The key goes to the window itself and not to a field, so it is the shortcut that opens the
    // dialog.
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);  // Ctrl+O opens the same dialog
    ASSERT_EQ(chooserDirs_.size(), 2);
    EXPECT_EQ(w.Edit4->text(), Q(sample));
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(ChildTexts(w.MethodsNode).size(), 4);

    chosen_ = Q(Fixture("Three.class"));
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    // Sample.class from dir_ is still the loaded file when the dialog opens, so it starts there
    // and not in the folder of the new choice. value(2) gives an empty string when there was no
    // third opening, so the check fails instead of reading past the end.
    EXPECT_EQ(chooserDirs_.value(2), Q(dir_ + "/"));
    EXPECT_EQ(w.Edit4->text(), chosen_);
    EXPECT_EQ(ChildTexts(w.MethodsNode), (QStringList{QStringLiteral("<init>"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(w.Button10->isEnabled());
    // Cancelled: nothing changes.
    chosen_.clear();
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(w.Edit4->text(), Q(Fixture("Three.class")));
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

TEST_F(WindowTest, TypingInThePathHidesTheStructureAndDisablesSaveEvenWhenUndone) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ASSERT_TRUE(w.Button10->isEnabled());
    w.Edit4->setFocus();
    // Puts the cursor behind the last character without selecting anything, so the backspace takes
    // away exactly the typed x.
    w.Edit4->end(false);
    QTest::keyClick(w.Edit4, Qt::Key_X);
    QTest::keyClick(w.Edit4, Qt::Key_Backspace);
    // The path reads as it did before, yet the tab stays hidden and Save disabled. The edits
    // themselves count, and the text is not compared with the loaded path.
    EXPECT_EQ(w.Edit4->text(), Q(sample));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_FALSE(w.Button10->isEnabled());
    EXPECT_EQ(w.CurrentClass.methods.size(), 4u);  // kept, though it can be neither seen nor saved
}

// ---------------------------------------------------------------------------
// Layout

// Every control of a page lies inside it.
void ExpectInside(QWidget* page) {
    // findChildren goes down through all levels, so controls nested in panels are measured too.
    // Plain containers are skipped by the list of kinds below.
    for (QWidget* child : page->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(child) != nullptr ||
                             qobject_cast<QLineEdit*>(child) != nullptr ||
                             qobject_cast<QLabel*>(child) != nullptr ||
                             qobject_cast<QAbstractScrollArea*>(child) != nullptr ||
                             qobject_cast<QProgressBar*>(child) != nullptr;
        // A control hidden inside the page may keep an old position, so it is left out. The page
        // itself does not have to be visible for this test.
        if (!control || !child->isVisibleTo(page)) {
            continue;
        }
        // pos() is relative to the direct parent, so the corner is mapped into the page: a label
        // at (5, 5) in a panel at (20, 10) is checked at (25, 15).
        const QRect at(child->mapTo(page, QPoint(0, 0)), child->size());
        EXPECT_TRUE(page->rect().contains(at))
            << child->objectName().toStdString() << " of " << page->objectName().toStdString() << " at "
            << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " in "
            << page->width() << "x" << page->height();
    }
}

// The window starts at the form's size and can be made smaller, but not so
// small that a control leaves its page.
TEST_F(WindowTest, SmallestWindowStillShowsEveryControl) {
    TForm1& w = Open();
    Load(Sample());
    const QSize least = w.minimumSize();
    EXPECT_LE(least.width(), 865);
    EXPECT_LE(least.height(), 593);
    // Asks for far less than allowed. Qt holds the window at its minimum size, and processEvents
    // lets the layouts settle before anything is measured.
    w.resize(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(w.size(), least);
    ExpectInside(w.TabSheet1);
    ExpectInside(w.TabSheet3);
    // A hidden view may not have been laid out for the new size, so each of the three views is
    // brought up by clicking a matching node before its controls are measured.
    ClickNode(w.TreeView1->topLevelItem(0));
    ExpectInside(w.Panel2);
    ClickNode(w.ConstPoolNode->child(0));
    ExpectInside(w.Panel3);
    ClickMethod(QStringLiteral("main"));
    QApplication::processEvents();
    // Showing the views must not have pushed the window larger, or the checks would no longer be
    // about the smallest size.
    EXPECT_EQ(w.size(), least);
    ExpectInside(w.TabSheet4);
    ExpectInside(w.Splitter1);
    ExpectInside(w.Panel1);
    EXPECT_GE(w.SynEdit1->height(), 80);
}

// The editors, the grid and the path field grow with the window.
TEST_F(WindowTest, ViewsGrowWithTheWindow) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    const QSize listing = w.SynEdit1->size();
    const int path = w.Edit4->width();
    w.resize(w.width() + 400, w.height() + 300);
    QApplication::processEvents();
    // The listing takes the whole gain in both directions, 400 by 300, so the panes around it keep
    // their sizes.
    EXPECT_EQ(w.SynEdit1->width(), listing.width() + 400);
    EXPECT_EQ(w.SynEdit1->height(), listing.height() + 300);
    EXPECT_EQ(w.Edit4->width(), path + 400);
    // QRect::right() is x + width - 1. At the start size the field ends at 24 + 537 - 1 = 560 and
    // the button stands at 567, which leaves six free pixels between them.
    EXPECT_EQ(w.SpeedButton1->x(), w.Edit4->geometry().right() + 7);
    // Both end at the same pixel from the start: 515 + 75 - 1 = 589 and 24 + 566 - 1 = 589. They
    // have to move together when the window widens.
    EXPECT_EQ(w.Button1->geometry().right(), w.ProgressBar1->geometry().right());
    ClickNode(w.ConstPoolNode->child(0));
    // The last pixel column of the panel is width - 1, so ending at width - 9 leaves a margin of
    // eight pixels. The bottom edge works the same way.
    EXPECT_EQ(w.ConstParam->geometry().right(), w.Panel3->width() - 9);
    EXPECT_EQ(w.ConstParam->geometry().bottom(), w.Panel3->height() - 9);
}

// The tree's width is the user's: moved, it stays so in the next run.
TEST_F(WindowTest, TreeWidthIsKeptBetweenRuns) {
    TForm1& w = Open();
    Load(Sample());
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    QApplication::processEvents();
    EXPECT_EQ(w.TreeView1->width(), 153);
    // Handle 1 lies between the first and the second widget of the splitter. Qt keeps handle 0
    // hidden, so it cannot be dragged.
    QSplitterHandle* handle = w.TreeSplitter->handle(1);
    // The points are relative to the handle. Moving from x = 2 to x = -48 is 50 pixels to the
    // left, which takes the tree from 153 to 103.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 10));
    QTest::mouseMove(handle, QPoint(-48, 10));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-48, 10));
    QApplication::processEvents();
    const int moved = w.TreeView1->width();
    EXPECT_EQ(moved, 103);
    // The first window has to be gone before the second opens, as between two runs. The reference
    // w must not be used after this line.
    window_.reset();
    TForm1& again = Open();
    Load(Sample());
    again.PageControl1->setCurrentWidget(again.TabSheet2);
    QApplication::processEvents();
    EXPECT_EQ(again.TreeView1->width(), moved);
}

// ---------------------------------------------------------------------------
// Languages

// An English desktop gets the English window, titled "Telmora"; any other
// keeps the Russian texts.
TEST_F(WindowTest, EnglishDesktopGetsTheEnglishWindow) {
    const QString dir = QCoreApplication::applicationDirPath();
    // Asked for first, while nothing is installed: Russian is refused and leaves the built-in
    // texts in place, then English is accepted.
    EXPECT_FALSE(InstallTranslation(QLocale(QStringLiteral("ru_RU")), dir));
    ASSERT_TRUE(InstallTranslation(QLocale(QStringLiteral("en_US")), dir));
    // The translation holds for the whole process. The destructor takes it out even when an ASSERT
    // leaves the test early, so later tests find the Russian texts again.
    struct Remove {
        ~Remove() { RemoveTranslation(); }
    } remove;
    TForm1& w = Open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Telmora"));
    EXPECT_EQ(w.PageControl1->tabText(0), QStringLiteral("File"));
    EXPECT_EQ(w.PageControl1->tabText(2), QStringLiteral("About"));
    EXPECT_EQ(w.Button1->text(), QStringLiteral("Load"));
    EXPECT_EQ(w.Button2->text(), QStringLiteral("Apply changes"));
    EXPECT_EQ(w.PageControl2->tabText(1), QStringLiteral("Binary data"));
    EXPECT_EQ(w.Label9->text(), QStringLiteral("Constant pool count:"));
    EXPECT_EQ(w.N2->text(), QStringLiteral("Delete"));
    Load(dir_ + "/missing.class");
    // Messages raised after start-up have to be translated too, not just the captions.
    EXPECT_EQ(messages_.messages, Strings{"File not found!"});
    // Every control still fits at the least size, in English too.
    w.resize(100, 100);
    QApplication::processEvents();
    ExpectInside(w.TabSheet1);
    ExpectInside(w.TabSheet3);
}

}  // namespace
