// The disassembler: listing shapes, comments, switches and odd codes.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Disassembler.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

using Lines = std::vector<std::string>;

// A class whose constant-pool entries 2 and 4 carry the texts of the examples.
TClassFile ExampleClass() {
    TClassFile cf;
    cf.constant_pool.resize(4);
    cf.constant_pool[1].display_text = "java/lang/System/out Ljava/io/PrintStream;";
    cf.constant_pool[3].display_text = "java/io/PrintStream/println (Ljava/lang/String;)V";
    return cf;
}

std::string NoBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

Lines Disasm(const std::string& code, bool withComments = true) {
    return DisassembleCode(NoBlanks(code), withComments, ExampleClass(), ShippedOpcodeTable());
}

// A table made of the given lines (as in the file, opcode in columns 3-4).
TOpcodeTable TableOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    std::string path = TempDir("disasm-table") + "/opcode2.TXT";
    WriteFile(path, text);
    TOpcodeTable t;
    LoadOpcodeTable(path, t);
    return t;
}

}  // namespace

TEST(Disassembler, ExampleTableswitch) {
    EXPECT_EQ(Disasm("1A AA 0000 0000001D 00000001 00000002 00000017 0000001A 100A AC 1014 AC 02 AC"),
              (Lines{"iload_0",
                     "tableswitch, def:0000001D, with:00000001, to:00000002, 1: 00000017, "
                     "2: 0000001A ; 1: +23 2: +26",
                     "bipush, 0A", "ireturn", "bipush, 14", "ireturn", "iconst_m1", "ireturn"}));
}

TEST(Disassembler, ExampleConstantsAndBranch) {
    EXPECT_EQ(Disasm("B20002 1203 B60004 A7FFF8"),
              (Lines{"getstatic, 0002 ; <java/lang/System/out Ljava/io/PrintStream;>", "ldc, 03 ; <>",
                     "invokevirtual, 0004 ; <java/io/PrintStream/println (Ljava/lang/String;)V>",
                     "goto, FFF8 ; -8"}));
}

TEST(Disassembler, ExampleLookupswitch) {
    EXPECT_EQ(Disasm("1A AB 0000 00000021 00000002 FFFFFFFF 0000001B 00000064 0000001E 100A AC "
                     "1014 AC 02 AC"),
              (Lines{"iload_0",
                     "lookupswitch, def:00000021, count:00000002, FFFFFFFF: 0000001B, "
                     "00000064: 0000001E ; -1: +27 100: +30",
                     "bipush, 0A", "ireturn", "bipush, 14", "ireturn", "iconst_m1", "ireturn"}));
}

TEST(Disassembler, WithoutCommentsOnlySwitchesKeepTheirSemicolon) {
    EXPECT_EQ(Disasm("B20002 A7FFF8 AA 00 00000010 FFFFFFFF 00000000 00000005 00000006", false),
              (Lines{"getstatic, 0002", "goto, FFF8",
                     "tableswitch, def:00000010, with:FFFFFFFF, to:00000000, -1: 00000005, "
                     "0: 00000006 ;"}));
    EXPECT_EQ(Disasm("AB 000000 00000010 00000001 00000007 00000020", false),
              (Lines{"lookupswitch, def:00000010, count:00000001, 00000007: 00000020 ;"}));
}

TEST(Disassembler, BranchComments) {
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"A7FFF8", "goto, FFF8 ; -8"},
        {"A7000C", "goto, 000C ; +12"},
        {"A70000", "goto, 0000 ; 0"},
        {"C8FFFFFFFE", "goto_w, FFFFFFFE ; -2"},
        {"C880000000", "goto_w, 80000000 ; -2147483648"},
        {"C87FFFFFFF", "goto_w, 7FFFFFFF ; +2147483647"},
        {"99fff8", "ifeq, fff8 ; -8"},  // lower-case digits stay lower case
        {"a70010", "goto, 0010 ; +16"},  // the opcode is read in either case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Disasm(c.code), Lines{c.line}) << c.code;
    }
}

