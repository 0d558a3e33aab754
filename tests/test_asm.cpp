// The assembler: encodings, switch rules, and every error with its line.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Assembler.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

using Lines = std::vector<std::string>;

// Erases the space character and nothing else, so a tab in an expected string would remain. It
// lets the expected hex below be grouped by field, while the assembler's result is one unbroken
// run of digits.
std::string NoBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Scans the shipped table from the front and returns the index of the first entry whose mnemonic
// matches exactly, case included, or -1 when none does. EncodeInstruction also takes -1 as input
// and gives no value for it, so callers assert that the index is not negative before relying on
// it.
int EntryOf(const std::string& mnemonic) {
    const TOpcodeTable& t = ShippedOpcodeTable();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.OpcodeMnemonic[i] == mnemonic) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

TEST(Assembler, WorkedExamples) {
    // iload_1 takes offset 0 and the switch opcode offset 1, so two zero bytes bring the default
    // to offset 4. The written high bound 9 is not used: low 1 plus two offsets minus 1 gives the
    // 00000002 in the result.
    Result<std::string> code = AssembleCode(
        {"iload_1 ; push",
         "tableswitch, def:00000020, with:00000001, to:00000009, 1: 00000018, 2: 0000001C"},
        ShippedOpcodeTable());
    // This has to be an ASSERT, because the next line dereferences the result and an error holds
    // no code to compare.
    ASSERT_TRUE(code.ok()) << code.status().text;
    EXPECT_EQ(*code, NoBlanks("1B AA 0000 00000020 00000001 00000002 00000018 0000001C"));

    // Here the opcode stands at offset 0 and needs three padding bytes. The listing claims seven
    // pairs but holds two, and the two are what is encoded.
    code = AssembleCode(
        {"lookupswitch, def:00000024, count:00000007, 00000001: 0000001C, 0000000A: 00000020"},
        ShippedOpcodeTable());
    ASSERT_TRUE(code.ok()) << code.status().text;
    EXPECT_EQ(*code, NoBlanks("AB 000000 00000024 00000002 00000001 0000001C 0000000A 00000020"));
}

TEST(Assembler, Encodings) {
    struct Case {
        Lines lines;
        const char* code;
    };
    // A row is a whole listing, and its code is the bytes of its lines joined in order. Blank and
    // comment lines add nothing, and a comment is cut off before operands are read, so its commas
    // count for nothing. The wide rows differ in shape: after 84 (iinc) two 16-bit operands
    // follow, after 15 (iload) just one.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"", "   ", "; only a comment", "\t; another", ";"}, ""},
        {{"nop ; a comment, with: commas"}, "00"},
        {{"  nop  "}, "00"},
        {{"getstatic, 0002 ; <java/lang/System/out Ljava/io/PrintStream;>"}, "B20002"},
        {{"goto, FFF8 ; -8", "goto_w, 7FFFFFFF"}, "A7FFF8 C87FFFFFFF"},
        {{"bipush,0A", "bipush,   0B", "bipush,\t0C ", "bipush, 0d"}, "100A 100B 100C 100D"},
        {{"iinc, 04, ff"}, "8404FF"},  // lower-case digits stored in upper case
        {{"invokeinterface, 0004, 01, 00"}, "B9000401 00"},
        {{"invokedynamic, 0007, 0000"}, "BA00070000"},
        {{"wide, 15, 0005", "wide, 84, 0005, 0010", "wide, 84, 0100, ffff"},
         "C4150005 C4840005 0010 C4840100FFFF"},
        {{"multianewarray, 0004, 02", "newarray, 0A"}, "C5000402 BC0A"},
    };
    for (const Case& c : cases) {
        Result<std::string> code = AssembleCode(c.lines, ShippedOpcodeTable());
        // The first row has no lines at all, so lines[0] may be read for the failure message only
        // after the check for empty.
        ASSERT_TRUE(code.ok()) << (c.lines.empty() ? "" : c.lines[0]) << code.status().text;
        EXPECT_EQ(*code, NoBlanks(c.code)) << (c.lines.empty() ? "" : c.lines[0]);
    }
}

