// The main window driven as a user drives it: real clicks and keys on the
// real controls under the offscreen platform, with the message boxes
// recorded instead of shown.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <Qsci/qscilexerjava.h>

#include "ClassFile/OpcodeTable.h"
#include "Unit1/Cp1251.h"
#include "Unit1/Decompiler.h"
#include "Unit1/SynEdit.h"
#include "Unit1/Unit1.h"
#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "hextext/hextext.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// The tests rely on what this source compiles to: the methods <init>, main, describe and next in
// that order, a bipush 42 at the start of main, one field, a Long constant and the string
// "forty-two". A change to the sample means changing the numbers and texts expected below.
const std::string kSampleSource = std::string(TELMORA_SOURCE_DIR) + "/tests/data/Sample.java";

std::string ReadText(const std::string& path) {
    return ReadFile(path);
}

// ctest runs every test in a process of its own, many at once: folders that
// a whole suite shares are named per process.
std::string Unique(const std::string& name) {
    // The suffix is a dash and the process id, so in process 4711 "window-sample" becomes
    // "window-sample-4711". TearDownTestSuite calls this with an empty name to get the bare suffix
    // and finds its own folders by it.
    return name + "-" + std::to_string(QCoreApplication::applicationPid());
}

// Reads the bytes as UTF-8. That suits paths and the ASCII texts of the model; for model text
// outside ASCII the window converts from code page 1251, so the test for such text compares with
// literals instead.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A class built byte by byte: "Tiny" with methods named "m" of descriptor
// "()V", each with the given flags and Code attributes (code as hex text).
struct TinyMethod {
    // PUBLIC (0x0001) plus STATIC (0x0008).
    uint16_t flags = 0x0009;
    // One entry makes one Code attribute, here a single return. Two entries give a method with two
    // Code attributes, an empty string gives an attribute whose code has no bytes, and an empty
    // vector gives a method without code.
    std::vector<std::string> codes = {"B1"};
};

// The fixed pool takes indexes 1 to 5, so the entries in morePool start at index 6. moreEntries
// must be the number of pool slots they fill, since the bytes alone do not tell it. The count in a
// class file is one more than the last index: 6 for the fixed pool, 8 with two further entries.
std::string TinyClass(const std::vector<TinyMethod>& methods, const Bytes& morePool = Bytes(),
                      uint16_t moreEntries = 0) {
    Bytes pool;
    pool.u1(7).u2(2);  // 1: Class Tiny
    pool.utf8("Tiny");  // 2
    pool.utf8("m");     // 3
    pool.utf8("()V");   // 4
    pool.utf8("Code");  // 5
    // Further entries go after the fixed ones, so that the indexes 3, 4 and 5 used for the methods
    // below stay right.
    pool.data.insert(pool.data.end(), morePool.data.begin(), morePool.data.end());
    Bytes m;
    for (const TinyMethod& method : methods) {
        // The method header: flags, name index 3 ("m"), descriptor index 4 ("()V") and the number
        // of attributes.
        m.u2(method.flags).u2(3).u2(4).u2(static_cast<uint32_t>(method.codes.size()));
        for (const std::string& code : method.codes) {
            // This copy of the code is built only to learn its length in bytes, which has to be
            // written before the code itself.
            Bytes body;
            body.hex(code);
            // The attribute length covers the code and 12 fixed bytes: max_stack 2, max_locals 2,
            // code_length 4, exception table count 2 and attribute count 2. The code "B1" is one
            // byte, so the length is 13. The two ones at the end are max_stack and max_locals.
            m.u2(5).u4(static_cast<uint32_t>(12 + body.size())).u2(1).u2(1);
            // The two zeros close the attribute: no exception handlers and no nested attributes.
            m.u4(static_cast<uint32_t>(body.size())).hex(code).u2(0).u2(0);
        }
    }
    return ClassBytes(static_cast<uint16_t>(6 + moreEntries), pool, static_cast<uint16_t>(methods.size()), m);
}

// A class whose pool holds tag 13, which no class file may have.
std::string UnknownTagClass() {
    // The Class and Utf8 entries before the bad one are well formed, so a reader gets as far as
    // index 3 before it meets the tag. The count 4 stands for three entries.
    Bytes pool;
    pool.u1(7).u2(2);
    pool.utf8("Bad");
    pool.u1(13).u2(0);
    return ClassBytes(4, pool, 0, Bytes());
}

// Looks at direct children only and returns the first with this text. A null parent or no match
// gives nullptr, which ClickNode turns into a failed check instead of a crash.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == text) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// The texts in tree order, which the tests compare as a whole to see that nothing was added, lost
// or moved. A null parent gives an empty list.
QStringList ChildTexts(QTreeWidgetItem* parent) {
    QStringList texts;
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        texts << parent->child(i)->text(0);
    }
    return texts;
}

