// Editing a method: flag boxes, the listing, apply, and the listing editor's
// highlighting, bookmarks, undo and selection modes.

#include <Qsci/qscilexerjava.h>

#include <algorithm>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

// main's line and local-variable tables once a nop went in with its first
// instruction: every offset after 0 moves by one, a range from 0 grows by one.
void ShiftTablesPastTheFirstInstruction(const TClassFile& cf, TCodeAttribute& code) {
    for (TGenericAttribute& a : code.attributes) {
        const std::string name(ConstText(cf, a.attribute_name_index));
        const bool lines = name == "LineNumberTable";
        if (!lines && name != "LocalVariableTable") {
            continue;
        }
        const std::size_t width = lines ? 8 : 20;  // hex digits an entry
        for (std::size_t at = 4; at + width <= a.info.size(); at += width) {
            const uint32_t start = HexToUInt(std::string_view(a.info).substr(at, 4));
            if (start > 0) {
                a.info.replace(at, 4, IntToHexText(start + 1, 4));
            } else if (!lines) {
                const uint32_t length = HexToUInt(std::string_view(a.info).substr(at + 4, 4));
                a.info.replace(at + 4, 4, IntToHexText(length + 1, 4));
            }
        }
    }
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
    EXPECT_TRUE(w.Button2->isEnabled());
    // The model changes only on apply.
    EXPECT_EQ(w.CurrentClass.methods[0].access_flags.str(), "0001");
}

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

// Apply is offered as soon as the listing differs from the method's, and no
// longer when it is as shown again.
TEST_F(WindowTest, TypingInTheListingEnablesApplyWhileItDiffers) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_FALSE(w.Button2->isEnabled());
    w.SynEdit1->setFocus();
    QTest::keyClicks(w.SynEdit1, QStringLiteral("nop"));
    QTest::keyClick(w.SynEdit1, Qt::Key_Return);
    EXPECT_TRUE(w.SynEdit1->text().startsWith(QStringLiteral("nop\n")));
    EXPECT_TRUE(w.Button2->isEnabled());
    w.SynEdit1->undo();
    w.SynEdit1->undo();
    EXPECT_FALSE(w.SynEdit1->text().startsWith(QStringLiteral("nop")));
    EXPECT_FALSE(w.Button2->isEnabled());
    // Typed and applied: the status line says so, the file is not saved yet.
    QTest::keyClicks(w.SynEdit1, QStringLiteral("nop"));
    QTest::keyClick(w.SynEdit1, Qt::Key_Return);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_EQ(CodeOf(Method("main")).substr(0, 2), "00");
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_TRUE(w.HasUnsavedChanges());
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("main"))) << w.statusBar()->currentMessage().toStdString();
    // What followed the moved code is told as well.
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("line numbers shifted")))
        << w.statusBar()->currentMessage().toStdString();
}

// The switch beside the apply button shows the listing in its symbolic form:
// both forms pass the round trip, the form stays for the next method, and
// flags still pending stay pending.
TEST_F(WindowTest, SymbolicBoxSwitchesTheListingBetweenItsForms) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("describe"));
    const QStringList plain = w.SynEdit1->Lines();
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_TRUE(plain[1].startsWith(QStringLiteral("tableswitch, def:000000"))) << plain[1].toStdString();
    EXPECT_FALSE(w.SymbolicBox->isChecked());
    Toggle(w.CheckBox1);
    ASSERT_TRUE(w.Button2->isEnabled());

    QTest::mouseClick(w.SymbolicBox, Qt::LeftButton);
    ASSERT_TRUE(w.SymbolicBox->isChecked());
    const QStringList symbolic = w.SynEdit1->Lines();
    EXPECT_TRUE(symbolic[1].startsWith(QStringLiteral("tableswitch, def:L4, with:00000028, to:0000002A, 40: L1, 41: L2, 42: L3")))
        << symbolic[1].toStdString();
    EXPECT_TRUE(symbolic.contains(QStringLiteral("L1:")));
    EXPECT_TRUE(std::any_of(symbolic.begin(), symbolic.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("ldc, \"forty-two\" ; #"));
    })) << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_TRUE(w.Button2->isEnabled());  // the flags are still to apply
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));

    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(w.SynEdit1->Lines().value(2).startsWith(
        QStringLiteral("getstatic, <java/lang/System/out Ljava/io/PrintStream;> ; #")))
        << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];

    QTest::mouseClick(w.SymbolicBox, Qt::LeftButton);
    ClickMethod(QStringLiteral("describe"));
    EXPECT_EQ(w.SynEdit1->Lines(), plain);
}