TEST(Assembler, SwitchPaddingAndDerivedFields) {
    struct Case {
        Lines lines;
        const char* code;
    };
    // Padding brings the default to the next multiple of four, which takes 3 - (offset mod 4)
    // bytes: 3, 2, 1 and 0 bytes for opcodes at offsets 0, 1, 2 and 3. The high bound is low +
    // count - 1 in 32 bits and may wrap: 0 with no offsets gives FFFFFFFF, and 7FFFFFFF with two
    // gives 80000000. Tableswitch keys are not stored, so -1 and 10 may be written in decimal;
    // lookupswitch keys are part of the code.
    const std::vector<Case> cases = {
        // Opcode at byte offset 3 (L = 4): no padding; at offset 0: three bytes.
        {{"nop", "nop", "nop", "tableswitch, def:00000010, with:00000000, to:00000000, 0: 00000011"},
         "000000 AA 00000010 00000000 00000000 00000011"},
        {{"tableswitch, def:00000010, with:00000000, to:00000000, 0: 00000011"},
         "AA 000000 00000010 00000000 00000000 00000011"},
        {{"nop", "tableswitch, def:00000010, with:00000000, to:00000000, 0: 00000011"},
         "00 AA 0000 00000010 00000000 00000000 00000011"},
        {{"nop", "nop", "tableswitch, def:00000010, with:00000000, to:00000000, 0: 00000011"},
         "0000 AA 00 00000010 00000000 00000000 00000011"},
        // The high bound comes from low and the number of offsets, never as written.
        {{"tableswitch, def:00000010, with:FFFFFFFF, to:00000009, -1: 00000001, 0: 00000002, "
          "1: 00000003"},
         "AA 000000 00000010 FFFFFFFF 00000001 00000001 00000002 00000003"},
        {{"tableswitch, def:00000010, with:0000000a, to:00000000, 10: 00000001, 11: 00000002"},
         "AA 000000 00000010 0000000A 0000000B 00000001 00000002"},
        {{"tableswitch, def:00000010, with:00000000, to:00000005"},
         "AA 000000 00000010 00000000 FFFFFFFF"},
        {{"tableswitch, def:00000010, with:7FFFFFFF, to:7FFFFFFF, 1: 00000001, 2: 00000002"},
         "AA 000000 00000010 7FFFFFFF 80000000 00000001 00000002"},
        // Labels in upper case pass the tableswitch rule.
        {{"tableswitch, DEF:00000010, WITH:00000001, To:00000001, 1: 00000002"},
         "AA 000000 00000010 00000001 00000001 00000002"},
        // Lookupswitch: the pair count comes from the pairs present.
        {{"lookupswitch, def:00000010, count:00000009"}, "AB 000000 00000010 00000000"},
        {{"nop", "lookupswitch, def:00000010, count:00000000, fffffffe: 0000000a"},
         "00 AB 0000 00000010 00000001 FFFFFFFE 0000000A"},
    };
    for (const Case& c : cases) {
        Result<std::string> code = AssembleCode(c.lines, ShippedOpcodeTable());
        // The last line labels the failure because the switch stands last in each row; the nops
        // before it just set its offset.
        ASSERT_TRUE(code.ok()) << c.lines.back() << "\n" << code.status().text;
        EXPECT_EQ(*code, NoBlanks(c.code)) << c.lines.back();
    }
}

