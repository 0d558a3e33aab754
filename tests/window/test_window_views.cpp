// What a click on a tree node shows: the method view with its flag boxes,
// code and listing, the constant-pool view, the class view and the source pane.

#include <unistd.h>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// Detail views

TEST_F(WindowTest, MethodViewShowsNamesFlagsCodeAndListing) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel2->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.SelectedIndex, 1);
    const TMethodInfo& main = Method("main");
    EXPECT_EQ(w.Label3->text(), QStringLiteral("Pool:") + Q(main.name_index.toString()) + QStringLiteral("h"));
    EXPECT_EQ(w.Label4->text(), QStringLiteral("Pool:") + Q(main.descriptor_index.toString()) + QStringLiteral("h"));
    // name_index counts from 1 as the class file format does, while PoolPosition counts from 0,
    // hence the minus one.
    EXPECT_EQ(HexToInt(main.name_index) - 1, PoolPosition(w.CurrentClass, 1, "main"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));
    EXPECT_EQ(w.Label6->text(), QStringLiteral("([Ljava/lang/String;)V"));
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
    // 0x0009 is PUBLIC (0x0001) plus STATIC (0x0008), so the first and the fourth box are checked.
    const std::vector<bool> expected = {true, false, false, true, false, false, false, false, false};
    QCheckBox* boxes[] = {w.CheckBox1, w.CheckBox2, w.CheckBox3, w.CheckBox4, w.CheckBox5,
                          w.CheckBox6, w.CheckBox7, w.CheckBox8, w.CheckBox9};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(boxes[i]->isChecked(), expected[static_cast<std::size_t>(i)]) << boxes[i]->text().toStdString();
    }
    EXPECT_EQ(w.Memo2->toPlainText(), Q(CodeOf(main)));
    EXPECT_EQ(Q(CodeOf(main)).left(4), QStringLiteral("102A"));  // bipush 42
    const QStringList listing = w.SynEdit1->Lines();
    // Guards the indexing below: a shorter listing ends the test here instead of reading past the
    // end.
    ASSERT_GE(listing.size(), 5);
    // The listing writes the operand in hex, so the 42 of the source appears as 2A.
    EXPECT_EQ(listing[0], QStringLiteral("bipush, 2A"));
    EXPECT_TRUE(listing[2].startsWith(QStringLiteral("getstatic, ")));
    EXPECT_TRUE(listing[2].contains(QStringLiteral("java/lang/System/out Ljava/io/PrintStream;")))
        << listing[2].toStdString();
    EXPECT_EQ(listing.back(), QStringLiteral("return"));
    EXPECT_FALSE(w.Button2->isEnabled());
    // The gutter numbers the first line 0.
    EXPECT_EQ(w.SynEdit1->GutterText(0), QStringLiteral("0"));
    EXPECT_EQ(w.SynEdit1->GutterText(1), QStringLiteral("1"));
    // Since counting starts at 0, the last line carries one less than the number of lines.
    EXPECT_EQ(w.SynEdit1->GutterText(static_cast<int>(listing.size()) - 1), QString::number(listing.size() - 1));
}

TEST_F(WindowTest, ShowingAnotherMethodLeavesApplyDisabled) {
    TForm1& w = Open();
    Load(Sample());
    // PUBLIC (0x0001) plus SYNCHRONIZED (0x0020), so moving on to "main" has to clear one box and
    // set another.
    ClickMethod(QStringLiteral("next"));  // 0x0021
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0021h"));
    EXPECT_TRUE(w.CheckBox6->isChecked());
    ClickMethod(QStringLiteral("main"));  // 0x0009: STATIC changes
    EXPECT_TRUE(w.CheckBox4->isChecked());
    EXPECT_FALSE(w.CheckBox6->isChecked());
    // The code changes boxes while it shows a method. Those changes must not be taken for the
    // user's edits, or Apply would be enabled without anything to apply.
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
}