// A symbolic edit that names a string the class lacks: applied, the tree
// lists the pool's new entries and the class view counts them.
TEST_F(WindowTest, SymbolicApplyShowsTheNewPoolEntries) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("describe"));
    QTest::mouseClick(w.SymbolicBox, Qt::LeftButton);
    const int before = w.ConstPoolNode->childCount();
    const int counted = w.Label17->text().toInt();
    ReplaceInListing(QStringLiteral("\"forty-two\""), QStringLiteral("\"сорок два\""));
    Toggle(w.CheckBox1);
    Toggle(w.CheckBox1);
    ASSERT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_FALSE(w.Button2->isEnabled());
    ASSERT_EQ(w.ConstPoolNode->childCount(), before + 2);  // Utf8 and String
    EXPECT_TRUE(w.ConstPoolNode->child(before)->text(0).contains(QStringLiteral("] Utf8: ")));
    EXPECT_TRUE(w.ConstPoolNode->child(before + 1)->text(0).contains(QStringLiteral("] String: ")));
    EXPECT_EQ(w.Label17->text().toInt(), counted + 2);

    // Shown again, the listing names the new constant by value and passes
    // the round trip.
    ClickMethod(QStringLiteral("describe"));
    const QStringList lines = w.SynEdit1->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("ldc, \"сорок два\" ; #"));
    })) << w.SynEdit1->text().toStdString();
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
}

// The typical road: load, look at main, change the bipush operand and put a
// nop in front, apply, save, read the saved class back and run it.
TEST_F(WindowTest, TypicalRoadEndsInAClassThatRunsWithTheNewValue) {
    TForm1& w = Open();
    const std::string sample = Sample();
    Load(sample);
    ClickMethod(QStringLiteral("main"));
    const TMethodInfo before = Method("main");
    const std::string oldCode = CodeOf(before);
    ASSERT_EQ(oldCode.substr(0, 4), "102A");

    ReplaceInListing(QStringLiteral("bipush, 2A"), QStringLiteral("nop\nbipush, 2B"));
    Toggle(w.CheckBox4);
    Toggle(w.CheckBox4);
    ASSERT_EQ(w.Label25->text(), QStringLiteral("0x0009h"));
    ASSERT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_FALSE(w.Button2->isEnabled());

    const std::string newCode = "00102B" + oldCode.substr(4);
    const TMethodInfo& after = Method("main");
    const TCodeAttribute& code = after.attributes[static_cast<std::size_t>(FindCodeAttribute(after))];
    EXPECT_EQ(code.code, newCode);
    EXPECT_EQ(after.access_flags.str(), "0009");
    // The lengths as read stay until the writer.
    const TCodeAttribute& oldAttr = before.attributes[static_cast<std::size_t>(FindCodeAttribute(before))];
    EXPECT_EQ(code.code_length.str(), oldAttr.code_length.str());
    EXPECT_EQ(code.attribute_length.str(), oldAttr.attribute_length.str());
    // Every view of the method shows the applied code at once; the source
    // says it is of the file as loaded until the class is saved.
    EXPECT_EQ(w.Memo2->toPlainText(), Q(newCode));
    EXPECT_EQ(w.SynEdit1->Lines().value(0), QStringLiteral("nop"));
    EXPECT_EQ(w.SynEdit1->Lines().value(1), QStringLiteral("bipush, 2B"));
    EXPECT_EQ(w.SynEdit2->Lines().value(0), TForm1::AppliedSourceNote());

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    const std::string saved = dir_ + "/Sample_res.class";
    ASSERT_TRUE(fs::exists(saved));

    // Read back: new code, lengths recomputed, the line and local-variable
    // tables moved with the code, nothing else changed.
    TClassFile original = Read(sample);
    TClassFile back = Read(saved);
    const TMethodInfo& savedMain = back.methods[1];
    const TCodeAttribute& savedCode = savedMain.attributes[static_cast<std::size_t>(FindCodeAttribute(savedMain))];
    EXPECT_EQ(savedCode.code, newCode);
    EXPECT_EQ(HexToUInt(savedCode.code_length), newCode.size() / 2);
    EXPECT_EQ(HexToUInt(savedCode.attribute_length), HexToUInt(oldAttr.attribute_length) + 1);
    TMethodInfo& originalMain = original.methods[1];
    TCodeAttribute& expected = originalMain.attributes[static_cast<std::size_t>(FindCodeAttribute(originalMain))];
    expected.code = newCode;
    ShiftTablesPastTheFirstInstruction(original, expected);
    EXPECT_EQ(BuildClassFileHex(back), BuildClassFileHex(original));
    EXPECT_EQ(fs::file_size(saved), fs::file_size(sample) + 1);

    // The JVM runs it and prints the new value.
    const std::string run = dir_ + "/run";
    fs::create_directories(run);
    fs::copy_file(saved, run + "/Sample.class");
    std::string out;
    ASSERT_EQ(RunCommand("java -Xshare:off -cp '" + run + "' Sample 2>&1", &out), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "43") << out;

    // Showing main again rebuilds the view from the model, with no difference.
    ClickMethod(QStringLiteral("main"));
    EXPECT_EQ(w.Memo2->toPlainText(), Q(newCode));
    EXPECT_EQ(w.SynEdit1->Lines().value(1), QStringLiteral("bipush, 2B"));
    EXPECT_EQ(messages_.messages.size(), 1u);
}