// Returns the position in the vector, which starts at 0, while indexes inside a class file start
// at 1: the entry with index 16 is at position 15. The first entry that matches both tag and text
// wins, and an empty text finds entries without display text, such as a Long. The result is -1
// when nothing matches.
int PoolPosition(const TClassFile& cf, int tag, const std::string& text) {
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        if (HexToInt(cf.constant_pool[i].tag) == tag && cf.constant_pool[i].display_text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Four digits, as the tree writes its positions: 16 gives "0010".
QString Hex4(int v) {
    return Q(IntToHexText(v, 4));
}

// Returns false only when the time runs out. A run that is not going, whether ended or never
// started, counts as done at once; its finished signal would not come again, and the spy would
// wait out the whole time. While the spy waits, the event loop runs, so the window can handle the
// signal too.
bool WaitFor(DecompilerRun* run, int ms) {
    if (!run->isRunning()) {
        return true;
    }
    QSignalSpy spy(run, &DecompilerRun::finished);
    return spy.wait(ms);
}

// The shared fixture. Each test gets a folder of its own with a program folder inside, and the
// window writes its messages to messages_ and takes its file choice from chosen_. Open() has to
// come first, because the helpers from Load() onwards that touch the window use window_ without
// checking it.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // javac runs here once per suite, not per test; Sample() then copies the class into the
        // folder of the test. Fixtures derived from this one inherit the step, so it runs again
        // for their suites, after the teardown of the suite before.
        sampleClasses_ = new std::string(CompileJava(Unique("window-sample"), {{"Sample.java", ReadText(kSampleSource)}}));
    }
    static void TearDownTestSuite() {
        delete sampleClasses_;
        sampleClasses_ = nullptr;
        // This process's javac folders.
        const std::string suffix = Unique("");
        // With the error code argument a missing test-tmp folder gives an empty loop and a failed
        // removal is passed over, where the plain overloads would throw.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(TELMORA_BUILD_DIR) / "test-tmp", ec)) {
            const std::string name = e.path().filename().string();
            // Both ends of the name must fit, so folders of other processes running at the same
            // time are left alone. In process 4711 the suffix is "-4711"; its dash keeps
            // "javac-window-sample-14711" from matching. The length check comes first so that the
            // subtraction below it cannot wrap around.
            if (name.rfind("javac-window-", 0) == 0 && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                fs::remove_all(e.path(), ec);
            }
        }
    }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Names of parameterised suites and tests contain slashes, as in "Cases/LoadError".
        // Replacing them makes the name a single folder and not a nested path.
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        dir_ = TempDir("window-" + name);
        // The closing slash matters: file names are appended to this string directly, here and in
        // the tests.
        programDir_ = dir_ + "/program/";
        fs::create_directories(programDir_);
        // Start-up looks for the opcode table in the program folder, so each test gets a copy it
        // may delete. copy_file throws when the target exists, which means TempDir has to hand out
        // a folder without the files of an earlier run.
        fs::copy_file(OpcodeTablePath(), programDir_ + "opcode2.TXT");
    }

    // The window goes while messages_ and the chooser's captured fixture are still alive, since it
    // holds pointers to both.
    void TearDown() override { window_.reset(); }

    // The window, shown (which runs its start-up) with a recording message sink.
    TForm1& Open(const std::string& programDir = "") {
        TForm1Options options;
        options.programDir = Q(programDir.empty() ? programDir_ : programDir);
        options.messages = &messages_;
        // Takes the place of the file dialog. It notes the folder the dialog would start in and
        // returns chosen_, which is read at the click, so a test may set it after Open(). An empty
        // string stands for a cancelled dialog.
        options.chooseFile = [this](const QString& initialDir) {
            chooserDirs_ << initialDir;
            return chosen_;
        };
        window_ = std::make_unique<TForm1>(options);
        window_->show();
        // Handles the events that show() queued, so that layout and visibility are settled before
        // a test reads them.
        QApplication::processEvents();
        return *window_;
    }

    // Gives the test its own copy, so that Sample_res.class is written beside it and not into the
    // folder the suite shares. A second call returns the same path without copying again.
    std::string Sample() {
        std::string path = dir_ + "/Sample.class";
        if (!fs::exists(path)) {
            fs::copy_file(*sampleClasses_ + "/Sample.class", path);
        }
        return path;
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        WriteFile(path, bytes);
        return path;
    }

    // Goes through the path field and the button as a user would. The File tab is brought to the
    // front first, because the button must be visible to be clicked. A path that differs from the
    // old one counts as a change and hides the Structure tab; only a load that succeeds shows it
    // again.
    void Load(const std::string& path) {
        TForm1& w = *window_;
        w.PageControl1->setCurrentWidget(w.TabSheet1);
        w.Edit4->setText(Q(path));
        QTest::mouseClick(w.Button1, Qt::LeftButton);
    }

    // Brings the node into view and clicks it. The order matters: tab, expanded parent, scrolling,
    // and only then the rectangle. A failed ASSERT here ends this helper but not the calling test,
    // which goes on with its own checks.
    void ClickNode(QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_NE(item, nullptr);
        TForm1& w = *window_;
        w.PageControl1->setCurrentWidget(w.TabSheet2);
        // A child of a collapsed node has no rectangle on screen, so visualItemRect would give
        // nothing to click.
        if (item->parent() != nullptr) {
            item->parent()->setExpanded(true);
        }
        QApplication::processEvents();
        w.TreeView1->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        QApplication::processEvents();
        // Scrolling to an item can also move the tree sideways when its text is long. Going back
        // to the left edge makes the start of the text clickable again.
        w.TreeView1->horizontalScrollBar()->setValue(0);
        QApplication::processEvents();
        // The rectangle is in the coordinates of the viewport, which is why the click goes to the
        // viewport and not to the tree itself.
        QRect rect = w.TreeView1->visualItemRect(item);
        ASSERT_TRUE(rect.isValid());
        // Long texts run past the viewport: click near the text's start.
        const QPoint at(rect.left() + std::min(8, rect.width() / 2), rect.center().y());
        QTest::mouseClick(w.TreeView1->viewport(), button, {}, at);
        if (button == Qt::RightButton) {
            // The platform turns a right click into a context-menu request.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w.TreeView1->viewport()->mapToGlobal(at));
            QApplication::sendEvent(w.TreeView1->viewport(), &menu);
        }
    }

    // A name that is not in the tree comes back from Child as nullptr and fails in ClickNode. Of
    // several methods with one name, the first is clicked.
    void ClickMethod(const QString& name) { ClickNode(Child(window_->MethodsNode, name)); }

    // Toggles a flag box with the mouse, as the user does.
    void Toggle(QCheckBox* box) {
        window_->PageControl2->setCurrentWidget(window_->TabSheet4);
        QApplication::processEvents();
        // The click goes to the left edge, where the box itself is drawn. The middle of a widget
        // wider than its caption may lie outside the area that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // Replaces each occurrence, not just the first, and sets the whole text anew. When the text to
    // replace is absent, the check fails and the listing stays as it was.
    void ReplaceInListing(const QString& from, const QString& to) {
        QString text = window_->SynEdit1->text();
        ASSERT_TRUE(text.contains(from)) << text.toStdString();
        window_->SynEdit1->setText(text.replace(from, to));
    }

    // Position of the first method with this name in the model, or -1.
    int MethodIndex(const std::string& name) const {
        const TClassFile& cf = window_->CurrentClass;
        for (std::size_t i = 0; i < cf.methods.size(); ++i) {
            if (ConstText(cf, cf.methods[i].name_index) == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // An unknown name gives -1, which becomes a huge index after the cast, so at() throws and the
    // test fails. The reference points into the model and does not outlive a load or a delete; it
    // also shows later edits, so tests that need the old state copy the method first.
    const TMethodInfo& Method(const std::string& name) const {
        return window_->CurrentClass.methods.at(static_cast<std::size_t>(MethodIndex(name)));
    }

    // Returns an empty string both for a method without a Code attribute and for one whose code is
    // empty.
    static std::string CodeOf(const TMethodInfo& m) {
        int at = FindCodeAttribute(m);
        return at < 0 ? std::string() : m.attributes[static_cast<std::size_t>(at)].code;
    }

    // Reads a class from disk apart from the window, with a message sink of its own so that
    // messages_ stays untouched. Resolving the pool fills in the display texts, which PoolPosition
    // searches.
    static TClassFile Read(const std::string& path) {
        TClassFile cf;
        RecordingMessages sink;
        LoadStatus status = LoadClassFile(path, nullptr, &sink, cf);
        EXPECT_TRUE(status.ok()) << status.message;
        ResolveConstPool(cf);
        return cf;
    }

    // Folder with the classes compiled for the running suite; owned here, created in
    // SetUpTestSuite and freed in TearDownTestSuite.
    static std::string* sampleClasses_;
    std::string dir_;
    std::string programDir_;
    // What the window would have shown in message boxes, in order. Nothing clears it between the
    // steps of a test, so the checks count messages from the start of the test.
    RecordingMessages messages_;
    QString chosen_;
    QStringList chooserDirs_;
    // Declared last, so that it is destroyed first even without TearDown; members go in reverse
    // order, and the window points to messages_.
    std::unique_ptr<TForm1> window_;
};

std::string* WindowTest::sampleClasses_ = nullptr;

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Start-up and the window's controls

TEST_F(WindowTest, StartsWithTheFileTabAndTheStructureTabHidden) {
    TForm1& w = Open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Telmora"));
    EXPECT_EQ(w.centralWidget()->size(), QSize(865, 593));
    EXPECT_EQ(w.Edit4->text(), QStringLiteral("c:\\"));
    EXPECT_FALSE(w.Button10->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    EXPECT_TRUE(w.PageControl1->isTabVisible(0));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_TRUE(w.PageControl1->isTabVisible(2));
    // isVisibleTo asks whether the panel would show if its tab did. Plain isVisible would be false
    // for all three panels here, since the Structure tab is hidden.
    EXPECT_TRUE(w.Panel2->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel3->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.ProgramDir, Q(programDir_));
    // The table is a global that start-up fills from the program folder, so this shows that the
    // copy made in SetUp was found and read.
    EXPECT_FALSE(OpcodeTable.empty());
    EXPECT_TRUE(messages_.messages.empty());
    EXPECT_EQ(w.SynEdit1->text(), QStringLiteral("SynEdit1"));
    EXPECT_TRUE(w.SynEdit2->isReadOnly());
    EXPECT_TRUE(w.Memo2->isReadOnly());
    // Without a focus policy a click on the button leaves the keyboard focus where it was.
    EXPECT_EQ(w.SpeedButton1->focusPolicy(), Qt::NoFocus);
}

// Pairs an object name with the text expected on it. The text is UTF-8 and is decoded as such
// before it is compared.
struct Caption {
    const char* name;
    const char* text;
};

TEST_F(WindowTest, ControlsCarryTheirNamesAndCaptions) {
    TForm1& w = Open();
    // These are the texts as the window starts, many of them placeholders that a load or a click
    // on a node replaces. Edit3 does start with the text "Edit2".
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
        // The lookup goes by object name, so the test also holds the names in place; a renamed
        // control is not found and fails here.
        QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        QString text;
        // QAbstractButton covers push buttons, tool buttons and check boxes alike. A widget of
        // some other kind leaves the text empty and so fails against its caption.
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
        // The direct parent of a page is the stacked widget inside the tab widget, so the tab
        // widget is two steps up.
        auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->tabText(tabs->indexOf(page)), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(w.PageControl1->indexOf(w.TabSheet2), 1);
    EXPECT_EQ(w.N2->text(), QStringLiteral("Удалить"));
    EXPECT_EQ(w.N2->objectName(), QStringLiteral("N2"));
    EXPECT_EQ(w.PageControl3->tabPosition(), QTabWidget::East);
    EXPECT_EQ(w.PageControl2->height(), 99);
    EXPECT_EQ(w.TreeView1->width(), 153);
    EXPECT_EQ(w.TreeView1->indentation(), 19);
    EXPECT_EQ(w.ConstParam->columnWidth(0), 150);
    EXPECT_EQ(w.ConstParam->columnWidth(1), 509);
    EXPECT_FALSE(w.Image1->pixmap().isNull());
    EXPECT_EQ(w.Image1->pixmap().size(), QSize(129, 129));
}

// The rectangle is x, y, width and height relative to the parent widget, so a control on a panel
// is measured from the panel's corner and not from the window's.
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
        {"ConstParam", {24, 61, 665, 128}},   {"Image1", {16, 24, 129, 129}},
        {"Edit5", {176, 118, 137, 21}},       {"Edit6", {176, 145, 137, 21}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), p.geometry);
    }
    // Only the upper left corner is compared here, because the size of a label or a check box can
    // follow its text and the font of the machine.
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
    // Takes away the copy SetUp made. This has to happen before Open(), since showing the window
    // is what reads the table.
    fs::remove(programDir_ + "opcode2.TXT");
    TForm1& w = Open();
    ASSERT_EQ(messages_.messages.size(), 1u);
    // The message must name the file and give the reason from the system, so that a user knows
    // what to put where.
    EXPECT_NE(messages_.messages[0].find("opcode2.TXT"), std::string::npos) << messages_.messages[0];
    EXPECT_NE(messages_.messages[0].find("No such file"), std::string::npos) << messages_.messages[0];
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    // Unlike a normal start, the Structure tab stays visible here, with an empty tree.
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(w.TreeView1->topLevelItemCount(), 0);
    // A change of the path hides it.
    QTest::keyClick(w.Edit4, Qt::Key_A);
    EXPECT_FALSE(w.IsStructureTabVisible());
}

// ---------------------------------------------------------------------------
// Choosing a file and changing the path

struct ChooseCase {
    const char* name;
    int choice;  // 0: cancel, 1: the path already there, 2: another file
    bool changes;
};

class ChooseFile : public WindowTest, public ::testing::WithParamInterface<ChooseCase> {};

// A sample is loaded first so that there is something to lose: only a path that really differs may
// hide the Structure tab and switch Save off.
TEST_P(ChooseFile, OnlyANewPathCountsAsAChange) {
    const ChooseCase& c = GetParam();
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ASSERT_TRUE(w.IsStructureTabVisible());
    const QString before = w.Edit4->text();
    // The other file holds just "x". It is chosen but not loaded, so it need not be a class.
    chosen_ = c.choice == 0 ? QString() : c.choice == 1 ? Q(sample) : Q(Write("Other.class", "x"));
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(chooserDirs_.size(), 1);
    EXPECT_EQ(chooserDirs_[0], Q(programDir_));
    EXPECT_EQ(w.Edit4->text(), c.changes ? chosen_ : before);
    EXPECT_EQ(w.IsStructureTabVisible(), !c.changes);
    EXPECT_EQ(w.Button10->isEnabled(), !c.changes);
    EXPECT_TRUE(messages_.messages.empty());
}

// The last argument takes the test names from the cases, so a failure reads as "cancel" and not as
// a number. Such names may hold only letters, digits and underscores, and must differ from one
// another.
INSTANTIATE_TEST_SUITE_P(Cases, ChooseFile,
                         ::testing::Values(ChooseCase{"cancel", 0, false},
                                           ChooseCase{"same_file", 1, false},
                                           ChooseCase{"other_file", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TypingInThePathHidesTheStructureAndDisablesSaveEvenWhenUndone) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ASSERT_TRUE(w.Button10->isEnabled());
    w.Edit4->setFocus();
    // Puts the cursor at the end without selecting, so that the X is appended and Backspace
    // removes exactly that letter.
    w.Edit4->end(false);
    QTest::keyClick(w.Edit4, Qt::Key_X);
    QTest::keyClick(w.Edit4, Qt::Key_Backspace);
    // The text is the same as before, yet the window counts each change as it happens and does not
    // compare with the path it loaded.
    EXPECT_EQ(w.Edit4->text(), Q(sample));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_FALSE(w.Button10->isEnabled());
    EXPECT_EQ(w.CurrentClass.methods.size(), 4u);  // kept, though it can be neither seen nor saved
}

// ---------------------------------------------------------------------------
// Load

TEST_F(WindowTest, LoadBuildsTheTreeAndTheHeader) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    // The text after << is evaluated only when the check fails, and then there is a message, so
    // messages[0] exists whenever it is read. The same form is used in later tests.
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
    EXPECT_TRUE(w.Button10->isEnabled());
    EXPECT_EQ(w.ProgressBar1->value(), 0);
    // The bar counts bytes of the file and is back at 0 once the load is over.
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
    // The tree has one child per pool position, the second slot of a Long included. Position in
    // the tree and position in the vector therefore agree, which the clicks on entries depend on.
    // The count in the file is one higher, because index 0 is not used.
    ASSERT_EQ(w.ConstPoolNode->childCount(), static_cast<int>(cf.constant_pool.size()));
    EXPECT_EQ(static_cast<uint32_t>(w.ConstPoolNode->childCount()) + 1, HexToUInt(cf.constant_pool_count));
    EXPECT_EQ(w.ConstPoolNode->child(0)->text(0),
              QStringLiteral("[0000h] MethodRef: ") + Q(cf.constant_pool[0].display_text));
    EXPECT_EQ(Q(cf.constant_pool[0].display_text), QStringLiteral("java/lang/Object/<init> ()V"))
        << "the display text of a member reference";
    const int mainAt = PoolPosition(cf, 1, "main");
    ASSERT_GE(mainAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(mainAt)->text(0), QStringLiteral("[%1h] Utf8: main").arg(Hex4(mainAt)));
    const int classAt = PoolPosition(cf, 7, "Sample");
    ASSERT_GE(classAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(classAt)->text(0), QStringLiteral("[%1h] Class: Sample").arg(Hex4(classAt)));
    // A Long takes two slots: the second has no tag name and no text.
    const int longAt = PoolPosition(cf, 5, "");
    ASSERT_GE(longAt, 0);
    EXPECT_EQ(w.ConstPoolNode->child(longAt)->text(0), QStringLiteral("[%1h] Long: ").arg(Hex4(longAt)));
    EXPECT_EQ(w.ConstPoolNode->child(longAt + 1)->text(0), QStringLiteral("[%1h] : ").arg(Hex4(longAt + 1)));
    // The entry after a Long is two positions further on, so its number must not slip by one. The
    // first 7 characters are the bracketed number, as in "[0012h]".
    EXPECT_EQ(w.ConstPoolNode->child(longAt + 2)->text(0).left(7), QStringLiteral("[%1h]").arg(Hex4(longAt + 2)));

    EXPECT_EQ(ChildTexts(w.MethodsNode),
              (QStringList{QStringLiteral("<init>"), QStringLiteral("main"), QStringLiteral("describe"),
                           QStringLiteral("next")}));

    EXPECT_EQ(w.Edit1->text(), QStringLiteral("0000h"));
    EXPECT_EQ(w.Edit2->text(), QStringLiteral("003Dh"));  // Java 17
    EXPECT_EQ(w.Label17->text(), QString::number(cf.constant_pool.size() + 1));
    // The class flags PUBLIC (0x0001) and SUPER (0x0020).
    EXPECT_EQ(w.Edit3->text(), QStringLiteral("0021h"));
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
    EXPECT_EQ(w.Label19->text(), QStringLiteral("java/lang/Object"));
    EXPECT_EQ(w.Label20->text(), QStringLiteral("0"));
    EXPECT_EQ(w.Label21->text(), QStringLiteral("1"));
    EXPECT_EQ(w.Label22->text(), QStringLiteral("4"));
    EXPECT_EQ(w.Label23->text(), Q(std::to_string(cf.attributes.size())));
}

TEST_F(WindowTest, LoadingTheSameFileTwiceGivesTheSameTreeAndDropsEdits) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    QStringList first = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    ClickMethod(QStringLiteral("main"));
    // FINAL is 0x0010, so main goes from 0009 to 0019. Without this edit the reload below would
    // have nothing to drop.
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(Method("main").access_flags.str(), "0019");
    // The path in the field is the same, but the button reads the file again. Nothing was saved,
    // so the flags come back as 0009.
    Load(sample);
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), first);
    EXPECT_EQ(Method("main").access_flags.str(), "0009");
}