// One flags value with what the view has to make of it. The label shows all sixteen bits in hex,
// also those that have no box.
struct FlagsCase {
    const char* name;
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
    // Gathers the nine boxes into one text, so a failure shows the whole pattern at once and not a
    // single box.
    QString got;
    for (QCheckBox* box : boxes) {
        got += box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    EXPECT_EQ(got, QString::fromLatin1(c.boxes));
    EXPECT_FALSE(w.Button2->isEnabled());
}

// 0x0D3F joins the bits of all nine boxes: 0x003F for the first six, then 0x0100, 0x0400 and
// 0x0800. The bits 0x0040, 0x0080 and 0x0200 have no box and are left out. 0x0102 is PRIVATE plus
// NATIVE, so boxes 2 and 7 are checked.
INSTANTIATE_TEST_SUITE_P(Cases, MethodFlags,
                         ::testing::Values(FlagsCase{"public_static", 0x0009, "0x0009h", "100100000"},
                                           FlagsCase{"synthetic_has_no_box", 0x1000, "0x1000h", "000000000"},
                                           FlagsCase{"every_box", 0x0D3F, "0x0D3Fh", "111111111"},
                                           FlagsCase{"private_native", 0x0102, "0x0102h", "010000100"},
                                           FlagsCase{"abstract_strict", 0x0C00, "0x0C00h", "000000011"}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    // Has to stop the test on a difference, because the loop below reads both lists with the same
    // index.
    ASSERT_EQ(messages_.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        const std::string& want = c.messages[i];
        // A trailing star turns the comparison into a prefix test: the star is cut off, and rfind
        // from position 0 has to match at the very start. Without it the message must be equal.
        if (!want.empty() && want.back() == '*') {
            EXPECT_EQ(messages_.messages[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << messages_.messages[i];
        } else {
            EXPECT_EQ(messages_.messages[i], want);
        }
    }
    EXPECT_EQ(w.Memo2->toPlainText(), QString::fromLatin1(c.memo));
    // A message does not stop the view: the method panel is shown in all these cases.
    EXPECT_TRUE(w.Panel1->isVisibleTo(w.TabSheet2));
}

// The number of Code attributes is checked before the length, and the first attribute is the one
// used: {"", "B1"} gives both messages and an empty memo, although the second holds code. In the
// switch case the operands start at offset 4, so the bytes 01 02 03 after AA are padding. The
// reassembled text, padded with zeros, is reported first and the stored code second.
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

TEST_F(WindowTest, LineBreaksInConstantTextsKeepOneInstructionPerLine) {
    TForm1& w = Open();
    Bytes more;
    // The length is passed because the text holds a zero character, at which a plain C string
    // would end. The six characters are a, line feed, b, carriage return, zero and c.
    more.utf8(std::string("a\nb\r\0c", 6));  // 6
    // Tag 8 is a String constant, and its value 6 points at the text added just before.
    more.u1(8).u2(6);                         // 7: String
    TinyMethod m;
    m.codes = {"130007B0"};  // ldc_w 7; areturn
    // The last argument is the number of pool slots added: two here, the text at 6 and the String
    // at 7.
    Load(Write("Tiny.class", TinyClass({m}, more, 2)));
    ClickMethod(QStringLiteral("m"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    const QStringList lines = w.SynEdit1->Lines();
    // Two instructions have to give two lines. A raw line break from the constant's text would
    // split the first line and shift every number after it.
    ASSERT_EQ(lines.size(), 2) << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ldc_w, 0007")));
    // The breaks and the zero character appear as visible escapes, so the whole text stays
    // readable on its line.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("a\\nb\\r\\x00c"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("areturn"));
}

TEST_F(WindowTest, MethodWithoutCodeShowsNothingAndApplyStoresFlagsOnly) {
    TForm1& w = Open();
    Load(Fixture("Shape.class"));  // tests/data/Shape.java: an abstract and a native method
    ClickMethod(QStringLiteral("area"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(w.SynEdit1->text().isEmpty());
    EXPECT_TRUE(w.CheckBox8->isChecked());
    // A copy and not a reference, because Apply changes the model that Method reads from.
    const TMethodInfo before = Method("area");
    Toggle(w.CheckBox5);  // FINAL
    // The method has no Code attribute to take this text, so Apply has to leave it aside and still
    // store the flag.
    w.SynEdit1->setText(QStringLiteral("nop"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty());
    const TMethodInfo& after = Method("area");
    // ABSTRACT (0x0400) plus the newly set FINAL (0x0010).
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
    // Stops at the first hit, since the loop runs just while at is negative. With an empty text in
    // the case the tag alone decides.
    for (std::size_t i = 0; i < cf.constant_pool.size() && at < 0; ++i) {
        if (HexToInt(cf.constant_pool[i].tag) == c.tag &&
            (std::string(c.text).empty() || cf.constant_pool[i].display_text == c.text)) {
            at = static_cast<int>(i);
        }
    }
    ASSERT_GE(at, 0);
    // A long fills two pool slots. Offset 1 steps from its entry to the second slot, which has its
    // own node but shows an empty type and no rows.
    at += c.offset;
    ClickNode(w.ConstPoolNode->child(at));
    EXPECT_TRUE(w.Panel3->isVisibleTo(w.TabSheet2));
    EXPECT_FALSE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.SelectedIndex, at);
    // at counts from 0 and the label from 1, in hex and in decimal: position 0 reads "0x0001h
    // (1)".
    EXPECT_EQ(w.Label29->text(), QStringLiteral("0x%1h (%2)").arg(Hex4(at + 1)).arg(at + 1));
    EXPECT_EQ(w.Label30->text(), QString::fromLatin1(c.tagName));
    Strings rows;
    for (int r = 0; r < w.ConstParam->rowCount(); ++r) {
        rows.push_back((w.ConstParam->item(r, 0)->text() + "=" + w.ConstParam->item(r, 1)->text()).toStdString());
    }
    ASSERT_EQ(rows.size(), c.rows.size());
    const TConstPool& e = cf.constant_pool[static_cast<std::size_t>(at)];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string want = c.rows[i];
        // The place of an entry in the pool is up to the Java compiler, so the cases write "#" and
        // the real number is taken from the model here.
        std::size_t hash = want.find('#');
        if (hash != std::string::npos) {
            // The index fields in the order the rows name them.
            const std::string_view indexes[] = {e.class_index, e.name_and_type_index, e.string_index,
                                                e.name_index, e.descriptor_index};
            // The row's key decides which field supplies the number. "Signature Index" matches
            // none of the named keys and so falls through to descriptor_index.
            std::string key = want.substr(0, want.find('='));
            std::string_view idx = key == "Class Index"           ? indexes[0]
                                   : key == "Name and type Index" ? indexes[1]
                                   : key == "String Index"        ? indexes[2]
                                   : key == "Name Index"          ? indexes[3]
                                                                  : indexes[4];
            // Puts the decimal number in place of the one "#" character; the model holds the index
            // as hex text.
            want.replace(hash, 1, std::to_string(HexToUInt(idx)));
        }
        EXPECT_EQ(rows[i], want);
    }
}

// The text "main" is shown as its bytes, 6D 61 69 6E. The long is split into its upper and lower
// 32 bits, a row for each half.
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
        // The index of the last method stays while the class view is shown. SelectedIndex alone
        // therefore does not tell that a method is on display.
        EXPECT_EQ(w.SelectedIndex, 2);
    }
}

// ---------------------------------------------------------------------------
// The source pane and the decompiler

TEST_F(WindowTest, SourcePaneSaysWhenTheDecompilerIsNotInstalled) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_EQ(w.Decompiler->state(), DecompilerRun::State::NotInstalled);
    EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerNotInstalledNote());
    EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(WindowTest, SourcePaneWaitsForTheDecompilerAndFillsIn) {
    TForm1& w = Open(std::string(TELMORA_BUILD_DIR) + "/");
    if (!fs::exists(std::string(TELMORA_BUILD_DIR) + "/JAD/jad")) {
        GTEST_SKIP() << "no decompiler launcher in the build tree";
    }
    Load(Sample());
    // The launcher may exist while the state still says not installed, so this is asked again
    // after the load and not just by looking for the file.
    if (w.Decompiler->state() == DecompilerRun::State::NotInstalled) {
        GTEST_SKIP() << "the decompiler is not installed here";
    }
    ClickMethod(QStringLiteral("main"));
    if (w.Decompiler->isRunning()) {
        EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerWorkingNote());
    }
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    ASSERT_TRUE(WaitFor(w.Decompiler, 120000));
    ASSERT_EQ(w.Decompiler->state(), DecompilerRun::State::Finished);
    // No click comes between the wait and this check, so the pane has to fill in by itself for the
    // method already shown.
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("static void main(")))
        << w.SynEdit2->text().toStdString();
    ClickMethod(QStringLiteral("<init>"));
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("Sample(final int"))) << w.SynEdit2->text().toStdString();
    ClickMethod(QStringLiteral("describe"));
    EXPECT_TRUE(w.SynEdit2->text().contains(QStringLiteral("\"forty-two\""))) << w.SynEdit2->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

