/*
 * Builds small class files in memory and drives a real TForm1 through its own widgets, so that
 * tests see what a user would. SetUp gives a test its own directories, Open creates the window
 * there, and the other helpers need that window before they load a file, click a node or edit the
 * listing. Messages, questions and file choices go to members the test reads or sets instead of to
 * dialogs. Results are checked in the window's CurrentClass or by reading a saved file back, and
 * main starts Qt before the tests run.
 */
#include "window/WindowFixture.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace telmora::test {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The count passed on is one more than the entries, as the class format has it: five here give 6.
// Entries in morePool therefore start at index 6, and moreEntries must count the indexes they take
// up.
std::string TinyClass(const std::vector<TinyMethod>& methods, const Bytes& morePool, uint16_t moreEntries) {
    Bytes pool;
    pool.u1(7).u2(2);  // 1: Class Tiny
    pool.utf8("Tiny");  // 2
    pool.utf8("m");     // 3
    pool.utf8("()V");   // 4
    pool.utf8("Code");  // 5
    pool.data.insert(pool.data.end(), morePool.data.begin(), morePool.data.end());
    Bytes m;
    for (const TinyMethod& method : methods) {
        m.u2(method.flags).u2(3).u2(4).u2(static_cast<uint32_t>(method.codes.size()));
        for (const std::string& code : method.codes) {
            Bytes body;
            body.hex(code);
            // The 12 is the attribute's fixed part: stack 2, locals 2, code length 4, exception
            // count 2 and attribute count 2. The one-byte code B1 gives 13.
            m.u2(5).u4(static_cast<uint32_t>(12 + body.size())).u2(1).u2(1);
            m.u4(static_cast<uint32_t>(body.size())).hex(code).u2(0).u2(0);
        }
    }
    return ClassBytes(static_cast<uint16_t>(6 + moreEntries), pool, static_cast<uint16_t>(methods.size()), m);
}

std::string UnknownTagClass() {
    Bytes pool;
    pool.u1(7).u2(2);
    pool.utf8("Bad");
    pool.u1(13).u2(0);
    return ClassBytes(4, pool, 0, Bytes());
}

// A null parent gives null, so lookups can be nested and ClickNode reports the missing node. Among
// equal texts the first child wins.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == text) {
            return parent->child(i);
        }
    }
    return nullptr;
}

QStringList ChildTexts(QTreeWidgetItem* parent) {
    QStringList texts;
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        texts << parent->child(i)->text(0);
    }
    return texts;
}

// Gives a position in the constant_pool vector, the first one if several entries match, or -1.
int PoolPosition(const TClassFile& cf, int tag, const std::string& text) {
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        if (HexToInt(cf.constant_pool[i].tag) == tag && cf.constant_pool[i].display_text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString Hex4(int v) {
    return Q(IntToHexText(v, 4));
}

bool WaitFor(DecompilerRun* run, int ms) {
    // A run that has already ended will not signal again, so waiting for it would use up the whole
    // timeout and return false.
    if (!run->isRunning()) {
        return true;
    }
    QSignalSpy spy(run, &DecompilerRun::finished);
    return spy.wait(ms);
}

void WindowTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterized tests have a slash in their names, which would otherwise split the directory
    // name into nested ones.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    dir_ = TempDir("window-" + name);
    // The trailing slash is needed because file names are appended to this directly.
    programDir_ = dir_ + "/program/";
    fs::create_directories(programDir_);
    fs::copy_file(OpcodeTablePath(), programDir_ + "opcode2.TXT");
}

// An empty programDir means the test's own. The settings file stays in programDir_ either way, so
// a second Open in one test finds what the first window stored.
TForm1& WindowTest::Open(const std::string& programDir) {
    TForm1Options options;
    options.programDir = Q(programDir.empty() ? programDir_ : programDir);
    options.messages = &messages_;
    options.settingsFile = Q(programDir_ + "telmora.ini");
    // The callbacks read answer_ and chosen_ when called, so a test can change the reply between
    // two questions.
    options.ask = [this](const QString& question) {
        questions_ << question;
        return answer_;
    };
    options.chooseFile = [this](const QString& initialDir) {
        chooserDirs_ << initialDir;
        return chosen_;
    };
    window_ = std::make_unique<TForm1>(options);
    window_->show();
    QApplication::processEvents();
    return *window_;
}

std::string WindowTest::Fixture(const std::string& classFile) {
    std::string path = dir_ + "/" + classFile;
    // A second call returns the same path and leaves the copy as it is; copy_file would throw on
    // an existing target.
    if (!fs::exists(path)) {
        fs::copy_file(FixtureClassesDir() + "/" + classFile, path);
    }
    return path;
}

std::string WindowTest::Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
}