// A listing the assembler refuses changes nothing, the flags included; the
// edit stays pending so that it can be mended and applied again.
TEST_F(WindowTest, SwitchSyntaxErrorKeepsTheCodeAndTheFlags) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("describe"));
    const std::string oldCode = CodeOf(Method("describe"));
    const QStringList lines = w.SynEdit1->Lines();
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
    // The message names the line by the number its gutter shows; the caret
    // stands on it and it is marked.
    EXPECT_EQ(w.SynEdit1->GutterText(switchLine), QString::number(switchLine));
    EXPECT_EQ(messages_.messages, Strings{"(199)Error in Sintaksis line " + std::to_string(switchLine)});
    int caretLine = -1, caretColumn = -1;
    w.SynEdit1->getCursorPosition(&caretLine, &caretColumn);
    EXPECT_EQ(caretLine, switchLine);
    EXPECT_EQ(w.SynEdit1->ErrorLine(), switchLine);
    EXPECT_EQ(CodeOf(Method("describe")), oldCode);
    EXPECT_EQ(Method("describe").access_flags.str(), "0008");
    EXPECT_EQ(w.Label25->text(), QStringLiteral("0x0018h"));
    EXPECT_TRUE(w.Button2->isEnabled());
    // Mended, the same apply stores both.
    ReplaceInListing(QStringLiteral(" :"), QStringLiteral(" with:"));
    EXPECT_EQ(w.SynEdit1->ErrorLine(), -1);  // the mark goes with the edit
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(CodeOf(Method("describe")), oldCode);
    EXPECT_EQ(Method("describe").access_flags.str(), "0018");
    EXPECT_FALSE(w.Button2->isEnabled());
}

// A code of length 0 is one the JVM refuses: an empty listing is not stored.
TEST_F(WindowTest, EmptyListingIsRefused) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("next"));
    const std::string oldCode = CodeOf(Method("next"));
    w.SynEdit1->clear();
    Toggle(w.CheckBox5);
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_NE(messages_.messages[0].find("holds no instruction"), std::string::npos)
        << messages_.messages[0];
    EXPECT_EQ(CodeOf(Method("next")), oldCode);
    EXPECT_TRUE(w.Button2->isEnabled());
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
    // The line as the gutter numbers it.
    EXPECT_EQ(messages_.messages[0], "Unknown instruction in line 2");
    EXPECT_EQ(w.SynEdit1->Lines().value(2), QStringLiteral("frobnicate, 01"));
    EXPECT_EQ(w.SynEdit1->ErrorLine(), 2);
    EXPECT_EQ(CodeOf(Method("main")), oldCode);
    EXPECT_EQ(Method("main").access_flags.str(), "0009");
}