TEST_F(WindowTest, ADecompilerThatEndsWithoutAnswerIsToldInThePane) {
    fs::create_directories(programDir_ + "JAD/Source");
    const std::string jad = programDir_ + "JAD/jad";
    WriteFile(jad, "#!/bin/sh\nread -r p\nexit 0\n");
    // The file has to be executable to be started as a program.
    fs::permissions(jad, fs::perms::owner_all);
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    // Exit status 0 does not count as success here. What matters is that no answer came before the
    // process ended.
    EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerFailedNote(QStringLiteral("the decompiler ended with status 0")));
    ClickMethod(QStringLiteral("<init>"));
    // The failure belongs to the loaded class, so another method shows the same note instead of
    // waiting for an answer.
    EXPECT_EQ(w.SynEdit2->text(), TForm1::DecompilerFailedNote(QStringLiteral("the decompiler ended with status 0")));
    EXPECT_TRUE(messages_.messages.empty());
    EXPECT_EQ(w.Label5->text(), QStringLiteral("<init>"));  // the rest of the view is there
}

TEST_F(WindowTest, OutputMissingAfterTheDecompilerAnsweredIsReportedOnClick) {
    fs::create_directories(programDir_ + "JAD/Source");
    const std::string jad = programDir_ + "JAD/jad";
    // Answers each request with "OK", a length and that many bytes: "class Foo {}" is 12
    // characters long. The loop keeps the process alive for further requests.
    WriteFile(jad, "#!/bin/sh\nwhile read -r p; do printf 'OK 12\\nclass Foo {}'; done\n");
    fs::permissions(jad, fs::perms::owner_all);
    TForm1& w = Open();
    Load(Sample());
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    ASSERT_EQ(w.Decompiler->state(), DecompilerRun::State::Finished);
    // Deleted after the answer and before the first click. The finished state is no promise that
    // the file still exists, so the click has to cope with its loss.
    fs::remove(w.Decompiler->outputPath().toStdString());
    ClickMethod(QStringLiteral("main"));
    EXPECT_EQ(messages_.messages.size(), 1u);
    EXPECT_TRUE(w.SynEdit2->text().isEmpty());
    EXPECT_EQ(w.Label5->text(), QStringLiteral("main"));  // the rest of the view is there
}