TEST(Disassembler, PoolComments) {
    EXPECT_EQ(Disasm("B20000"), Lines{"getstatic, 0000 ; <>"});  // index 0
    EXPECT_EQ(Disasm("B20005"), Lines{"getstatic, 0005 ; <>"});  // beyond the pool
    EXPECT_EQ(Disasm("B2FFFF"), Lines{"getstatic, FFFF ; <>"});
    EXPECT_EQ(Disasm("B20001"), Lines{"getstatic, 0001 ; <>"});  // an entry with empty text
    // Operands after the pool index (count, zero byte, dimensions) keep its comment.
    const std::string println = " ; <java/io/PrintStream/println (Ljava/lang/String;)V>";
    EXPECT_EQ(Disasm("B9000401 00"), Lines{"invokeinterface, 0004, 01, 00" + println});
    EXPECT_EQ(Disasm("C5000402"), Lines{"multianewarray, 0004, 02" + println});
    EXPECT_EQ(Disasm("BA00040000"), Lines{"invokedynamic, 0004, 0000" + println});
    EXPECT_EQ(Disasm("1204"), Lines{"ldc, 04" + println});  // ldc's one-byte index too
    EXPECT_EQ(Disasm("BB0004 BD0002"),
              (Lines{"new, 0004 ; <java/io/PrintStream/println (Ljava/lang/String;)V>",
                     "anewarray, 0002 ; <java/lang/System/out Ljava/io/PrintStream;>"}));
}

TEST(Disassembler, WideWithItsModifiedInstruction) {
    EXPECT_EQ(Disasm("C4150005 C4840005 0010 C43A0100 C4A90003 00"),
              (Lines{"wide, 15, 0005", "wide, 84, 0005, 0010", "wide, 3A, 0100", "wide, A9, 0003",
                     "nop"}));
    EXPECT_EQ(Disasm("c4840005ffff"), Lines{"wide, 84, 0005, ffff"});
}

