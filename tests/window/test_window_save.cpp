// Saving beside the loaded file, deleting a method from the tree, and the
// class's texts in code page 1251.

#include <algorithm>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// Save

struct NameCase {
    // Becomes the case's suffix in the test name through the lambda below, so it has to be unique
    // and made of ASCII letters, digits and underscores.
    const char* name;
    const char* path;
    const char* output;
};

class OutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputName, PutsResBeforeTheClassEnding) {
    // The paths hold Cyrillic letters as UTF-8 bytes, so both sides are decoded with fromUtf8
    // before they are compared.
    EXPECT_EQ(OutputFileName(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().output));
}

// An ending counts when the file name closes with ".class" in either case and something stands
// before it: "Main.CLASS" gives "Main_res.CLASS". Otherwise the whole name is kept and
// "_res.class" is added, as for "Main.classic" and for a bare ".class". A folder called "x.class"
// must not be taken for the ending.
INSTANTIATE_TEST_SUITE_P(Cases, OutputName,
                         ::testing::Values(NameCase{"class_file", "/a/Main.class", "/a/Main_res.class"},
                                           NameCase{"folder_named_like_a_class", "/x.class/Main.class", "/x.class/Main_res.class"},
                                           NameCase{"upper_case_ending", "/a/Main.CLASS", "/a/Main_res.CLASS"},
                                           NameCase{"no_ending", "/a/Main", "/a/Main_res.class"},
                                           NameCase{"longer_ending", "/a/Main.classic", "/a/Main.classic_res.class"},
                                           NameCase{"ending_alone", "/a/.class", "/a/.class_res.class"},
                                           NameCase{"cyrillic_names", "/папка/Класс.class", "/папка/Класс_res.class"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, LoadAndSaveAtOnceGivesTheSameBytes) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    // Nothing was edited between load and save, so equal bytes show that reading a class into the
    // model and writing it back loses nothing.
    EXPECT_EQ(ReadFile(dir_ + "/Sample_res.class"), ReadFile(sample));
    EXPECT_TRUE(w.Button10->isEnabled());
}

TEST_F(WindowTest, SavingTwiceLeavesOneOutputWithTheLaterModel) {
    TForm1& w = Open();
    Load(Sample());
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ClickMethod(QStringLiteral("next"));
    Toggle(w.CheckBox5);
    // The toggled box alone does not reach the model. Without this click the second save would
    // write the first one's bytes again and the flag check at the end would fail.
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, (Strings{"Файл сохранеён!", "Файл сохранеён!"}));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
        // The fixture's program folder lies in dir_ as well, so folders are passed over and just
        // the files are compared.
        if (e.is_regular_file()) {
            files.push_back(e.path().filename().string());
        }
    }
    // A directory iterator promises no order, so the names are sorted to match the expected list.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Strings{"Sample.class", "Sample_res.class"}));
    TClassFile back = Read(dir_ + "/Sample_res.class");
    // Method 3 is "next", loaded with flags 0x0021. FINAL adds 0x0010, which gives 0x0031, so the
    // file on disk comes from the second save.
    EXPECT_EQ(back.methods[3].access_flags.str(), "0031");
}

struct SaveFailCase {
    const char* name;
    bool outputIsFolder;  // else: a code text of half a byte
};

// WindowTest is already a gtest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class SaveFailure : public WindowTest, public ::testing::WithParamInterface<SaveFailCase> {};