// The running children of this process that are not zombies.
int ChildProcesses() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string stat = ReadFile(e.path().string() + "/stat");
        // The process name stands in parentheses and may itself contain spaces or a ")". The
        // search therefore runs from the end, and the fields are counted from the last one.
        const std::size_t close = stat.rfind(')');
        // An entry whose text has no ")" is not a process line and is skipped. The second test
        // makes sure that the characters at close + 2 and close + 4 exist.
        if (close == std::string::npos || close + 4 >= stat.size()) {
            continue;
        }
        // ") S 1234 ...": the state, then the parent's id.
        const char state = stat[close + 2];
        // In ") S 1234 ..." the state is two places after the parenthesis and the parent's id
        // starts four places after it, running up to the next space.
        const std::size_t from = close + 4;
        const std::string parent = stat.substr(from, stat.find(' ', from) - from);
        if (parent == self && state != 'Z') {
            ++count;
        }
    }
    return count;
}

TEST_F(WindowTest, FiveQuickLoadsLeaveOneDecompilerAndTheOverloadIsTheRightOne) {
    if (!fs::exists(std::string(TELMORA_BUILD_DIR) + "/JAD/TelmoraDecompiler.class")) {
        GTEST_SKIP() << "the decompiler program is not built here";
    }
    TForm1& w = Open(std::string(TELMORA_BUILD_DIR) + "/");
    // Counted after the window is open and before the first load, so the differences below are due
    // to the loads alone.
    const int before = ChildProcesses();
    for (int i = 0; i < 4; ++i) {
        Load(Sample());
    }
    Load(Write("String.class", ReadFile(JavaBaseDir() + "/java/lang/String.class")));
    EXPECT_EQ(ChildProcesses() - before, 1);
    // The counter tells more than the number of living children: it would also reveal a process
    // that was started and ended again between the loads.
    EXPECT_EQ(w.Decompiler->processesStarted(), 1);
    ASSERT_TRUE(WaitFor(w.Decompiler, 300000));
    ASSERT_EQ(w.Decompiler->state(), DecompilerRun::State::Finished) << w.Decompiler->failure().toStdString();
    EXPECT_EQ(ChildProcesses() - before, 1);  // kept warm for the next load

    const std::vector<MethodSummary> methods = w.Session.Methods();
    for (const auto& [descriptor, header] : {std::pair{"([C)V", "    public String(final char[] value) {"},
                                             std::pair{"([III)V", "    public String(final int[] codePoints, "
                                                                  "final int offset, final int count) {"}}) {
        int index = -1;
        for (std::size_t i = 0; i < methods.size(); ++i) {
            // The name fits several constructors, so the descriptor has to decide. The index found
            // in Methods() is then used for the tree, which keeps the same order.
            if (methods[i].name == "<init>" && methods[i].descriptor == descriptor) {
                index = static_cast<int>(i);
            }
        }
        ASSERT_GE(index, 0);
        ClickNode(w.MethodsNode->child(index));
        // The first line of the pane is the method's header, and the parameter types in it tell
        // which overload was picked.
        EXPECT_EQ(w.SynEdit2->text().section(u'\n', 0, 0), QString::fromUtf8(header));
    }
    EXPECT_TRUE(messages_.messages.empty());

    // Destroys the window, so w must not be used any more. The child count has to fall back to its
    // value from before the loads.
    window_.reset();  // the decompiler ends with the window
    EXPECT_EQ(ChildProcesses(), before);
}

