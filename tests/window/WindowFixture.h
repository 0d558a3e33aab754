// What the window's tests share: the real window under the offscreen
// platform with its message boxes recorded, classes built byte by byte, and
// the ways a user reaches the controls.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "ClassFile/OpcodeTable.h"
#include "Unit1/Decompiler.h"
#include "Unit1/SynEdit.h"
#include "Unit1/Unit1.h"
#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "hextext/hextext.h"
#include "support/TestSupport.h"

namespace telmora::test {

using Strings = std::vector<std::string>;

QString Q(const std::string& s);

// A class built byte by byte: "Tiny" with methods named "m" of descriptor
// "()V", each with the given flags and Code attributes (code as hex text).
struct TinyMethod {
    uint16_t flags = 0x0009;
    std::vector<std::string> codes = {"B1"};
};

std::string TinyClass(const std::vector<TinyMethod>& methods, const Bytes& morePool = Bytes(),
                      uint16_t moreEntries = 0);

// A class whose pool holds tag 13, which no class file may have.
std::string UnknownTagClass();

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text);
QStringList ChildTexts(QTreeWidgetItem* parent);
int PoolPosition(const TClassFile& cf, int tag, const std::string& text);
QString Hex4(int v);
bool WaitFor(DecompilerRun* run, int ms);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { window_.reset(); }

    // The window, shown (which runs its start-up) with a recording message sink.
    TForm1& Open(const std::string& programDir = "");

    // The test's own copy of a class compiled from tests/data at build time:
    // the window saves beside the file it loaded, and tests run in parallel.
    std::string Fixture(const std::string& classFile);
    std::string Sample() { return Fixture("Sample.class"); }

    std::string Write(const std::string& name, const std::string& bytes);
    void Load(const std::string& path);
    void ClickNode(QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton);
    void ClickMethod(const QString& name) { ClickNode(Child(window_->MethodsNode, name)); }

    // Makes the window the active one, as the user's click on it does.
    void ActivateWindow();

    // Toggles a flag box with the mouse, as the user does.
    void Toggle(QCheckBox* box);

    void ReplaceInListing(const QString& from, const QString& to);
    int MethodIndex(const std::string& name) const;
    const TMethodInfo& Method(const std::string& name) const;
    static std::string CodeOf(const TMethodInfo& m);
    static TClassFile Read(const std::string& path);

    std::string dir_;
    std::string programDir_;
    RecordingMessages messages_;
    QString chosen_;
    QStringList chooserDirs_;
    QStringList questions_;  // what the window asked; answer_ is the reply
    bool answer_ = true;
    std::unique_ptr<TForm1> window_;
};

class DeleteTest : public WindowTest {
protected:
    std::string Three() { return Fixture("Three.class"); }

    // A right click selects the node and opens the popup; "Удалить" is chosen.
    void DeleteByPopup(QTreeWidgetItem* node);
};

}  // namespace telmora::test