// The path is made by a function because the folder of the test is known only at run time.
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
    // The text is set here and not through Load(), so that the state of the tab can be noted
    // between the path change, which may hide it, and the click, which must leave it as it is.
    w.Edit4->setText(Q(GetParam().path(dir_)));
    const bool tabBefore = w.IsStructureTabVisible();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл не найден!"});
    EXPECT_EQ(w.IsStructureTabVisible(), tabBefore);
    EXPECT_EQ(ChildTexts(w.ConstPoolNode), tree);
    EXPECT_EQ(w.CurrentClass.methods.size(), 4u);
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));  // the view is untouched too
}

// A missing file, a folder, the path the window starts with and an empty path must all lead to the
// same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadMissing,
    ::testing::Values(MissingCase{"missing_file", [](const std::string& d) { return d + "/Nope.class"; }},
                      MissingCase{"folder", [](const std::string& d) { return d; }},
                      MissingCase{"initial_path", [](const std::string&) { return std::string("c:\\"); }},
                      MissingCase{"empty", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The function builds the bad file, from the good sample's bytes where it needs them. The message
// must begin with messageStart; an empty one accepts whatever message is shown.
struct LoadErrorCase {
    const char* name;
    std::string (*bytes)(const std::string& sample);
    const char* messageStart;
};

class LoadError : public WindowTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(LoadError, ShowsOneMessageAndKeepsTheEarlierClass) {
    const LoadErrorCase& c = GetParam();
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    const QStringList tree = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    const std::string bad = Write("Bad.class", c.bytes(ReadFile(sample)));
    // The path change hides the tab and switches Save off, and the failed load does not bring them
    // back. The class loaded before stays in the model and in the tree, which is what the checks
    // below compare.
    Load(bad);
    ASSERT_EQ(messages_.messages.size(), 1u);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // message starts with the text.
    EXPECT_EQ(messages_.messages[0].rfind(c.messageStart, 0), 0u) << messages_.messages[0];
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), tree);
    EXPECT_EQ(ConstText(w.CurrentClass, w.CurrentClass.this_class), "Sample");
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
    EXPECT_FALSE(w.IsStructureTabVisible());
    EXPECT_FALSE(w.Button10->isEnabled());  // the path changed before the load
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

TEST_F(WindowTest, LoadClearsTheMethodViewAndDisablesApply) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ClickMethod(QStringLiteral("main"));
    // Switches Apply on, so that the check after the load shows the load switching it off, not
    // that it was never on.
    Toggle(w.CheckBox5);
    ASSERT_TRUE(w.Button2->isEnabled());
    Load(sample);
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_TRUE(w.SynEdit1->text().isEmpty());
    EXPECT_TRUE(w.Memo2->toPlainText().isEmpty());
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    // Apply now has no method to write to.
    w.Button2Click();
    // The toggle before the reload asked for 0019. It stays 0009 because the load also forgot
    // which method was shown.
    EXPECT_EQ(Method("main").access_flags.str(), "0009");
    EXPECT_TRUE(messages_.messages.empty());
}