// ---------------------------------------------------------------------------
// The views follow the current node

// However the current node is chosen, with the mouse, the arrow keys or by
// typing its first letters, its view is shown.
TEST_F(WindowTest, ArrowKeysAndTypeAheadInTheTreeUpdateTheViews) {
    TForm1& w = Open();
    Load(Fixture("Three.class"));
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    ClickMethod(QStringLiteral("a"));
    ASSERT_EQ(w.Label5->text(), QStringLiteral("a"));
    w.TreeView1->setFocus();
    QTest::keyClick(w.TreeView1, Qt::Key_Down);
    EXPECT_EQ(w.TreeView1->currentItem()->text(0), QStringLiteral("b"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("b"));
    // Moving with the keys has to update the selected index as well. Otherwise a following edit or
    // delete would reach the method shown before.
    EXPECT_EQ(w.SelectedIndex, w.MethodsNode->indexOfChild(w.TreeView1->currentItem()));
    QTest::keyClick(w.TreeView1, Qt::Key_Up);
    EXPECT_EQ(w.Label5->text(), QStringLiteral("a"));

    // Up to the methods' own node: the class view.
    QTreeWidgetItem* first = w.MethodsNode->child(0);
    // From the first method one step up leads to the parent node, which is not a method.
    w.TreeView1->setCurrentItem(first);
    QTest::keyClick(w.TreeView1, Qt::Key_Up);
    EXPECT_EQ(w.TreeView1->currentItem(), w.MethodsNode);
    EXPECT_TRUE(w.Panel2->isVisibleTo(w.TabSheet2));

    // Typing a node's first letters.
    QTest::keyClick(w.TreeView1, Qt::Key_Down);
    // Qt joins letters typed within this interval into one search text. Waiting a little longer
    // makes "b" start a new search.
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(w.TreeView1, QStringLiteral("b"));
    EXPECT_EQ(w.TreeView1->currentItem()->text(0), QStringLiteral("b"));
    EXPECT_TRUE(w.Panel1->isVisibleTo(w.TabSheet2));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("b"));

    // A click still shows its node once, and a second click shows it again.
    ClickMethod(QStringLiteral("a"));
    EXPECT_EQ(w.Label5->text(), QStringLiteral("a"));
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

// Clicking a node the keys made current shows it again: that is how an edit
// not applied is dropped.
TEST_F(WindowTest, ClickOnTheCurrentNodeShowsItAgain) {
    TForm1& w = Open();
    Load(Sample());
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    ClickMethod(QStringLiteral("main"));
    const QStringList listing = w.SynEdit1->Lines();
    w.SynEdit1->setText(QStringLiteral("nop"));
    // The node is already current, so the tree reports no change of the current item. The click
    // itself has to bring the view back.
    ClickMethod(QStringLiteral("main"));
    EXPECT_EQ(w.SynEdit1->Lines(), listing);
}

// The class view's fields show the header; they take no typing.
TEST_F(WindowTest, HeaderFieldsAreReadOnly) {
    TForm1& w = Open();
    Load(Sample());
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    ClickNode(w.TreeView1->topLevelItem(0));
    for (QLineEdit* edit : {w.Edit1, w.Edit2, w.Edit3}) {
        const QString before = edit->text();
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
        // The field gets the focus first, so the keys are turned away because it is read-only and
        // not for want of focus.
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("12"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), before) << edit->objectName().toStdString();
    }
}