TEST(Assembler, ErrorsNameTheLineAndGiveNoResult) {
    struct Case {
        Lines lines;
        const char* message;
    };
    // Lines are numbered from 0, with blank and comment lines counted. The text before the first
    // comma is looked up whole and by case, so "NOP", "nop xyz" and "L1:" are unknown
    // instructions. A switch whose labels are missing, misnamed or out of order gets its (199) or
    // (169) message; one with the right labels but a value that is not eight hex digits gets
    // "Wrong operands". Lookupswitch labels must be in lower case, unlike those of tableswitch.
    const std::vector<Case> cases = {
        {{"NOP"}, "Unknown instruction in line 0"},
        {{"nop", "", "; comment", "L1:", "nop"}, "Unknown instruction in line 3"},
        {{"nop", "nop xyz"}, "Unknown instruction in line 1"},
        {{", 05"}, "Unknown instruction in line 0"},
        {{"bipush, 0x0A"}, "Wrong operands in line 0"},
        {{"bipush, 0A, 0B"}, "Wrong operands in line 0"},
        {{"bipush"}, "Wrong operands in line 0"},
        {{"bipush, 0A0"}, "Wrong operands in line 0"},
        {{"bipush, A"}, "Wrong operands in line 0"},
        {{"bipush, 0G"}, "Wrong operands in line 0"},
        {{"bipush, "}, "Wrong operands in line 0"},
        {{"bipush, , 0A"}, "Wrong operands in line 0"},
        {{"nop, 00"}, "Wrong operands in line 0"},
        {{"nop,"}, "Wrong operands in line 0"},
        {{"sipush, 00 10"}, "Wrong operands in line 0"},
        {{"getstatic, 2"}, "Wrong operands in line 0"},
        {{"wide, 84, 0005"}, "Wrong operands in line 0"},
        {{"wide, 15, 0005, 0001"}, "Wrong operands in line 0"},
        {{"wide, 15, 05"}, "Wrong operands in line 0"},
        {{"wide, 84, 0005, 10"}, "Wrong operands in line 0"},
        {{"iload_0", "tableswitch, def:00000020, from:00000001, to:00000002"},
         "(199)Error in Sintaksis line 1"},
        {{"tableswitch,def:00000020, with:00000001, to:00000002"}, "(199)Error in Sintaksis line 0"},
        {{"tableswitch, with:00000001, def:00000020, to:00000002"}, "(199)Error in Sintaksis line 0"},
        {{"tableswitch, def:00000020, with:00000001, to:00000002, 00000003"},
         "(199)Error in Sintaksis line 0"},
        {{"tableswitch, x def:00000020, with:00000001, to:00000002"},
         "(199)Error in Sintaksis line 0"},
        {{"tableswitch"}, "(199)Error in Sintaksis line 0"},
        {{"tableswitch, def:20, with:00000001, to:00000002"}, "Wrong operands in line 0"},
        {{"tableswitch, def:00000020, with:00000001, to:00000002, 1: 0000001G"},
         "Wrong operands in line 0"},
        {{"tableswitch, def:00000020, with:00000001, to:00000002, 1: 00000003 2: 00000004"},
         "Wrong operands in line 0"},
        {{"nop", "nop", "lookupswitch, DEF:00000020, count:00000000"},
         "(169)Error in Sintaksis line 2"},
        {{"lookupswitch, def:00000020, 00000001: 00000002"}, "(169)Error in Sintaksis line 0"},
        {{"lookupswitch, def:00000020"}, "(169)Error in Sintaksis line 0"},
        {{"lookupswitch"}, "(169)Error in Sintaksis line 0"},
        {{"lookupswitch, def:00000020, Count:00000000"}, "(169)Error in Sintaksis line 0"},
        {{"lookupswitch, def:00000020, count:00000001, 00000001 00000002"},
         "(169)Error in Sintaksis line 0"},
        {{"lookupswitch, def:00000020, count:00000001, 1: 00000002"}, "Wrong operands in line 0"},
        {{"lookupswitch, def:00000020, count:00000001, 00000001: 2"}, "Wrong operands in line 0"},
        {{"lookupswitch, def:00000020, count:1, 00000001: 00000002"}, "Wrong operands in line 0"},
        {{"lookupswitch, def:00000020, count:00000001, 0000000x: 00000002"},
         "Wrong operands in line 0"},
    };
    for (const Case& c : cases) {
        Result<std::string> code = AssembleCode(c.lines, ShippedOpcodeTable());
        EXPECT_FALSE(code.ok()) << c.lines.back();
        // The code is checked beside the text so that callers can tell a syntax error from other
        // failures without parsing the message.
        EXPECT_EQ(code.status().code, Status::Syntax);
        EXPECT_EQ(code.status().text, c.message) << c.lines.back();
    }
}

TEST(Assembler, NothingAfterTheFirstErrorIsExamined) {
    // Index 4, "bipush, 1", is the first bad line, since a byte operand needs two digits. The
    // lines after it would give three other messages if they were reached, so the text below shows
    // where assembling stopped.
    Lines lines = {"nop", "iload_0", "; note", "", "bipush, 1", "NOP", "tableswitch",
                   "lookupswitch", "bipush, 0A", "return"};
    Result<std::string> code = AssembleCode(lines, ShippedOpcodeTable());
    EXPECT_FALSE(code.ok());
    EXPECT_EQ(code.status().text, "Wrong operands in line 4");
    // The line field counts from 1 while the message counts from 0, so the same line is 5 here and
    // 4 in the text.
    EXPECT_EQ(code.status().line, 5);
}

TEST(Assembler, EveryEntryWithTheMnemonicAddsItsEncoding) {
    std::string path = TempDir("asm-table") + "/opcode2.TXT";
    // Two entries share the mnemonic nop. One "nop" line therefore yields both encodings in table
    // order, 00 then 01, before "push, 7F" adds 10 7F.
    WriteFile(path, "  00 nop\n  01 nop\n  10 push, const\n");
    TOpcodeTable t;
    ASSERT_TRUE(LoadOpcodeTable(path, t).ok());
    // value_or turns an error into a string that cannot equal the hex, so a failure shows up as a
    // plain mismatch.
    EXPECT_EQ(AssembleCode({"nop", "push, 7F"}, t).value_or("failed"), "0001107F");
    // With no table loaded every instruction is unknown.
    Result<std::string> code = AssembleCode({"nop"}, TOpcodeTable());
    EXPECT_FALSE(code.ok());
    EXPECT_EQ(code.status().text, "Unknown instruction in line 0");
}