// ---------------------------------------------------------------------------
// Detail views

TEST_F(WindowTest, MethodViewShowsNamesFlagsCodeAndListing) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel2->isVisibleTo(w.TabSheet2));
    // Position among the methods, with <init> at 0.
    EXPECT_EQ(w.SelectedIndex, 1);
    const TMethodInfo& main = Method("main");
    EXPECT_EQ(w.Label3->text(), QStringLiteral("Pool:") + Q(main.name_index.toString()) + QStringLiteral("h"));
    EXPECT_EQ(w.Label4->text(), QStringLiteral("Pool:") + Q(main.descriptor_index.toString()) + QStringLiteral("h"));
    // The labels show the index as the file has it, counted from 1; taking 1 off gives the
    // position in the vector.
    EXPECT_EQ(HexToInt(main.name_index) - 1, PoolPosition(w.CurrentClass, 1, "main"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));
    EXPECT_EQ(w.Label6->text(), QStringLiteral("([Ljava/lang/String;)V"));
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
    // 0x0009 is PUBLIC and STATIC, the first and the fourth box.
    const std::vector<bool> expected = {true, false, false, true, false, false, false, false, false};
    QCheckBox* boxes[] = {w.CheckBox1, w.CheckBox2, w.CheckBox3, w.CheckBox4, w.CheckBox5,
                          w.CheckBox6, w.CheckBox7, w.CheckBox8, w.CheckBox9};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(boxes[i]->isChecked(), expected[static_cast<std::size_t>(i)]) << boxes[i]->text().toStdString();
    }
    EXPECT_EQ(w.Memo2->toPlainText(), Q(CodeOf(main)));
    EXPECT_EQ(Q(CodeOf(main)).left(4), QStringLiteral("102A"));  // bipush 42
    const QStringList listing = w.SynEdit1->Lines();
    ASSERT_GE(listing.size(), 5);
    EXPECT_EQ(listing[0], QStringLiteral("bipush, 2A"));
    EXPECT_TRUE(listing[2].startsWith(QStringLiteral("getstatic, ")));
    EXPECT_TRUE(listing[2].contains(QStringLiteral("java/lang/System/out Ljava/io/PrintStream;")))
        << listing[2].toStdString();
    EXPECT_EQ(listing.back(), QStringLiteral("return"));
    EXPECT_FALSE(w.Button2->isEnabled());
    // The gutter numbers the first line 0.
    EXPECT_EQ(w.SynEdit1->GutterText(0), QStringLiteral("0"));
    EXPECT_EQ(w.SynEdit1->GutterText(1), QStringLiteral("1"));
    EXPECT_EQ(w.SynEdit1->GutterText(static_cast<int>(listing.size()) - 1), QString::number(listing.size() - 1));
}

// Filling the view changes check boxes from code, which can set off the same signals as a click.
// Going from 0x0021 to 0x0009 clears one box and sets another, so Apply would light up here if
// showing a method counted as an edit.
TEST_F(WindowTest, ShowingAnotherMethodLeavesApplyDisabled) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("next"));  // 0x0021
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0021h"));
    EXPECT_TRUE(w.CheckBox6->isChecked());
    ClickMethod(QStringLiteral("main"));  // 0x0009: STATIC changes
    EXPECT_TRUE(w.CheckBox4->isChecked());
    EXPECT_FALSE(w.CheckBox6->isChecked());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
}

// A flag word, the label it must give and the boxes it must tick. For example 0x0102 is PRIVATE
// and NATIVE, the second and seventh box, hence "010000100". 0x0D3F is the sum of the nine bits
// that have a box, and 0x1000 has none, so it shows in the label alone.
struct FlagsCase {
    uint16_t flags;
    const char* label;
    const char* boxes;  // "1" per checked box, CheckBox1..9
};