// Number constants are shown as numbers in the tree; the constant view keeps
// their hex.
TEST_F(WindowTest, FloatLongAndDoubleAreShownAsNumbersInTheTree) {
    TForm1& w = Open();
    Bytes pool;
    // The first byte of an entry is its tag and the rest its value. The number in the remark is
    // the class file index; a long or double takes two, so the next entry skips one.
    pool.u1(4).u4(0x3FC00000);              // 6: float 1.5
    pool.u1(5).u4(0).u4(7);                 // 7, 8: long 7
    pool.u1(6).u4(0x40040000).u4(0);        // 9, 10: double 2.5
    pool.u1(5).u4(0xFFFFFFFF).u4(0xFFFFFFFE);  // 11, 12: long -2
    pool.u1(3).u4(0xFFFFFFFF);              // 13: int -1
    // Eight slots for five constants: one each for the float and the int, two each for the two
    // longs and the double.
    Load(Write("Tiny.class", TinyClass({TinyMethod()}, pool, 8)));
    const QStringList tree = ChildTexts(w.ConstPoolNode);
    const auto line = [&](const QString& start) {
        for (const QString& text : tree) {
            if (text.startsWith(start)) {
                return text;
            }
        }
        // An empty text for an entry that is not found makes the comparison fail and print what
        // was expected.
        return QString();
    };
    // Entry 6 of the class file is labelled 0005h, because the tree counts from 0. In the same way
    // entry 11, the long -2, is labelled 000Ah.
    EXPECT_EQ(line(QStringLiteral("[0005h]")), QStringLiteral("[0005h] Float: 1.5"));
    EXPECT_EQ(line(QStringLiteral("[0006h]")), QStringLiteral("[0006h] Long: 7"));
    EXPECT_EQ(line(QStringLiteral("[0008h]")), QStringLiteral("[0008h] Double: 2.5"));
    EXPECT_EQ(line(QStringLiteral("[000Ah]")), QStringLiteral("[000Ah] Long: -2"));
    EXPECT_EQ(line(QStringLiteral("[000Ch]")), QStringLiteral("[000Ch] Integer: -1"));
    // Child 5 is the float, whose bits the constant view has to keep as 3FC00000 although the tree
    // shows 1.5.
    ClickNode(w.ConstPoolNode->child(5));
    bool hex = false;
    for (int r = 0; r < w.ConstParam->rowCount(); ++r) {
        hex = hex || w.ConstParam->item(r, 1)->text() == QStringLiteral("3FC00000");
        // Texts too long for their column show whole in a tooltip.
        EXPECT_EQ(w.ConstParam->item(r, 0)->toolTip(), w.ConstParam->item(r, 0)->text());
    }
    EXPECT_TRUE(hex);
    EXPECT_EQ(w.ConstPoolNode->child(5)->toolTip(0), w.ConstPoolNode->child(5)->text(0));
}

// Methods of one name show their parameters in Java's words; every method's
// tooltip holds its descriptor and flags.
TEST_F(WindowTest, MethodsOfOneNameAreToldApartByTheirParameters) {
    TForm1& w = Open();
    const std::string dir = CompileJava("window-overloads", {{"Over.java",
        "class Over {\n"
        "    Over(char[] a) {}\n"
        "    Over(int x, String[][] s, long y) {}\n"
        "    static void run() {}\n"
        "}\n"}});
    // An empty folder name means that the compilation failed, and then there is nothing to load.
    ASSERT_FALSE(dir.empty());
    Load(dir + "/Over.class");
    // The two constructors share a name and so carry their parameter lists, while "run" stands
    // alone and stays short.
    EXPECT_EQ(ChildTexts(w.MethodsNode),
              (QStringList{QStringLiteral("<init>(char[])"), QStringLiteral("<init>(int, String[][], long)"),
                           QStringLiteral("run")}));
    // The first line gives name and descriptor, the second the flags in hex followed by their
    // words. The constructor below has no flags set, so no word follows its number.
    EXPECT_EQ(w.MethodsNode->child(2)->toolTip(0), QStringLiteral("run ()V\n0x0008h static"));
    EXPECT_EQ(w.MethodsNode->child(0)->toolTip(0), QStringLiteral("<init> ([C)V\n0x0000h"));
    ClickNode(w.MethodsNode->child(1));
    EXPECT_EQ(w.Label6->text(), QStringLiteral("(I[[Ljava/lang/String;J)V"));
}

}  // namespace