void WindowTest::Load(const std::string& path) {
    TForm1& w = *window_;
    w.PageControl1->setCurrentWidget(w.TabSheet1);
    w.Edit4->setText(Q(path));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
}

// A failed ASSERT here leaves only this helper, and the calling test goes on.
void WindowTest::ClickNode(QTreeWidgetItem* item, Qt::MouseButton button) {
    ASSERT_NE(item, nullptr);
    TForm1& w = *window_;
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    // Only the direct parent is opened; a node under a collapsed grandparent has no valid
    // rectangle and fails below.
    if (item->parent() != nullptr) {
        item->parent()->setExpanded(true);
    }
    QApplication::processEvents();
    w.TreeView1->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    QApplication::processEvents();
    // Centering a long item may also scroll sideways, which would move the start of its text out
    // of view.
    w.TreeView1->horizontalScrollBar()->setValue(0);
    QApplication::processEvents();
    // The rectangle is in viewport coordinates, so the click goes to the viewport, at most 8
    // pixels into the item: 8 for a width of 300, 5 for a width of 10.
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

void WindowTest::ActivateWindow() {
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
}

void WindowTest::Toggle(QCheckBox* box) {
    window_->PageControl2->setCurrentWidget(window_->TabSheet4);
    QApplication::processEvents();
    // A check box reacts only on its indicator and label, so the centre of a wide one could miss;
    // 6 pixels from the left hits the indicator.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

void WindowTest::ReplaceInListing(const QString& from, const QString& to) {
    QString text = window_->SynEdit1->text();
    ASSERT_TRUE(text.contains(from)) << text.toStdString();
    // Every occurrence of from is replaced, not just the first.
    window_->SynEdit1->setText(text.replace(from, to));
}

int WindowTest::MethodIndex(const std::string& name) const {
    const TClassFile& cf = window_->CurrentClass;
    for (std::size_t i = 0; i < cf.methods.size(); ++i) {
        if (ConstText(cf, cf.methods[i].name_index) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const TMethodInfo& WindowTest::Method(const std::string& name) const {
    // For an unknown name the -1 becomes a huge index and at() throws. The reference points into
    // CurrentClass, so copy the method to compare it with a later state.
    return window_->CurrentClass.methods.at(static_cast<std::size_t>(MethodIndex(name)));
}

std::string WindowTest::CodeOf(const TMethodInfo& m) {
    int at = FindCodeAttribute(m);
    // A method without a Code attribute gives the same empty string as one whose code is empty.
    return at < 0 ? std::string() : m.attributes[static_cast<std::size_t>(at)].code;
}

TClassFile WindowTest::Read(const std::string& path) {
    TClassFile cf;
    Status status = LoadClassFile(path, nullptr, cf);
    EXPECT_TRUE(status.ok()) << status.text;
    ResolveConstPool(cf);
    return cf;
}

// The window asks before it deletes, so the method goes only while answer_ is true.
void DeleteTest::DeleteByPopup(QTreeWidgetItem* node) {
    TForm1& w = *window_;
    ClickNode(node, Qt::RightButton);
    EXPECT_EQ(w.TreeView1->currentItem(), node);
    EXPECT_TRUE(w.TreeView1->selectedItems().contains(node));
    EXPECT_TRUE(w.PopupMenu1->isVisible());
    w.PopupMenu1->close();
    w.N2->trigger();
}

}  // namespace telmora::test

int main(int argc, char** argv) {
    // QApplication picks its platform when constructed, so this must come first; a platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