class MethodFlags : public WindowTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(MethodFlags, BoxesFollowTheBits) {
    const FlagsCase& c = GetParam();
    TForm1& w = Open();
    TinyMethod m;
    m.flags = c.flags;
    Load(Write("Tiny.class", TinyClass({m})));
    ClickMethod(QStringLiteral("m"));
    EXPECT_EQ(w.Label25->text(), QString::fromLatin1(c.label));
    QCheckBox* boxes[] = {w.CheckBox1, w.CheckBox2, w.CheckBox3, w.CheckBox4, w.CheckBox5,
                          w.CheckBox6, w.CheckBox7, w.CheckBox8, w.CheckBox9};
    QString got;
    for (QCheckBox* box : boxes) {
        got += box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    EXPECT_EQ(got, QString::fromLatin1(c.boxes));
    EXPECT_FALSE(w.Button2->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, MethodFlags,
                         ::testing::Values(FlagsCase{0x0009, "0x0009h", "100100000"},
                                           FlagsCase{0x1000, "0x1000h", "000000000"},
                                           FlagsCase{0x0D3F, "0x0D3Fh", "111111111"},
                                           FlagsCase{0x0102, "0x0102h", "010000100"},
                                           FlagsCase{0x0C00, "0x0C00h", "000000011"}));

// Describes one method by its Code attributes, and what the window must say and show for it. The
// messages are compared in number and order.
struct ViewMessageCase {
    const char* name;
    std::vector<std::string> codes;  // Code attributes of the one method
    Strings messages;                // "*" at the end: that message may continue
    const char* memo;
};

class MethodViewMessages : public WindowTest, public ::testing::WithParamInterface<ViewMessageCase> {};

TEST_P(MethodViewMessages, AreShownInTheOrderOfTheSteps) {
    const ViewMessageCase& c = GetParam();
    TForm1& w = Open();
    TinyMethod m;
    m.codes = c.codes;
    Load(Write("Tiny.class", TinyClass({m})));
    ClickMethod(QStringLiteral("m"));
    ASSERT_EQ(messages_.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        const std::string& want = c.messages[i];
        // A trailing star asks only for the beginning of the message; without it the whole text
        // must match.
        if (!want.empty() && want.back() == '*') {
            EXPECT_EQ(messages_.messages[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << messages_.messages[i];
        } else {
            EXPECT_EQ(messages_.messages[i], want);
        }
    }
    // With two Code attributes the first one is shown, even when it is empty and the second is
    // not.
    EXPECT_EQ(w.Memo2->toPlainText(), QString::fromLatin1(c.memo));
    EXPECT_TRUE(w.Panel1->isVisibleTo(w.TabSheet2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MethodViewMessages,
    ::testing::Values(
        ViewMessageCase{"one_code_attribute", {"B1"}, {}, "B1"},
        ViewMessageCase{"two_code_attributes", {"B1", "00B1"}, {"Count attribute metods > 1"}, "B1"},
        ViewMessageCase{"empty_code", {""}, {"Len code = 0"}, ""},
        ViewMessageCase{"two_attributes_first_empty", {"", "B1"},
                        {"Count attribute metods > 1", "Len code = 0"}, ""},
        // tableswitch at 0 with non-zero padding: the listing reassembles
        // with zero padding, so the check reports both texts.
        ViewMessageCase{"nonzero_switch_padding",
                        {"AA010203000000140000000000000000000000140000001400B1B1B1"},
                        {"Error !!!!!",
                         "AA000000000000140000000000000000000000140000001400B1B1B1\n"
                         "AA010203000000140000000000000000000000140000001400B1B1B1"},
                        "AA010203000000140000000000000000000000140000001400B1B1B1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing is read back line by line, so a line break inside a constant's text would turn its
// tail into a line of its own. The breaks and the zero byte must therefore appear as escapes.
TEST_F(WindowTest, LineBreaksInConstantTextsKeepOneInstructionPerLine) {
    TForm1& w = Open();
    Bytes more;
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    more.utf8(std::string("a\nb\r\0c", 6));  // 6
    more.u1(8).u2(6);                         // 7: String
    TinyMethod m;
    m.codes = {"130007B0"};  // ldc_w 7; areturn
    // The final 2 is the number of added pool entries, the Utf8 text and the String that refers to
    // it.
    Load(Write("Tiny.class", TinyClass({m}, more, 2)));
    ClickMethod(QStringLiteral("m"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    const QStringList lines = w.SynEdit1->Lines();
    ASSERT_EQ(lines.size(), 2) << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ldc_w, 0007")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("a\\nb\\r\\x00c"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("areturn"));
}

TEST_F(WindowTest, MethodWithoutCodeShowsNothingAndApplyStoresFlagsOnly) {
    TForm1& w = Open();
    const std::string classes = CompileJava(
        Unique("window-abstract"), {{"Shape.java", "abstract class Shape {\n    abstract double area();\n"
                                           "    native void poke();\n}\n"}});
    fs::copy_file(classes + "/Shape.class", dir_ + "/Shape.class");
    Load(dir_ + "/Shape.class");
    ClickMethod(QStringLiteral("area"));
    // A method without a Code attribute is not reported, unlike one whose code is empty, which
    // gives "Len code = 0".
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(w.SynEdit1->text().isEmpty());
    EXPECT_TRUE(w.CheckBox8->isChecked());
    // A copy, because apply changes the method in place.
    const TMethodInfo before = Method("area");
    Toggle(w.CheckBox5);  // FINAL
    // Text in the listing of a method without code must go nowhere: there is no Code attribute to
    // take it, and none may be added.
    w.SynEdit1->setText(QStringLiteral("nop"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty());
    const TMethodInfo& after = Method("area");
    // ABSTRACT (0x0400) plus the new FINAL (0x0010).
    EXPECT_EQ(after.access_flags.str(), "0410");
    ASSERT_EQ(after.attributes.size(), before.attributes.size());
    for (std::size_t i = 0; i < after.attributes.size(); ++i) {
        EXPECT_EQ(after.attributes[i].info, before.attributes[i].info);
        EXPECT_EQ(after.attributes[i].code, before.attributes[i].code);
    }
    ClickMethod(QStringLiteral("poke"));
    EXPECT_TRUE(messages_.messages.empty());
    EXPECT_TRUE(w.CheckBox7->isChecked());
}

// Picks a pool entry by what it holds and not by a fixed index, since javac is free to order the
// pool as it likes.
struct ConstCase {
    const char* name;
    int tag;              // which entry: the first of this tag ...
    const char* text;     // ... with this display text ("" any)
    int offset;           // then this many slots further
    const char* tagName;  // Label30
    Strings rows;         // "key=value"; "#" in a value: the decimal index from the model
};

class ConstView : public WindowTest, public ::testing::WithParamInterface<ConstCase> {};

TEST_P(ConstView, ShowsTheEntryRows) {
    const ConstCase& c = GetParam();
    TForm1& w = Open();
    Load(Sample());
    const TClassFile& cf = w.CurrentClass;
    int at = -1;
    // The condition on the position ends the loop at the first match.
    for (std::size_t i = 0; i < cf.constant_pool.size() && at < 0; ++i) {
        if (HexToInt(cf.constant_pool[i].tag) == c.tag &&
            (std::string(c.text).empty() || cf.constant_pool[i].display_text == c.text)) {
            at = static_cast<int>(i);
        }
    }
    ASSERT_GE(at, 0);
    // Steps on to the second slot of a Long, which has neither tag nor text of its own to search
    // by.
    at += c.offset;
    ClickNode(w.ConstPoolNode->child(at));
    EXPECT_TRUE(w.Panel3->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.SelectedIndex, at);
    // The label counts from 1 as the class file does, in hex and in decimal: position 15 shows as
    // "0x0010h (16)".
    EXPECT_EQ(w.Label29->text(), QStringLiteral("0x%1h (%2)").arg(Hex4(at + 1)).arg(at + 1));
    EXPECT_EQ(w.Label30->text(), QString::fromLatin1(c.tagName));
    Strings rows;
    for (int r = 0; r < w.ConstParam->rowCount(); ++r) {
        rows.push_back((w.ConstParam->item(r, 0)->text() + "=" + w.ConstParam->item(r, 1)->text()).toStdString());
    }
    ASSERT_EQ(rows.size(), c.rows.size());
    const TConstPool& e = cf.constant_pool[static_cast<std::size_t>(at)];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Fills in the "#" from the model, so the cases need not know the indexes javac chose. For
        // an entry whose name_index is 0010, "Name Index=#" becomes "Name Index=16".
        std::string want = c.rows[i];
        std::size_t hash = want.find('#');
        if (hash != std::string::npos) {
            // The index fields in the order the rows name them.
            const std::string_view indexes[] = {e.class_index, e.name_and_type_index, e.string_index,
                                                e.name_index, e.descriptor_index};
            // The key decides which index field of the entry is meant. "Signature Index" is the
            // one left over and takes the descriptor index.
            std::string key = want.substr(0, want.find('='));
            std::string_view idx = key == "Class Index"           ? indexes[0]
                                   : key == "Name and type Index" ? indexes[1]
                                   : key == "String Index"        ? indexes[2]
                                   : key == "Name Index"          ? indexes[3]
                                                                  : indexes[4];
            want.replace(hash, 1, std::to_string(HexToUInt(idx)));
        }
        EXPECT_EQ(rows[i], want);
    }
}

// The hex data 6D61696E is the bytes of "main". The two halves of the Long, 0x11F times 2^32 plus
// 0x71FB04CB, make 1234567890123. The second slot of the Long shows no type and no rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstView,
    ::testing::Values(
        ConstCase{"first_entry", 10, "java/lang/Object/<init> ()V", 0, "MethodRef",
                  {"Class Index=#", "Class on Index=java/lang/Object", "Name and type Index=#",
                   "Name and type on Index=<init> ()V"}},
        ConstCase{"utf8", 1, "main", 0, "Utf8", {"Hex Data=6D61696E"}},
        ConstCase{"class", 7, "Sample", 0, "Class", {"Name Index=#", "Name on Index=Sample"}},
        ConstCase{"string", 8, "forty-two", 0, "String", {"String Index=#", "String on Index=forty-two"}},
        ConstCase{"name_and_type", 12, "describe (I)Ljava/lang/String;", 0, "NameAndType",
                  {"Name Index=#", "Name on Index=describe", "Signature Index=#",
                   "Signature on Index=(I)Ljava/lang/String;"}},
        ConstCase{"long", 5, "", 0, "Long", {"Hex High Bytes=0000011F", "Hex Low Byte=71FB04CB"}},
        ConstCase{"long_second_slot", 5, "", 1, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The index from the last method stays in place while the class view is shown, so SelectedIndex
// alone does not tell what kind of node is on view.
TEST_F(WindowTest, OtherNodesShowTheClassViewAndKeepTheSelectedIndex) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("describe"));
    ASSERT_EQ(w.SelectedIndex, 2);
    for (QTreeWidgetItem* node : {w.TreeView1->topLevelItem(0), w.ConstPoolNode, w.MethodsNode}) {
        ClickNode(node);
        EXPECT_TRUE(w.Panel2->isVisibleTo(w.TabSheet2)) << node->text(0).toStdString();
        EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
        EXPECT_FALSE(w.Panel3->isVisibleTo(w.TabSheet2));
        EXPECT_EQ(w.SelectedIndex, 2);
    }
}

// ---------------------------------------------------------------------------
// The source pane and the decompiler

TEST_F(WindowTest, SourcePaneSaysWhenTheDecompilerIsNotInstalled) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    // The program folder made in SetUp has no JAD folder, so no run is started. The user learns it
    // from a note in the pane, not from a message box.
    EXPECT_EQ(w.Decompiler->state(), DecompilerRun::State::NotInstalled);
    EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerNotInstalledNote());
    EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(WindowTest, SourcePaneWaitsForTheDecompilerAndFillsIn) {
    // The build folder serves as the program folder here, because the launcher lies in its JAD
    // folder. The closing slash is needed as in programDir_.
    TForm1& w = Open(std::string(TELMORA_BUILD_DIR) + "/");
    if (!fs::exists(std::string(TELMORA_BUILD_DIR) + "/JAD/jad")) {
        GTEST_SKIP() << "no decompiler launcher in the build tree";
    }
    Load(Sample());
    if (w.Decompiler->state() == DecompilerRun::State::NotInstalled) {
        GTEST_SKIP() << "the decompiler is not installed here";
    }
    ClickMethod(QStringLiteral("main"));
    // The run may already be over at this point, so the working note is checked only while it is
    // going.
    if (w.Decompiler->isRunning()) {
        EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerWorkingNote());
    }
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    // Allows up to two minutes. The event loop runs during the wait, so the pane fills in for the
    // method on view and the check below needs no second click.
    ASSERT_TRUE(WaitFor(w.Decompiler, 120000));
    ASSERT_EQ(w.Decompiler->state(), DecompilerRun::State::Finished);
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("static void main(")))
        << w.SynEdit2->text().toStdString();
    ClickMethod(QStringLiteral("<init>"));
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("Sample(final int"))) << w.SynEdit2->text().toStdString();
    ClickMethod(QStringLiteral("describe"));
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("\"forty-two\""))) << w.SynEdit2->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

TEST_F(WindowTest, OutputMissingAfterTheDecompilerEndedIsReportedOnClick) {
    // A launcher that ends at once and writes nothing.
    fs::create_directories(programDir_ + "JAD/Source");
    const std::string jad = programDir_ + "JAD/jad";
    WriteFile(jad, "#!/bin/sh\nexit 0\n");
    // The window starts it as a program, so the script needs the right to execute.
    fs::permissions(jad, fs::perms::owner_all);
    TForm1& w = Open();
    Load(Sample());
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    ClickMethod(QStringLiteral("main"));
    // The run itself ended without a word, and the missing output is noticed only when a method is
    // shown. The exact text of the message is left open.
    EXPECT_EQ(messages_.messages.size(), 1u);
    EXPECT_TRUE(w.SynEdit2->text().isEmpty());
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));  // the rest of the view is there
}

// ---------------------------------------------------------------------------
// Method editing and apply

TEST_F(WindowTest, FlagBoxToggleRewritesTheLabelAndEnablesApply) {
    TForm1& w = Open();
    TinyMethod m;
    m.flags = 0x0001;
    Load(Write("Tiny.class", TinyClass({m})));
    ClickMethod(QStringLiteral("m"));
    Toggle(w.CheckBox4);
    EXPECT_TRUE(w.CheckBox4->isChecked());
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
    EXPECT_TRUE(w.Button2->isEnabled());
    Toggle(w.CheckBox4);
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0001h"));
    // Apply stays on although the flags are back at their old value: it follows the fact that a
    // box was toggled, not a difference from the model.
    EXPECT_TRUE(w.Button2->isEnabled());
    // The model changes only on apply.
    EXPECT_EQ(w.CurrentClass.methods[0].access_flags.str(), "0001");
}

// A toggle must flip its own bit in the shown value. Building the value anew from the boxes would
// lose 0x1000, which has no box. The steps go from 1001 to 1000 without PUBLIC, to 1800 with
// STRICT, and back to 1001.
TEST_F(WindowTest, BitsWithoutABoxSurviveTogglesAndApply) {
    TForm1& w = Open();
    TinyMethod m;
    m.flags = 0x1001;
    Load(Write("Tiny.class", TinyClass({m})));
    ClickMethod(QStringLiteral("m"));
    Toggle(w.CheckBox1);
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x1000h"));
    Toggle(w.CheckBox9);
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x1800h"));
    Toggle(w.CheckBox1);
    Toggle(w.CheckBox9);
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x1001h"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_EQ(w.CurrentClass.methods[0].access_flags.str(), "1001");
    EXPECT_FALSE(w.Button2->isEnabled());
}

// Only the flag boxes switch Apply on. Tests that change just the listing therefore toggle a box
// twice, which leaves the flags as they were.
TEST_F(WindowTest, TypingInTheListingDoesNotEnableApply) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    w.SynEdit1->setFocus();
    QTest::keyClicks(w.SynEdit1, QStringLiteral("nop"));
    QTest::keyClick(w.SynEdit1, Qt::Key_Return);
    EXPECT_TRUE(w.SynEdit1->text().startsWith(QStringLiteral("nop\n")));
    EXPECT_FALSE(w.Button2->isEnabled());
}

// The typical road: load, look at main, change the bipush operand and put a
// nop in front, apply, save, read the saved class back and run it.
TEST_F(WindowTest, TypicalRoadEndsInAClassThatRunsWithTheNewValue) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ClickMethod(QStringLiteral("main"));
    // A copy, to compare with once apply has changed the method.
    const TMethodInfo before = Method("main");
    const std::string oldCode = CodeOf(before);
    ASSERT_EQ(oldCode.substr(0, 4), "102A");