// ---------------------------------------------------------------------------
// Editors

TEST_F(WindowTest, ListingHighlighterKnowsTheMnemonicsAndComments) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(w.SynAsmSyn1->IsKeyword("bipush"));
    EXPECT_TRUE(w.SynAsmSyn1->IsKeyword("INVOKEVIRTUAL"));
    EXPECT_FALSE(w.SynAsmSyn1->IsKeyword("frobnicate"));
    w.SynEdit1->setText(QStringLiteral("getstatic, 000D ; java/lang/System"));
    w.SynEdit1->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    auto styleAt = [&](long pos) {
        return static_cast<int>(w.SynEdit1->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(pos)));
    };
    EXPECT_EQ(styleAt(0), TSynAsmSyn::Keyword);
    EXPECT_EQ(styleAt(11), TSynAsmSyn::Default);  // the operand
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
    ed->setCursorPosition(5, 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ed->BookmarkLine(3), 5);
    ed->setCursorPosition(0, 0);
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier);
    int line = -1;
    int index = -1;
    ed->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 5);
    // Setting it again on its own line clears it; a jump then goes nowhere.
    QTest::keyClick(ed, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ed->BookmarkLine(3), -1);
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
    QTest::keyClicks(ed, QStringLiteral("xy"));
    EXPECT_NE(ed->text(), before);
    QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed->text(), before);
    // The history starts with the method's listing, not before it.
    QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed->text(), before);
    EXPECT_FALSE(ed->isUndoAvailable());
    QTest::keyClick(ed, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_RECTANGLE));
    QTest::keyClick(ed, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_LINES));
    QTest::keyClick(ed, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ed->SelectionMode(), static_cast<int>(QsciScintillaBase::SC_SEL_STREAM));
}

}  // namespace

// A class crafted on purpose: with "Кадры как есть" apply keeps what the
// code would otherwise settle, the JVM's checks list what is wrong next to
// the listing, and save asks before writing a class the JVM would refuse.
TEST_F(WindowTest, KeptFramesApplyListsFindingsAndSaveAsks) {
    TForm1& w = Open();
    Load(Sample());
    ClickMethod(QStringLiteral("next"));
    ASSERT_TRUE(w.SynEdit1->text().contains(QStringLiteral("iconst_1")));
    ReplaceInListing(QStringLiteral("iconst_1"), QStringLiteral("nop"));
    // Without the box such code is refused as it stands.
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_TRUE(w.FindingsList->isHidden());
    messages_.messages.clear();

    w.KeepFramesBox->setChecked(true);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    ASSERT_FALSE(w.FindingsList->isHidden());
    ASSERT_GE(w.FindingsList->count(), 1);
    const QString finding = w.FindingsList->item(0)->text();
    EXPECT_TRUE(finding.startsWith(QStringLiteral("next ()I @"))) << finding.toStdString();
    EXPECT_TRUE(finding.contains(QStringLiteral("iadd"))) << finding.toStdString();
    const int line = w.FindingsList->item(0)->data(Qt::UserRole).toInt();
    ASSERT_GT(line, 0);
    EXPECT_EQ(w.SynEdit1->ErrorLine(), line - 1);

    const std::string out = dir_ + "/Sample_res.class";
    answer_ = false;
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].contains(QStringLiteral("JVM"))) << questions_[0].toStdString();
    EXPECT_FALSE(fs::exists(out));
    answer_ = true;
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(out));
}

// The class path of the file tab reaches apply and the checks, and is kept
// for the next run.
TEST_F(WindowTest, ClassPathSettingReachesApplyAndIsKept) {
    TForm1& w = Open();
    const std::string missing = dir_ + "/no-such-lib.jar";
    w.ClassPathEdit->setText(Q(missing));
    QTest::keyClick(w.ClassPathEdit, Qt::Key_Return);
    Load(Sample());
    ClickMethod(QStringLiteral("main"));
    const std::string before = CodeOf(Method("main"));
    ReplaceInListing(QStringLiteral("istore_1"), QStringLiteral("istore_1\nnop"));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_NE(messages_.messages[0].find("no-such-lib.jar"), std::string::npos) << messages_.messages[0];
    EXPECT_EQ(CodeOf(Method("main")), before);
    EXPECT_TRUE(w.Button2->isEnabled()) << "the edit stays pending";

    window_.reset();
    TForm1& again = Open();
    EXPECT_EQ(again.ClassPathEdit->text(), Q(missing));
}

