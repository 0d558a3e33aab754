// The desktop's ways of working the window: keys, dropped files, recent
// files, the status line, finding, and the question before changes are lost.

#include <QMimeData>
#include <QUrl>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// Applies a nop before main's code: an unsaved change.
void ChangeMain(TForm1& w) {
    w.SynEdit1->setText(QStringLiteral("nop\n") + w.SynEdit1->text());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
}

TEST_F(WindowTest, EnterInThePathLoadsAndTheStatusLineSaysWhat) {
    TForm1& w = Open();
    const std::string sample = Sample();
    w.Edit4->setText(Q(sample));
    w.Edit4->setFocus();
    QTest::keyClick(w.Edit4, Qt::Key_Return);
    EXPECT_TRUE(w.IsStructureTabVisible());
    EXPECT_EQ(ChildTexts(w.MethodsNode).size(), 4);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(Q(sample))) << w.statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

// Load, F5, delete and close ask before an unsaved change is lost; "no"
// keeps everything as it is.
TEST_F(WindowTest, AsksBeforeUnsavedChangesAreLost) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    EXPECT_TRUE(questions_.isEmpty());  // nothing to lose yet
    ClickMethod(QStringLiteral("main"));
    ChangeMain(w);
    ASSERT_TRUE(w.HasUnsavedChanges());
    const std::string changed = CodeOf(Method("main"));

    ActivateWindow();  // shortcuts reach the active window
    answer_ = false;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_EQ(questions_.size(), 2);
    EXPECT_EQ(CodeOf(Method("main")), changed);
    EXPECT_FALSE(w.close());
    EXPECT_EQ(questions_.size(), 3);
    ClickNode(w.MethodsNode->child(2), Qt::RightButton);
    w.PopupMenu1->close();
    w.N2->trigger();
    EXPECT_EQ(questions_.size(), 4);
    EXPECT_EQ(ChildTexts(w.MethodsNode).size(), 4);

    // Saved (Ctrl+S), nothing is asked any more but the deletion itself.
    answer_ = true;
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    EXPECT_TRUE(fs::exists(dir_ + "/Sample_res.class"));
    EXPECT_FALSE(w.HasUnsavedChanges());
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(Q(dir_ + "/Sample_res.class")));
    QTest::keyClick(&w, Qt::Key_F5);  // reload: the file as loaded
    EXPECT_EQ(questions_.size(), 4);
    EXPECT_NE(CodeOf(Method("main")), changed);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(questions_.size(), 4);
}

TEST_F(WindowTest, DroppedClassOrJarIsLoaded) {
    TForm1& w = Open();
    const auto drop = [&](const std::string& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Q(path))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        return true;
    };
    EXPECT_FALSE(drop(Write("notes.txt", "x")));
    EXPECT_FALSE(w.IsStructureTabVisible());
    ASSERT_TRUE(drop(Fixture("Three.class")));
    EXPECT_EQ(w.Edit4->text(), Q(Fixture("Three.class")));
    EXPECT_EQ(ChildTexts(w.MethodsNode).size(), 3);
    const std::string jarDir = dir_ + "/jar";
    fs::create_directories(jarDir);
    fs::copy_file(Fixture("Sample.class"), jarDir + "/Sample.class");
    std::string out;
    ASSERT_EQ(RunCommand("cd '" + jarDir + "' && jar cf ../app.jar Sample.class 2>&1", &out), 0) << out;
    ASSERT_TRUE(drop(dir_ + "/app.jar"));
    ASSERT_NE(w.JarNode, nullptr);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("app.jar")));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

TEST_F(WindowTest, RecentFilesAreOfferedNewestFirstAndLoad) {
    TForm1& w = Open();
    const std::string sample = Sample();
    const std::string three = Fixture("Three.class");
    EXPECT_FALSE(w.RecentButton->isEnabled());  // nothing to offer yet
    Load(sample);
    EXPECT_TRUE(w.RecentButton->isEnabled());
    Load(three);
    Load(sample);
    EXPECT_EQ(w.RecentFiles(), (QStringList{Q(sample), Q(three)}));
    // Remembered for the next run.
    window_.reset();
    TForm1& again = Open();
    emit again.RecentMenu->aboutToShow();
    const QList<QAction*> actions = again.RecentMenu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[1]->text(), Q(three));
    actions[1]->trigger();
    EXPECT_EQ(again.Edit4->text(), Q(three));
    EXPECT_EQ(ChildTexts(again.MethodsNode).size(), 3);
}

// Ctrl+F opens the find field above the tree: Enter finds in the listing from
// the caret, then in the tree's nodes, whose views follow.
TEST_F(WindowTest, FindSearchesTheListingAndTheTree) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    ActivateWindow();  // shortcuts reach the active window
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(w.FindEdit->isVisible());
    EXPECT_TRUE(w.FindEdit->hasFocus());
    QTest::keyClicks(w.FindEdit, QStringLiteral("BIPUSH"));
    QTest::keyClick(w.FindEdit, Qt::Key_Return);
    EXPECT_EQ(w.SynEdit1->selectedText(), QStringLiteral("bipush"));
    int line = -1, column = -1;
    w.SynEdit1->getCursorPosition(&line, &column);
    EXPECT_EQ(w.SynEdit1->text(line).left(6), QStringLiteral("bipush"));

    w.FindEdit->setText(QStringLiteral("sourcefile"));
    QTest::keyClick(w.FindEdit, Qt::Key_Return);  // not in main's listing: the tree
    ASSERT_NE(w.TreeView1->currentItem(), nullptr);
    EXPECT_TRUE(w.TreeView1->currentItem()->text(0).contains(QStringLiteral("SourceFile")));
    EXPECT_TRUE(w.Panel3->isVisibleTo(w.TabSheet2));  // the view follows
    QTreeWidgetItem* first = w.TreeView1->currentItem();
    EXPECT_TRUE(w.FindNext(QStringLiteral("Utf8")));
    EXPECT_NE(w.TreeView1->currentItem(), first);
    QTreeWidgetItem* second = w.TreeView1->currentItem();
    EXPECT_TRUE(w.FindNext(QStringLiteral("Utf8")));
    EXPECT_NE(w.TreeView1->currentItem(), second);
    EXPECT_TRUE(w.TreeView1->currentItem()->text(0).contains(QStringLiteral("Utf8")));
    EXPECT_FALSE(w.FindNext(QStringLiteral("no such text anywhere")));
    QTest::keyClick(w.FindEdit, Qt::Key_Escape);
    EXPECT_FALSE(w.FindEdit->isVisible());
}

}  // namespace