    ReplaceInListing(QStringLiteral("bipush, 2A"), QStringLiteral("nop\nbipush, 2B"));
    // Two toggles cancel out in the flags, but they switch Apply on.
    Toggle(w.CheckBox4);
    Toggle(w.CheckBox4);
    ASSERT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
    ASSERT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_FALSE(w.Button2->isEnabled());

    // The nop is 00, bipush 43 is 102B, and the rest follows unchanged after the four digits of
    // the old "102A".
    const std::string newCode = "00102B" + oldCode.substr(4);
    const TMethodInfo& after = Method("main");
    const TCodeAttribute& code = after.attributes[static_cast<std::size_t>(FindCodeAttribute(after))];
    EXPECT_EQ(code.code, newCode);
    EXPECT_EQ(after.access_flags.str(), "0009");
    // Apply touches only the code: the lengths as read stay until the writer.
    const TCodeAttribute& oldAttr = before.attributes[static_cast<std::size_t>(FindCodeAttribute(before))];
    EXPECT_EQ(code.code_length.str(), oldAttr.code_length.str());
    EXPECT_EQ(code.attribute_length.str(), oldAttr.attribute_length.str());
    // The view keeps what it showed until the method is shown again.
    EXPECT_EQ(w.Memo2->toPlainText(), Q(oldCode));

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    const std::string saved = dir_ + "/Sample_res.class";
    ASSERT_TRUE(fs::exists(saved));

    // Read back: new code, lengths recomputed, nothing else changed.
    TClassFile original = Read(sample);
    TClassFile back = Read(saved);
    const TMethodInfo& savedMain = back.methods[1];
    const TCodeAttribute& savedCode = savedMain.attributes[static_cast<std::size_t>(FindCodeAttribute(savedMain))];
    EXPECT_EQ(savedCode.code, newCode);
    // The code is hex text, two digits to the byte, while the length in the file counts bytes.
    EXPECT_EQ(HexToUInt(savedCode.code_length), newCode.size() / 2);
    EXPECT_EQ(HexToUInt(savedCode.attribute_length), HexToUInt(oldAttr.attribute_length) + 1);
    // Puts the new code into the original class and compares both as the writer would write them.
    // The writer derives the lengths from the code, so equal texts mean that nothing but the code
    // of main differs.
    TMethodInfo& originalMain = original.methods[1];
    originalMain.attributes[static_cast<std::size_t>(FindCodeAttribute(originalMain))].code = newCode;
    EXPECT_EQ(BuildClassFileHex(back), BuildClassFileHex(original));
    EXPECT_EQ(fs::file_size(saved), fs::file_size(sample) + 1);

    // The JVM runs it and prints the new value.
    const std::string run = dir_ + "/run";
    fs::create_directories(run);
    // java looks for the class Sample in a file of that name, so the saved Sample_res.class has to
    // be copied under it.
    fs::copy_file(saved, run + "/Sample.class");
    std::string out;
    ASSERT_EQ(RunCommand("java -Xshare:off -cp '" + run + "' Sample 2>&1", &out), 0) << out;
    // Only the first line is compared, the number that main prints first: 0x2B is 43, where the
    // sample has 42.
    EXPECT_EQ(out.substr(0, out.find('\n')), "43") << out;