TEST_P(SaveFailure, TellsWhyAndLeavesTheEarlierOutput) {
    TForm1& w = Open();
    Load(Sample());
    const std::string out = dir_ + "/Sample_res.class";
    if (GetParam().outputIsFolder) {
        // A folder at the output's path cannot be replaced by a file, so the save fails at the
        // file system while the model itself is sound.
        fs::create_directories(out);
    } else {
        WriteFile(out, "earlier output");
        // No edit through the window can store such a code; the model is
        // damaged behind the session's back to see that save still refuses.
        TMethodInfo& main = const_cast<TClassFile&>(w.CurrentClass).methods[1];
        // Three hex digits are one and a half bytes, so this text cannot be written as whole
        // bytes. Here the failure comes from the model, while the output path could be written.
        main.attributes[static_cast<std::size_t>(FindCodeAttribute(main))].code = "102";
    }
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    // rfind with start position 0 can match just at the beginning, so this tests the prefix. The
    // next check asks that some reason follows the line break, without fixing its wording, which
    // differs between the two cases.
    EXPECT_EQ(messages_.messages[0].rfind("Файл не сохранён!\n", 0), 0u) << messages_.messages[0];
    EXPECT_GT(messages_.messages[0].size(), std::string("Файл не сохранён!\n").size());
    if (GetParam().outputIsFolder) {
        EXPECT_TRUE(fs::is_directory(out));
    } else {
        EXPECT_EQ(ReadFile(out), "earlier output");
    }
    // No temporary file is left behind.
    int entries = 0;
    // Folders are counted here too, because in one of the cases Sample_res.class is itself a
    // folder. Either way it is one entry, and a leftover temporary file would be a fourth.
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

TEST_F(DeleteTest, RemovingTheFirstOfThreeKeepsTheTreeInStepAndSaves) {
    TForm1& w = Open();
    Load(Three());
    ASSERT_EQ(ChildTexts(w.MethodsNode),
              (QStringList{QStringLiteral("<init>"), QStringLiteral("a"), QStringLiteral("b")}));
    DeleteByPopup(w.MethodsNode->child(0));
    EXPECT_EQ(ChildTexts(w.MethodsNode), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(w.CurrentClass.methods.size(), 2u);
    EXPECT_EQ(HexToUInt(w.CurrentClass.methods_count), 2u);
    EXPECT_EQ(w.Label22->text(), QStringLiteral("3"));  // as read at the load
    ClickMethod(QStringLiteral("b"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("b"));
    // "b" was method 2 before the delete and is method 1 now. Had the tree and the model fallen
    // out of step, the click would show the wrong method or run past the end.
    EXPECT_EQ(w.SelectedIndex, 1);

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    TClassFile back = Read(dir_ + "/Three_res.class");
    EXPECT_EQ(HexToUInt(back.methods_count), 2u);
    ASSERT_EQ(back.methods.size(), 2u);
    // The names are looked up in the saved pool through name_index. They still resolve because the
    // pool keeps its entries and so its numbering.
    EXPECT_EQ(ConstText(back, back.methods[0].name_index), "a");
    EXPECT_EQ(ConstText(back, back.methods[1].name_index), "b");
    // The removed method's names stay in the pool.
    EXPECT_GE(PoolPosition(back, 1, "<init>"), 0);
}

TEST_F(DeleteTest, ApplyAfterDeleteWritesNothing) {
    TForm1& w = Open();
    Load(Three());
    ClickMethod(QStringLiteral("a"));
    Toggle(w.CheckBox5);
    // Makes sure an edit is really pending before the delete; otherwise the disabled button
    // further down would prove nothing.
    ASSERT_TRUE(w.Button2->isEnabled());
    DeleteByPopup(w.MethodsNode->child(1));  // "a" itself
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    // Taken after the delete, so the comparison below covers just what Button2Click does.
    const std::string before = BuildClassFileHex(w.CurrentClass);
    // The handler is called directly because a disabled button ignores mouse clicks. It has to
    // notice by itself that no method is left to apply to.
    w.Button2Click();
    EXPECT_EQ(BuildClassFileHex(w.CurrentClass), before);
    EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(DeleteTest, DeleteOnAnyOtherNodeChangesNothing) {
    TForm1& w = Open();
    Load(Three());
    const std::string before = BuildClassFileHex(w.CurrentClass);
    const QStringList tree = ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode);
    w.N2->trigger();  // nothing selected
    // Offered only on methods: a right click elsewhere opens no popup, and the
    // action itself does nothing there.
    for (QTreeWidgetItem* node :
         {w.TreeView1->topLevelItem(0), w.ConstPoolNode, w.MethodsNode, w.ConstPoolNode->child(2)}) {
        ClickNode(node, Qt::RightButton);
        // The right click still makes the node current, so the trigger below acts with exactly
        // this node selected.
        EXPECT_EQ(w.TreeView1->currentItem(), node);
        EXPECT_FALSE(w.PopupMenu1->isVisible()) << node->text(0).toStdString();
        w.N2->trigger();
        EXPECT_EQ(BuildClassFileHex(w.CurrentClass), before) << node->text(0).toStdString();
    }
    EXPECT_EQ(ChildTexts(w.ConstPoolNode) + ChildTexts(w.MethodsNode), tree);
    EXPECT_TRUE(messages_.messages.empty());
}

// ---------------------------------------------------------------------------
// Texts of the model in code page 1251

TEST_F(WindowTest, ConstantTextsAreShownAsTheModifiedUtf8TheyAre) {
    TForm1& w = Open();
    // tests/data/Text.java: a field name outside ASCII.
    Load(Fixture("Text.class"));
    // javac stores U+00CF U+00F0 as the bytes C3 8F C3 B0 ("ГЏГ°" read as
    // code page 1251): the tree, the constant view and the listing's
    // comments show the letters themselves.
    const int at = PoolPosition(w.CurrentClass, 1, "\xC3\x8F\xC3\xB0");
    ASSERT_GE(at, 0);
    // The tree numbers entries from 0, one less than their index in the class file, so the
    // position found goes into the label unchanged.
    EXPECT_EQ(w.ConstPoolNode->child(at)->text(0), QStringLiteral("[%1h] Utf8: Ïð").arg(Hex4(at)));
    QTreeWidgetItem* nameAndType = nullptr;
    for (int i = 0; i < w.ConstPoolNode->childCount(); ++i) {
        if (w.ConstPoolNode->child(i)->text(0).contains(QStringLiteral("NameAndType: Ïð I"))) {
            nameAndType = w.ConstPoolNode->child(i);
        }
    }
    ASSERT_NE(nameAndType, nullptr) << ChildTexts(w.ConstPoolNode).join(QLatin1Char('\n')).toStdString();
    ClickNode(nameAndType);
    bool nameRow = false;
    for (int r = 0; r < w.ConstParam->rowCount(); ++r) {
        nameRow = nameRow || w.ConstParam->item(r, 1)->text() == QStringLiteral("Ïð");
    }
    EXPECT_TRUE(nameRow);
    ClickMethod(QStringLiteral("s"));
    EXPECT_TRUE(w.SynEdit1->text().contains(QStringLiteral("Text/Ïð I"))) << w.SynEdit1->text().toStdString();
    EXPECT_FALSE(w.SynEdit1->text().contains(QStringLiteral("ГЏ")));
    // gtest evaluates the streamed text just when the check fails. messages[0] is therefore not
    // touched while the list is empty.
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

}  // namespace