namespace telmora::test {
namespace {

// What apply refuses and what the checks find on the applied code name the
// line by the number the gutter shows beside it, in either form of the
// listing (the symbolic one's label lines counted), and the editor marks it.
TEST_F(WindowTest, MessagesNameTheLineTheGutterShows) {
    struct Case {
        const char* label;
        bool symbolic;
        QStringList listing;  // put into the editor for method next ()I
        QString bad;          // the start of the line meant
        bool applies;         // true: a finding after apply ("Кадры как есть" for a plain
                              // listing, whose checks the frames do not make); false: refused
        const char* text;     // a part of the message
    };
    const Case cases[] = {
        {"underflow, plain", false, {"nop", "", "; nothing to add to", "iadd", "ireturn"}, "iadd", false,
         "underflows"},
        {"underflow, symbolic", true, {"iconst_0", "ifeq, L1", "L1:", "iadd", "ireturn"}, "iadd", false,
         "underflows"},
        {"merge after a branch, symbolic", true,
         {"iconst_0", "ifeq, L1", "iconst_1", "goto, L2", "L1:", "aconst_null", "L2:", "ireturn"}, "ireturn", false,
         "on one path"},
        {"syntax, plain", false, {"aload_0", "frobnicate", "ireturn"}, "frobnicate", false, "Unknown instruction"},
        {"syntax, symbolic", true, {"L1:", "aload_0", "ifnull, L9", "iconst_0", "ireturn"}, "ifnull, L9", false,
         "there is no label L9"},
        {"receiver of the wrong class, symbolic", true,
         {"iconst_0", "ifeq, L1", "L1:", "aload_0", "invokevirtual, <java/lang/String/trim ()Ljava/lang/String;>",
          "pop", "iconst_0", "ireturn"},
         "invokevirtual", true, "receiver"},
        {"underflow with the frames kept, plain", false, {"nop", "", "; nothing to add to", "iadd", "ireturn"},
         "iadd", true, "iadd needs"},
    };
    TForm1& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        messages_.messages.clear();
        Load(Sample());
        ClickMethod(QStringLiteral("next"));
        if (w.SymbolicBox->isChecked() != c.symbolic) {
            QTest::mouseClick(w.SymbolicBox, Qt::LeftButton);
        }
        w.KeepFramesBox->setChecked(c.applies && !c.symbolic);
        w.SynEdit1->SetLines(c.listing);
        ASSERT_TRUE(w.Button2->isEnabled());
        QTest::mouseClick(w.Button2, Qt::LeftButton);
        QString message;
        if (c.applies) {
            EXPECT_TRUE(messages_.messages.empty()) << messages_.messages[0];
            ASSERT_GE(w.FindingsList->count(), 1);
            for (int i = 0; i < w.FindingsList->count(); ++i) {
                if (w.FindingsList->item(i)->text().contains(QString::fromUtf8(c.text))) {
                    message = w.FindingsList->item(i)->text();
                }
            }
        } else {
            ASSERT_EQ(messages_.messages.size(), 1u);
            message = Q(messages_.messages[0]);
        }
        ASSERT_TRUE(message.contains(QString::fromUtf8(c.text))) << message.toStdString();
        // The marked line is the one meant, and the message names the number
        // the gutter shows beside it.
        const int marked = w.SynEdit1->ErrorLine();
        ASSERT_GE(marked, 0) << message.toStdString();
        EXPECT_TRUE(w.SynEdit1->Lines().value(marked).startsWith(c.bad))
            << w.SynEdit1->Lines().value(marked).toStdString() << "\n" << message.toStdString();
        const QString named = QStringLiteral("line ") + w.SynEdit1->GutterText(marked);
        const qsizetype at = message.indexOf(named);
        ASSERT_GE(at, 0) << message.toStdString() << " / " << named.toStdString();
        EXPECT_FALSE(at + named.size() < message.size() && message.at(at + named.size()).isDigit())
            << message.toStdString();
    }
}

}  // namespace
}  // namespace telmora::test