TEST(Assembler, EncodeInstruction) {
    int bipush = EntryOf("bipush");
    int ret = EntryOf("return");
    ASSERT_GE(bipush, 0);
    ASSERT_GE(ret, 0);
    // The caller picks the table entry by index and the text supplies the operands. The result is
    // the hex of that one line, or nullopt when the operands do not fit the entry; no partial
    // encoding comes back.
    EXPECT_EQ(EncodeInstruction(bipush, "bipush, 0A", ShippedOpcodeTable()), "100A");
    EXPECT_EQ(EncodeInstruction(bipush, "bipush, 0a ; x, y", ShippedOpcodeTable()), "100A");
    EXPECT_EQ(EncodeInstruction(bipush, "bipush, 0A0", ShippedOpcodeTable()), std::nullopt);
    EXPECT_EQ(EncodeInstruction(bipush, "bipush", ShippedOpcodeTable()), std::nullopt);
    EXPECT_EQ(EncodeInstruction(ret, "return", ShippedOpcodeTable()), "B1");
    EXPECT_EQ(EncodeInstruction(ret, "return, 00", ShippedOpcodeTable()), std::nullopt);
    // Indexes outside the table, below or above, give nullopt too, so a caller may pass on a
    // failed lookup.
    EXPECT_EQ(EncodeInstruction(-1, "nop", ShippedOpcodeTable()), std::nullopt);
    EXPECT_EQ(EncodeInstruction(5000, "nop", ShippedOpcodeTable()), std::nullopt);
}

TEST(Assembler, CollectValuesAndLabels) {
    struct Case {
        const char* text;
        ValuePattern pattern;
        Lines values;
    };
    // Operands takes the run of hex digits after a comma and blanks, and stops at the first other
    // character: "0x0A" gives "0", "abcdefg" gives "abcdef", and "zz" gives nothing. Colon does
    // the same after a colon. OperandKinds takes whole words, cut at "-" or ".", so "0-3b" gives
    // "0" and "nbutes..." loses its dots. Since collecting cuts text short without complaint, it
    // cannot by itself tell that an operand is well formed.
    const std::vector<Case> cases = {
        {"bipush, 0x0A", ValuePattern::Operands, {"0"}},
        {"a,1,  2f, zz,\t3,", ValuePattern::Operands, {"1", "2f"}},
        {"x, abcdefg", ValuePattern::Operands, {"abcdef"}},
        {",,5", ValuePattern::Operands, {"5"}},
        {"tableswitch, def:00000020, with:00000001, to:00000002, 1: 00000018",
         ValuePattern::Colon,
         {"00000020", "00000001", "00000002", "00000018"}},
        {"a: b:c :", ValuePattern::Colon, {"b", "c"}},
        {"lookupswitch, 0-3b, defaultbyte, nCount, nN", ValuePattern::OperandKinds,
         {"0", "defaultbyte", "nCount", "nN"}},
        {"tableswitch, 0-3b, defaultbyte, nIn, nTo, nbutes...", ValuePattern::OperandKinds,
         {"0", "defaultbyte", "nIn", "nTo", "nbutes"}},
        {"nop", ValuePattern::OperandKinds, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollectValues(c.text, c.pattern), c.values) << c.text;
    }
    // A label is the word that ends at a colon, with blanks allowed between the two, so "DEF  :1"
    // gives "DEF". The word has no sign, so "-1:" gives "1", and a colon with no word before it is
    // skipped.
    EXPECT_EQ(CollectLabels("lookupswitch, def:00000024, count:00000007, 00000001: 0000001C, "
                            "0000000A: 00000020"),
              (Lines{"def", "count", "00000001", "0000000A"}));
    EXPECT_EQ(CollectLabels("a b :x"), Lines{"b"});
    EXPECT_EQ(CollectLabels("-1: x, DEF  :1"), (Lines{"1", "DEF"}));
    EXPECT_EQ(CollectLabels("no colon here"), Lines{});
    EXPECT_EQ(CollectLabels(": x:"), Lines{"x"});
}