    // Showing main again rebuilds the view from the model, with no difference.
    ClickMethod(QStringLiteral("main"));
    EXPECT_EQ(w.Memo2->toPlainText(), Q(newCode));
    EXPECT_EQ(w.SynEdit1->Lines().value(1), QStringLiteral("bipush, 2B"));
    // Still just the message from the save, so showing the method added none.
    EXPECT_EQ(messages_.messages.size(), 1u);
}

TEST_F(WindowTest, SwitchSyntaxErrorKeepsTheCodeAndStoresTheFlags) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("describe"));
    const std::string oldCode = CodeOf(Method("describe"));
    const QStringList lines = w.SynEdit1->Lines();
    // The line is searched for, as its position depends on what javac puts before the switch.
    int switchLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("tableswitch"))) {
            switchLine = i;
        }
    }
    ASSERT_GE(switchLine, 0) << w.SynEdit1->text().toStdString();
    ASSERT_TRUE(lines[switchLine].contains(QStringLiteral(" with:")));
    ReplaceInListing(QStringLiteral(" with:"), QStringLiteral(" :"));
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    // The message counts lines from 1, the list from 0.
    EXPECT_EQ(messages_.messages, Strings{"(199)Error in Sintaksis line " + std::to_string(switchLine + 1)});
    EXPECT_EQ(CodeOf(Method("describe")), oldCode);
    // Flags and code are stored apart: FINAL is added to 0008 even though the listing was refused.
    EXPECT_EQ(Method("describe").access_flags.str(), "0018");
    EXPECT_FALSE(w.Button2->isEnabled());
}

TEST_F(WindowTest, EmptyListingStoresAnEmptyCode) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("next"));
    w.SynEdit1->clear();
    Toggle(w.CheckBox5);
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty());
    // Apply takes an empty listing without complaint. The report comes only when the method is
    // shown again, by the click below on the node that is already selected.
    EXPECT_EQ(CodeOf(Method("next")), "");
    ClickMethod(QStringLiteral("next"));
    EXPECT_EQ(messages_.messages, Strings{"Len code = 0"});
    EXPECT_TRUE(w.SynEdit1->text().isEmpty());
}

TEST_F(WindowTest, ListingThatCannotBeReadStoresNothingOfIt) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    const std::string oldCode = CodeOf(Method("main"));
    ReplaceInListing(QStringLiteral("istore_1"), QStringLiteral("istore_1\nfrobnicate, 01"));
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(messages_.messages[0], "Unknown instruction in line 3");
    EXPECT_EQ(CodeOf(Method("main")), oldCode);
    EXPECT_EQ(Method("main").access_flags.str(), "0019");
}

// ---------------------------------------------------------------------------
// Editors

TEST_F(WindowTest, ListingHighlighterKnowsTheMnemonicsAndComments) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(w.SynAsmSyn1->IsKeyword("bipush"));
    // Upper case counts too, so the lookup does not depend on case.
    EXPECT_TRUE(w.SynAsmSyn1->IsKeyword("INVOKEVIRTUAL"));
    EXPECT_FALSE(w.SynAsmSyn1->IsKeyword("frobnicate"));
    w.SynEdit1->setText(QStringLiteral("getstatic, 000D ; java/lang/System"));
    // Scintilla normally styles text when it paints. This asks for the whole text, from 0 to the
    // end, so that the styles can be read at once.
    w.SynEdit1->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    auto styleAt = [&](long pos) {
        return static_cast<int>(w.SynEdit1->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(pos)));
    };
    EXPECT_EQ(styleAt(0), TSynAsmSyn::Keyword);
    EXPECT_EQ(styleAt(11), TSynAsmSyn::Default);  // the operand
    // Position 16 is the semicolon: nine letters, a comma, a space, four digits and one more space
    // come before it. The comment begins with the semicolon itself.
    EXPECT_EQ(styleAt(16), TSynAsmSyn::Comment);
    EXPECT_EQ(styleAt(30), TSynAsmSyn::Comment);
    EXPECT_EQ(w.SynAsmSyn1->color(TSynAsmSyn::Comment), CommentColour());
    EXPECT_EQ(w.SynAsmSyn1->color(TSynAsmSyn::Keyword), QColor(Qt::black));
    EXPECT_EQ(w.SynJavaSyn1->color(QsciLexerJava::Identifier), kIdentifierColour);
    EXPECT_EQ(w.SynJavaSyn1->color(QsciLexerJava::Number), kNumberColour);
    EXPECT_EQ(w.SynJavaSyn1->color(QsciLexerJava::DoubleQuotedString), kStringColour);
    EXPECT_EQ(w.SynJavaSyn1->color(QsciLexerJava::Comment), CommentColour());
    EXPECT_EQ(w.SynJavaSyn1->color(QsciLexerJava::UnclosedString), kInvalidColour);
}

TEST_F(WindowTest, BookmarksAreSetAndReachedFromTheKeyboard) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    TSynEdit* ed = w.SynEdit1;
    ed->setFocus();
    // Lines count from 0 here, so this is the sixth line.
    ed->setCursorPosition(5, 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ed->BookmarkLine(3), 5);
    // The cursor has to be away from the bookmark, or the jump would prove nothing.
    ed->setCursorPosition(0, 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier);
    int line = -1;
    int index = -1;
    ed->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 5);
    // Setting it again on its own line clears it; a jump then goes nowhere.
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ed->BookmarkLine(3), -1);
    // With no bookmark left the cursor must stay on this line, which is neither the old bookmark
    // nor the first line.
    ed->setCursorPosition(1, 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier);
    ed->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    // No digit was typed into the listing.
    EXPECT_EQ(ed->Lines().value(0), QStringLiteral("bipush, 2A"));
}

TEST_F(WindowTest, ListingEditorUndoesAndSwitchesSelectionModes) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    TSynEdit* ed = w.SynEdit1;
    ed->setFocus();
    const QString before = ed->text();
    ed->setCursorPosition(0, 0);
    // Both letters are taken back by a single undo, as typing in one go makes one step.
    QTest::keyClicks(ed, QStringLiteral("xy"));
    EXPECT_NE(ed->text(), before);
    QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed->text(), before);
    // The history starts with the method's listing, not before it.
    QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed->text(), before);
    EXPECT_FALSE(ed->isUndoAvailable());
    // Ctrl+Alt with C, L and N picks selection by columns, by lines and the normal one.
    QTest::keyClick(ed, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_RECTANGLE));
    QTest::keyClick(ed, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_LINES));
    QTest::keyClick(ed, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_STREAM));
}

// ---------------------------------------------------------------------------
// Save

struct NameCase {
    const char* path;
    const char* output;
};

// The name is worked out from the path alone, so these cases need neither a window nor the
// fixture.
class OutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputName, PutsResBeforeTheClassEnding) {
    EXPECT_EQ(OutputFileName(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().output));
}

// Only an ending on the file name counts, in upper or lower case and kept as written; a folder
// called x.class is left alone. Without that ending, "_res.class" is put after the whole name. So
// it is for "/a/.class" as well, where nothing would be left before the ending.
INSTANTIATE_TEST_SUITE_P(Cases, OutputName,
                         ::testing::Values(NameCase{"/a/Main.class", "/a/Main_res.class"},
                                           NameCase{"/x.class/Main.class", "/x.class/Main_res.class"},
                                           NameCase{"/a/Main.CLASS", "/a/Main_res.CLASS"},
                                           NameCase{"/a/Main", "/a/Main_res.class"},
                                           NameCase{"/a/Main.classic", "/a/Main.classic_res.class"},
                                           NameCase{"/a/.class", "/a/.class_res.class"},
                                           NameCase{"/папка/Класс.class", "/папка/Класс_res.class"}));

TEST_F(WindowTest, LoadAndSaveAtOnceGivesTheSameBytes) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    // An unedited class must come back byte for byte, which shows that the reader drops nothing
    // the writer needs.
    EXPECT_EQ(ReadFile(dir_ + "/Sample_res.class"), ReadFile(sample));
    EXPECT_TRUE(w.Button10->isEnabled());
}

TEST_F(WindowTest, SavingTwiceLeavesOneOutputWithTheLaterModel) {
    TForm1& w = Open();
    Load(Sample());
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ClickMethod(QStringLiteral("next"));
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    // ClickMethod brought the Structure tab to the front, and the Save button is on the other one.
    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, (Strings{"Файл сохранеён!", "Файл сохранеён!"}));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
        // Skips the program folder, which is also in here.
        if (e.is_regular_file()) {
            files.push_back(e.path().filename().string());
        }
    }
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Strings{"Sample.class", "Sample_res.class"}));
    TClassFile back = Read(dir_ + "/Sample_res.class");
    // next had 0021, and FINAL adds 0x0010.
    EXPECT_EQ(back.methods[3].access_flags.str(), "0031");
}