TEST(Disassembler, UnknownBytesAndShortCodes) {
    struct Case {
        const char* code;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        // A byte no instruction has keeps a line of its own, which the
        // assembler refuses: nothing of the code is dropped silently.
        {"FE", {"undefined, FE ; no instruction has this opcode"}},
        {"CAFEFF", {"undefined, CA ; no instruction has this opcode", "undefined, FE ; no instruction has this opcode", "undefined, FF ; no instruction has this opcode"}},
        {"00 FE 00", {"nop", "undefined, FE ; no instruction has this opcode", "nop"}},
        {"00 ZZ 1A", {"nop", "undefined, ZZ ; no instruction has this opcode", "iload_0"}},  // not even hex
        {"00 0", {"nop"}},                 // a lone last digit is not read
        {"10", {"bipush, "}},              // the operand digits that remain, possibly none
        {"11 0", {"sipush, 0"}},
        {"B9 0004", {"invokeinterface, 0004, ,  ; <java/io/PrintStream/println (Ljava/lang/String;)V>"}},
        {"AA 0000 0000", {"tableswitch, def:00, with:, to: ;"}},
        {"AB", {"lookupswitch, def:, count: ;"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Disasm(c.code), c.lines) << "code " << c.code;
    }
}

TEST(Disassembler, SwitchPaddingFromByteZero) {
    // Offsets 0..7 need 0, 3, 2, 1, 0, 3, 2, 1 pad bytes after the byte at that offset.
    const int expected[] = {0, 3, 2, 1, 0, 3, 2, 1};
    for (int a = 0; a < 8; ++a) {
        EXPECT_EQ(SwitchPadding(a), expected[a]) << a;
    }
    // A switch opcode at byte offsets 0..3 skips 3, 2, 1 and 0 pad bytes.
    for (int at = 0; at < 4; ++at) {
        std::string code(2 * static_cast<std::size_t>(at), '0');  // nops before
        code += "AB" + std::string(2 * static_cast<std::size_t>(3 - at), '0');
        code += "00000009 00000001 00000003 00000004 1A";
        Lines want(static_cast<std::size_t>(at), "nop");
        want.push_back(
            "lookupswitch, def:00000009, count:00000001, 00000003: 00000004 ; 3: +4");
        want.push_back("iload_0");
        EXPECT_EQ(Disasm(code), want) << "at " << at;
    }
}

TEST(Disassembler, SwitchKeysAndRanges) {
    // Negative range, keys from low to high.
    EXPECT_EQ(Disasm("AA 000000 00000020 FFFFFFFF 00000001 00000011 00000012 FFFFFFF0"),
              (Lines{"tableswitch, def:00000020, with:FFFFFFFF, to:00000001, -1: 00000011, "
                     "0: 00000012, 1: FFFFFFF0 ; -1: +17 0: +18 1: -16"}));
    // Lookupswitch keys in hex in the line, in decimal in the comment.
    EXPECT_EQ(Disasm("AB 000000 00000020 00000002 FFFFFFFE 00000011 80000000 FFFFFFFF"),
              (Lines{"lookupswitch, def:00000020, count:00000002, FFFFFFFE: 00000011, "
                     "80000000: FFFFFFFF ; -2: +17 -2147483648: -1"}));
    // No entries: high below low, a count of 0 or a negative count.
    EXPECT_EQ(Disasm("AA 000000 00000020 00000005 00000004 1A"),
              (Lines{"tableswitch, def:00000020, with:00000005, to:00000004 ;", "iload_0"}));
    EXPECT_EQ(Disasm("AB 000000 00000020 00000000 1A"),
              (Lines{"lookupswitch, def:00000020, count:00000000 ;", "iload_0"}));
    EXPECT_EQ(Disasm("AB 000000 00000020 FFFFFFFF 1A"),
              (Lines{"lookupswitch, def:00000020, count:FFFFFFFF ;", "iload_0"}));
}

// Counts and ranges that claim far more than the code holds end at the code's end.
TEST(Disassembler, HostileSwitchCountsStopAtTheEndOfTheCode) {
    Lines l = Disasm("AB 000000 00000020 7FFFFFFF 00000001 00000002 00000003");
    EXPECT_EQ(l, (Lines{"lookupswitch, def:00000020, count:7FFFFFFF, 00000001: 00000002, "
                        "00000003:  ; 1: +2 3: 0"}));
    l = Disasm("AA 000000 00000020 80000000 7FFFFFFF 00000001 00000002");
    EXPECT_EQ(l, (Lines{"tableswitch, def:00000020, with:80000000, to:7FFFFFFF, "
                        "-2147483648: 00000001, -2147483647: 00000002 ; "
                        "-2147483648: +1 -2147483647: +2"}));
    // The full signed range ends at the code's end too, without wrapping.
    l = Disasm("AA 000000 00000000 7FFFFFFE 7FFFFFFF 00000001 00000002 00000003");
    EXPECT_EQ(l, (Lines{"tableswitch, def:00000000, with:7FFFFFFE, to:7FFFFFFF, "
                        "2147483646: 00000001, 2147483647: 00000002 ; "
                        "2147483646: +1 2147483647: +2",
                        "nop", "nop", "nop", "iconst_0"}));
}

TEST(Disassembler, FormatInstructionMovesThePosition) {
    TClassFile cf = ExampleClass();
    const TOpcodeTable& t = ShippedOpcodeTable();
    int iinc = -1, nop = -1;
    for (std::size_t i = 0; i < t.size(); ++i) {
        iinc = t.OpcodeMnemonic[i] == "iinc" ? static_cast<int>(i) : iinc;
        nop = t.OpcodeMnemonic[i] == "nop" ? static_cast<int>(i) : nop;
    }
    std::string code = "8403FF00";
    std::size_t pos = 3;  // just after the opcode
    EXPECT_EQ(FormatInstruction(iinc, pos, code, cf, true, t), "iinc, 03, FF");
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(FormatInstruction(nop, pos, code, cf, true, t), "nop");
    EXPECT_EQ(pos, 7u);
}

TEST(Disassembler, TableShapes) {
    TOpcodeTable t = TableOf({
        "  10 foo, bar, baz",        // names that are no kind's: one byte each
        "  11   spaced  ",           // no comma: the spec untrimmed is the line
        "  12 head , sign2byte, 0-3b",  // head untrimmed; 0-3b a plain byte here
        "  13 twice",
        "  13 again",                // two entries with one hex: both act
    });
    TClassFile cf;
    EXPECT_EQ(DisassembleCode("100102", true, cf, t), (Lines{"foo, 01, 02"}));
    EXPECT_EQ(DisassembleCode("11", true, cf, t), (Lines{"  spaced  "}));
    // A plain operand after a commented one leaves the comment.
    EXPECT_EQ(DisassembleCode("12FFFF07", true, cf, t), (Lines{"head , FFFF, 07 ; -1"}));
    EXPECT_EQ(DisassembleCode("13", true, cf, t), (Lines{"twice", "again"}));
    // With an empty table every byte is one no instruction has.
    EXPECT_EQ(DisassembleCode("00", true, cf, TOpcodeTable()), Lines{"undefined, 00 ; no instruction has this opcode"});
    EXPECT_EQ(DisassembleCode("00", false, cf, TOpcodeTable()), Lines{"undefined, 00"});
}