struct SaveFailCase {
    const char* name;
    bool outputIsFolder;  // else: a code text of half a byte
};

class SaveFailure : public WindowTest, public ::testing::WithParamInterface<SaveFailCase> {};

TEST_P(SaveFailure, TellsWhyAndLeavesTheEarlierOutput) {
    TForm1& w = Open();
    Load(Sample());
    const std::string out = dir_ + "/Sample_res.class";
    if (GetParam().outputIsFolder) {
        // A folder under the output's name cannot be replaced by a file, so the save fails while
        // writing.
        fs::create_directories(out);
    } else {
        WriteFile(out, "earlier output");
        TMethodInfo& main = w.CurrentClass.methods[1];
        // Three digits are one and a half bytes, which cannot be written. The value is put
        // straight into the model, past the listing and Apply.
        main.attributes[static_cast<std::size_t>(FindCodeAttribute(main))].code = "102";
    }
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(messages_.messages[0].rfind("Файл не сохранён!\n", 0), 0u) << messages_.messages[0];
    // The fixed first line must be followed by a reason.
    EXPECT_GT(messages_.messages[0].size(), std::string("Файл не сохранён!\n").size());
    if (GetParam().outputIsFolder) {
        EXPECT_TRUE(fs::is_directory(out));
    } else {
        EXPECT_EQ(ReadFile(out), "earlier output");
    }
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // program/, Sample.class, Sample_res.class
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFailure,
                         ::testing::Values(SaveFailCase{"output_is_a_folder", true},
                                           SaveFailCase{"half_a_byte_of_code", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Delete

class DeleteTest : public WindowTest {
protected:
    // The class has three methods, as javac adds the constructor in front of a and b. Call it once
    // per test: copying a second time would throw because the file exists.
    std::string Three() {
        const std::string classes =
            CompileJava(Unique("window-three"), {{"Three.java", "class Three {\n    void a() {}\n    void b() {}\n}\n"}});
        const std::string path = dir_ + "/Three.class";
        fs::copy_file(classes + "/Three.class", path);
        return path;
    }

    // A right click selects the node and opens the popup; "Удалить" is chosen.
    void DeleteByPopup(QTreeWidgetItem* node) {
        TForm1& w = *window_;
        // This returns only because the popup opens without blocking; a menu that ran its own loop
        // would hold the test inside the click.
        ClickNode(node, Qt::RightButton);
        EXPECT_EQ(w.TreeView1->currentItem(), node);
        EXPECT_TRUE(w.TreeView1->selectedItems().contains(node));
        EXPECT_TRUE(w.PopupMenu1->isVisible());
        w.PopupMenu1->close();
        w.N2->trigger();
    }
};

TEST_F(DeleteTest, RemovingTheFirstOfThreeKeepsTheTreeInStepAndSaves) {
    TForm1& w = Open();
    Load(Three());
    ASSERT_EQ(ChildTexts(w.MethodsNode),
              (QStringList{QStringLiteral("<init>"), QStringLiteral("a"), QStringLiteral("b")}));
    DeleteByPopup(w.MethodsNode->child(0));
    EXPECT_EQ(ChildTexts(w.MethodsNode), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(w.CurrentClass.methods.size(), 2u);
    // The count is a field of its own in the model, so it has to change together with the list, or
    // the saved class would announce a method it lacks.
    EXPECT_EQ(HexToUInt(w.CurrentClass.methods_count), 2u);
    EXPECT_EQ(w.Label22->text(), QStringLiteral("3"));  // as read at the load
    ClickMethod(QStringLiteral("b"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("b"));
    // b moved from 2 to 1 in both the tree and the model. If only one of them had dropped the
    // method, the click would show the wrong one.
    EXPECT_EQ(w.SelectedIndex, 1);

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    TClassFile back = Read(dir_ + "/Three_res.class");
    EXPECT_EQ(HexToUInt(back.methods_count), 2u);
    ASSERT_EQ(back.methods.size(), 2u);
    EXPECT_EQ(ConstText(back, back.methods[0].name_index), "a");
    EXPECT_EQ(ConstText(back, back.methods[1].name_index), "b");
    // The removed method's names stay in the pool.
    EXPECT_GE(PoolPosition(back, 1, "<init>"), 0);
}

// A toggle is pending when its method goes away. Applied by index, it would end up in b, which
// moves into a's place.
TEST_F(DeleteTest, ApplyAfterDeleteWritesNothing) {
    TForm1& w = Open();
    Load(Three());
    ClickMethod(QStringLiteral("a"));
    Toggle(w.CheckBox5);
    ASSERT_TRUE(w.Button2->isEnabled());
    DeleteByPopup(w.MethodsNode->child(1));  // "a" itself
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    const std::string before = BuildClassFileHex(w.CurrentClass);
    // Called directly because the disabled button ignores clicks; the handler itself has to notice
    // that no method is shown.
    w.Button2Click();
    EXPECT_EQ(BuildClassFileHex(w.CurrentClass), before);
    EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(DeleteTest, DeleteOnAnyOtherNodeChangesNothing) {
    TForm1& w = Open();
    Load(Three());
    const std::string before = BuildClassFileHex(w.CurrentClass);
    const QStringList tree = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    // Run before any click, while the tree has no selection at all.
    w.N2->trigger();  // nothing selected
    for (QTreeWidgetItem* node :
         {w.TreeView1->topLevelItem(0), w.ConstPoolNode, w.MethodsNode, w.ConstPoolNode->child(2)}) {
        DeleteByPopup(node);
        EXPECT_EQ(BuildClassFileHex(w.CurrentClass), before) << node->text(0).toStdString();
    }
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), tree);
    EXPECT_TRUE(messages_.messages.empty());
}

// ---------------------------------------------------------------------------
// Texts of the model in code page 1251

TEST(Cp1251, ConvertsBothWaysThroughIconv) {
    const std::string bytes = "\xCF\xF0\xE8\xE2\xE5\xF2 A \x98 \xB9";  // "Привет A <0x98> №"
    const QString text = FromCp1251(bytes);
    EXPECT_EQ(text.left(6), QStringLiteral("Привет"));
    EXPECT_EQ(text.right(1), QStringLiteral("№"));
    // The byte 0x98 has no character in code page 1251, so the way back is what shows that it was
    // kept and not dropped or replaced.
    EXPECT_EQ(ToCp1251(text), bytes);
    // A character the code page lacks becomes one question mark.
    EXPECT_EQ(ToCp1251(QStringLiteral("日本")), "??");
    EXPECT_EQ(FromMessageText("Файл не найден!"), QStringLiteral("Файл не найден!"));
    // These bytes are not valid UTF-8, because D4 would need a continuation byte after it. They
    // are therefore read as code page 1251, while the valid UTF-8 above is taken as it is.
    EXPECT_EQ(FromMessageText("\xD4\xE0\xE9\xEB"), QStringLiteral("Файл"));
}

// The field name is written with Java escapes, so the result does not depend on the encoding javac
// assumes for the source.
TEST_F(WindowTest, Cp1251TextsOfTheClassAreShownInTreeAndListing) {
    TForm1& w = Open();
    // A field name whose UTF-8 bytes read as other letters in code page 1251.
    const std::string classes = CompileJava(
        Unique("window-cp1251"),
        {{"Text.java", "class Text {\n    static int \\u00CF\\u00F0;\n    int s() { return \\u00CF\\u00F0; }\n}\n"}});
    fs::copy_file(classes + "/Text.class", dir_ + "/Text.class");
    Load(dir_ + "/Text.class");
    // javac stores U+00CF U+00F0 as the bytes C3 8F C3 B0: "ГЏГ°" in code page 1251.
    const int at = PoolPosition(w.CurrentClass, 1, "\xC3\x8F\xC3\xB0");
    ASSERT_GE(at, 0);
    EXPECT_EQ(w.ConstPoolNode->child(at)->text(0), QStringLiteral("[%1h] Utf8: ГЏГ°").arg(Hex4(at)));
    ClickMethod(QStringLiteral("s"));
    // The name reaches the listing through the field reference, so it passes through another path
    // than the tree's text and must be converted there too.
    EXPECT_TRUE(w.SynEdit1->text().contains(QStringLiteral("Text/ГЏГ° I"))) << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

}  // namespace

// The tests need a main of their own, because no widget may be created before a QApplication
// exists.
int main(int argc, char** argv) {
    // Qt picks its platform when the QApplication is built, so the variable must be set before
    // that. A value already set is kept, which lets the tests run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Lives until the tests are over. Qt takes its own options out of the arguments first, and the
    // test library gets the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
