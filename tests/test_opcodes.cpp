// The opcode table file and its loader, and the operand kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ClassFile/OpcodeTable.h"
#include "hextext/hextext.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// The JVM instruction set (JVM specification, chapter 6), opcode by opcode:
// mnemonic and length in bytes, opcode included. 0 marks the instructions
// whose length varies (the two switches and wide).
struct JvmInstruction {
    // Compared with the first list item of a table line as a whole string, so case and spelling
    // both count.
    const char* mnemonic;
    // Two hex digits of operand make one byte, so the widths of a line's operand kinds must add up
    // to 2 * (length - 1).
    int length;
};
// The opcode itself is the index, so the order is the data: an entry dropped in the middle shifts
// the later mnemonics and leaves a null one at the end. 0xCA is one past the last opcode, C9. For
// example kJvm[0x10] is bipush with length 2, the opcode and one operand byte.
const JvmInstruction kJvm[0xCA] = {
    {"nop", 1}, {"aconst_null", 1}, {"iconst_m1", 1}, {"iconst_0", 1}, {"iconst_1", 1},
    {"iconst_2", 1}, {"iconst_3", 1}, {"iconst_4", 1}, {"iconst_5", 1}, {"lconst_0", 1},
    {"lconst_1", 1}, {"fconst_0", 1}, {"fconst_1", 1}, {"fconst_2", 1}, {"dconst_0", 1},
    {"dconst_1", 1}, {"bipush", 2}, {"sipush", 3}, {"ldc", 2}, {"ldc_w", 3},
    {"ldc2_w", 3}, {"iload", 2}, {"lload", 2}, {"fload", 2}, {"dload", 2},
    {"aload", 2}, {"iload_0", 1}, {"iload_1", 1}, {"iload_2", 1}, {"iload_3", 1},
    {"lload_0", 1}, {"lload_1", 1}, {"lload_2", 1}, {"lload_3", 1}, {"fload_0", 1},
    {"fload_1", 1}, {"fload_2", 1}, {"fload_3", 1}, {"dload_0", 1}, {"dload_1", 1},
    {"dload_2", 1}, {"dload_3", 1}, {"aload_0", 1}, {"aload_1", 1}, {"aload_2", 1},
    {"aload_3", 1}, {"iaload", 1}, {"laload", 1}, {"faload", 1}, {"daload", 1},
    {"aaload", 1}, {"baload", 1}, {"caload", 1}, {"saload", 1}, {"istore", 2},
    {"lstore", 2}, {"fstore", 2}, {"dstore", 2}, {"astore", 2}, {"istore_0", 1},
    {"istore_1", 1}, {"istore_2", 1}, {"istore_3", 1}, {"lstore_0", 1}, {"lstore_1", 1},
    {"lstore_2", 1}, {"lstore_3", 1}, {"fstore_0", 1}, {"fstore_1", 1}, {"fstore_2", 1},
    {"fstore_3", 1}, {"dstore_0", 1}, {"dstore_1", 1}, {"dstore_2", 1}, {"dstore_3", 1},
    {"astore_0", 1}, {"astore_1", 1}, {"astore_2", 1}, {"astore_3", 1}, {"iastore", 1},
    {"lastore", 1}, {"fastore", 1}, {"dastore", 1}, {"aastore", 1}, {"bastore", 1},
    {"castore", 1}, {"sastore", 1}, {"pop", 1}, {"pop2", 1}, {"dup", 1},
    {"dup_x1", 1}, {"dup_x2", 1}, {"dup2", 1}, {"dup2_x1", 1}, {"dup2_x2", 1},
    {"swap", 1}, {"iadd", 1}, {"ladd", 1}, {"fadd", 1}, {"dadd", 1},
    {"isub", 1}, {"lsub", 1}, {"fsub", 1}, {"dsub", 1}, {"imul", 1},
    {"lmul", 1}, {"fmul", 1}, {"dmul", 1}, {"idiv", 1}, {"ldiv", 1},
    {"fdiv", 1}, {"ddiv", 1}, {"irem", 1}, {"lrem", 1}, {"frem", 1},
    {"drem", 1}, {"ineg", 1}, {"lneg", 1}, {"fneg", 1}, {"dneg", 1},
    {"ishl", 1}, {"lshl", 1}, {"ishr", 1}, {"lshr", 1}, {"iushr", 1},
    {"lushr", 1}, {"iand", 1}, {"land", 1}, {"ior", 1}, {"lor", 1},
    {"ixor", 1}, {"lxor", 1}, {"iinc", 3}, {"i2l", 1}, {"i2f", 1},
    {"i2d", 1}, {"l2i", 1}, {"l2f", 1}, {"l2d", 1}, {"f2i", 1},
    {"f2l", 1}, {"f2d", 1}, {"d2i", 1}, {"d2l", 1}, {"d2f", 1},
    {"i2b", 1}, {"i2c", 1}, {"i2s", 1}, {"lcmp", 1}, {"fcmpl", 1},
    {"fcmpg", 1}, {"dcmpl", 1}, {"dcmpg", 1}, {"ifeq", 3}, {"ifne", 3},
    {"iflt", 3}, {"ifge", 3}, {"ifgt", 3}, {"ifle", 3}, {"if_icmpeq", 3},
    {"if_icmpne", 3}, {"if_icmplt", 3}, {"if_icmpge", 3}, {"if_icmpgt", 3}, {"if_icmple", 3},
    {"if_acmpeq", 3}, {"if_acmpne", 3}, {"goto", 3}, {"jsr", 3}, {"ret", 2},
    {"tableswitch", 0}, {"lookupswitch", 0}, {"ireturn", 1}, {"lreturn", 1}, {"freturn", 1},
    {"dreturn", 1}, {"areturn", 1}, {"return", 1}, {"getstatic", 3}, {"putstatic", 3},
    {"getfield", 3}, {"putfield", 3}, {"invokevirtual", 3}, {"invokespecial", 3},
    {"invokestatic", 3}, {"invokeinterface", 5}, {"invokedynamic", 5}, {"new", 3},
    {"newarray", 2}, {"anewarray", 3}, {"arraylength", 1}, {"athrow", 1}, {"checkcast", 3},
    {"instanceof", 3}, {"monitorenter", 1}, {"monitorexit", 1}, {"wide", 0},
    {"multianewarray", 4}, {"ifnull", 3}, {"ifnonnull", 3}, {"goto_w", 5}, {"jsr_w", 5},
};

// Instructions whose operands hold a 2-byte branch offset, a 4-byte one, or a
// 2-byte constant-pool index (JVM specification, chapter 6).
const std::set<std::string> kBranch2 = {
    "ifeq", "ifne", "iflt", "ifge", "ifgt", "ifle", "if_icmpeq", "if_icmpne", "if_icmplt",
    "if_icmpge", "if_icmpgt", "if_icmple", "if_acmpeq", "if_acmpne", "goto", "jsr", "ifnull",
    "ifnonnull"};
// Both have length 5 in kJvm, which agrees with a single sign4byte operand: 8 digits, 1 + 8 / 2 =
// 5.
const std::set<std::string> kBranch4 = {"goto_w", "jsr_w"};
// ldc is not here because its index is one byte long. Some of these carry more operands after the
// index, so the test looks at the first kind alone.
const std::set<std::string> kPoolIndex = {
    "ldc_w", "ldc2_w", "getstatic", "putstatic", "getfield", "putfield", "invokevirtual",
    "invokespecial", "invokestatic", "invokeinterface", "invokedynamic", "new", "anewarray",
    "checkcast", "instanceof", "multianewarray"};

// Binary mode keeps the CR of a CR LF visible on any platform, so it is removed by hand below. A
// final newline adds no empty line. A file that cannot be opened gives an empty list, which the
// caller's line count then reports.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        // The test for an empty line comes first because back() on an empty string is undefined.
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        lines.push_back(l);
    }
    return lines;
}

// Names of the operands that follow the mnemonic: "invokeinterface, indexpool, count, constbyte"
// gives indexpool, count and constbyte. A spec without a comma has no operands and gives an empty
// list.
std::vector<std::string> Kinds(const std::string& spec) {
    std::vector<std::string> kinds;
    std::string rest = spec;
    std::size_t comma = rest.find(',');
    if (comma == std::string::npos) {
        return kinds;
    }
    // Cuts off the mnemonic and its comma but leaves the blank behind it. The tests compare with
    // bare names such as "indexpool", so TakeListItem has to drop that blank.
    rest.erase(0, comma + 1);
    // The loop ends because TakeListItem removes from rest the item it returns.
    while (!rest.empty()) {
        kinds.push_back(TakeListItem(rest));
    }
    return kinds;
}

// The name becomes part of the folder name, so tables written under different names do not
// overwrite each other.
std::string WriteTable(const std::string& name, const std::string& text) {
    std::string path = TempDir("opcodes-" + name) + "/opcode2.TXT";
    WriteFile(path, text);
    return path;
}

}  // namespace

// Reads the file directly, without the loader, so that a mistake in the data is not mixed up with
// one in the parsing. The columns are fixed: the opcode's two hex digits at offsets 2 and 3, a
// blank at 4, the spec from 5 on.
TEST(OpcodeFile, EveryLineMatchesTheJvmInstructionSet) {
    std::vector<std::string> lines = FileLines(TELMORA_SOURCE_DIR "/data/opcode2.TXT");
    // Opcodes 00 to C9 make 202. This is an assertion that stops the test because the checks after
    // the loop index up to lines[201].
    ASSERT_EQ(lines.size(), 202u);
    std::set<int> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + l);
        // Five leading columns and at least one character of spec; l[4] and substr(5) below rely
        // on it.
        ASSERT_GE(l.size(), 6u);
        EXPECT_EQ(l[4], ' ');
        // Base 16: "  AB lookupswitch" gives 171. Digits that are not hex make stoul throw, which
        // fails the test.
        int opcode = static_cast<int>(std::stoul(l.substr(2, 2), nullptr, 16));
        // Must stop the test, since opcode indexes kJvm from here on.
        ASSERT_LT(opcode, 0xCA);
        // insert() returns false in second for an opcode already seen. With 202 lines and each
        // opcode below 0xCA, no repeats also means no gaps.
        EXPECT_TRUE(seen.insert(opcode).second) << "opcode twice";
        std::string spec = l.substr(5);
        std::string mnemonic = FirstListItem(spec);
        EXPECT_EQ(mnemonic, kJvm[opcode].mnemonic);

        std::vector<std::string> kinds = Kinds(spec);
        // Counts hex digits, not bytes. For invokeinterface the kinds give 4 + 2 + 2 = 8, and 1 +
        // 8 / 2 = 5 is its length.
        int digits = 0;
        for (const std::string& k : kinds) {
            // The kind has to be checked, not the width: FindOperandKind returns a width of 2 for
            // an unknown name too and marks it only by kind 0.
            int kind = 0;
            int w = FindOperandKind(k, kind);
            EXPECT_NE(kind, 0) << "no operand kind named " << k;
            digits += w;
        }
        // The entries with length 0 have no single length to compare with and are passed over.
        if (kJvm[opcode].length > 0) {
            EXPECT_EQ(1 + digits / 2, kJvm[opcode].length);
        }
        // Skipped by the check above, so its short form is checked here: opcode is 2 digits and
        // 2byte is 4, which gives 1 + 6 / 2 = 4.
        if (mnemonic == "wide") {
            EXPECT_EQ(1 + digits / 2, 4);  // the iinc form carries 2 bytes more
        }
        // The whole list is compared, so an extra operand after the offset fails as well.
        if (kBranch2.count(mnemonic)) {
            EXPECT_EQ(kinds, std::vector<std::string>{"sign2byte"});
        }
        if (kBranch4.count(mnemonic)) {
            EXPECT_EQ(kinds, std::vector<std::string>{"sign4byte"});
        }
        if (kPoolIndex.count(mnemonic)) {
            // Protects kinds[0] on the next line.
            ASSERT_FALSE(kinds.empty());
            EXPECT_EQ(kinds[0], "indexpool");
        }
    }
    EXPECT_EQ(seen.size(), 202u);  // 00..C9, each once

    // The 201 without invokedynamic, sorted by mnemonic; invokedynamic last.
    for (std::size_t i = 1; i < 201; ++i) {
        EXPECT_LT(FirstListItem(lines[i - 1].substr(5)), FirstListItem(lines[i].substr(5)));
    }
    // The loader test finds the two switches at the constants kLookupSwitchIndex and
    // kTableSwitchIndex, so inserting a line above them affects more than the sort order.
    EXPECT_EQ(lines[169], "  AB lookupswitch, 0-3b, defaultbyte, nCount, nN");
    EXPECT_EQ(lines[199], "  AA tableswitch, 0-3b, defaultbyte, nIn, nTo, nbutes...");
    EXPECT_EQ(lines[201], "  BA invokedynamic, indexpool, 2byte");
    // wide: the modified opcode and a 2-byte index (the iinc form adds a constant).
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  C4 wide, opcode, 2byte"), lines.end());
    // A 2-byte pool index is the commented last operand wherever the layout allows.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  B9 invokeinterface, indexpool, count, constbyte"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  B6 invokevirtual, indexpool"), lines.end());
}

// Ties the loader to the constants that name fixed rows. If the rows of the file move, the
// constants have to move with them.
TEST(OpcodeTable, LoadsTheShippedFile) {
    TOpcodeTable t;
    LoadOpcodeTable(OpcodeTablePath(), t);
    ASSERT_EQ(t.size(), 202u);
    EXPECT_EQ(t.OpcodeMnemonic[kLookupSwitchIndex], "lookupswitch");
    EXPECT_EQ(t.OpcodeHex[kLookupSwitchIndex], "AB");
    EXPECT_EQ(t.OpcodeMnemonic[kTableSwitchIndex], "tableswitch");
    EXPECT_EQ(t.OpcodeHex[kTableSwitchIndex], "AA");
    // The spec column keeps the operand list in one piece, unsplit, with its commas and blanks.
    EXPECT_EQ(t.OpcodeSpec[kTableSwitchIndex], "tableswitch, 0-3b, defaultbyte, nIn, nTo, nbutes...");
    EXPECT_EQ(t.OpcodeMnemonic[201], "invokedynamic");
    EXPECT_EQ(t.OpcodeHex[201], "BA");
}

// Columns are taken by position and not by content. The lines here are odd on purpose: junk in the
// ignored columns, extra blanks, a line that ends inside the opcode, and an empty one.
TEST(OpcodeTable, ColumnsOfALine) {
    TOpcodeTable t;
    LoadOpcodeTable(WriteTable("columns", "xyb7?invokespecial, indexpool\r\n"
                                          "  19 aload, index\n"
                                          "  00   nop  \n"
                                          "  0\n"
                                          "\n"),
                    t);
    // Five lines still give 201 rows; the loader fills up with empty ones.
    ASSERT_EQ(t.size(), 201u);
    // The digits "b7" come back in upper case, while "xy" before them and "?" after them are
    // ignored.
    EXPECT_EQ(t.OpcodeHex[0], "B7");
    EXPECT_EQ(t.OpcodeSpec[0], "invokespecial, indexpool");  // CR of CR LF not kept
    EXPECT_EQ(t.OpcodeMnemonic[0], "invokespecial");
    EXPECT_EQ(t.OpcodeMnemonic[1], "aload");
    // The spec keeps its outer blanks; the mnemonic taken from it is trimmed.
    EXPECT_EQ(t.OpcodeSpec[2], "  nop  ");
    EXPECT_EQ(t.OpcodeMnemonic[2], "nop");
    EXPECT_EQ(t.OpcodeHex[3], "0");  // as many of characters 3 and 4 as there are
    // The line is three characters long and ends before the spec column starts.
    EXPECT_EQ(t.OpcodeSpec[3], "");
    EXPECT_EQ(t.OpcodeHex[4], "");
}

// Pins the smallest and the largest size of a loaded table: 150 lines are padded to 201 rows, 300
// are cut to 256, and counts between those limits stay as they are.
TEST(OpcodeTable, LineCounts) {
    struct Case {
        int lines;
        std::size_t entries;
    };
    for (Case c : {Case{150, 201}, Case{201, 201}, Case{250, 250}, Case{300, 256}}) {
        std::ostringstream text;
        for (int i = 0; i < c.lines; ++i) {
            // The hex digits wrap at 256 so that they stay two wide, but the number in the name
            // goes on counting, so a mnemonic tells which line its row came from.
            text << "  " << IntToHexText(i % 256, 2) << " op" << i << "\n";
        }
        TOpcodeTable t;
        LoadOpcodeTable(WriteTable("count" + std::to_string(c.lines), text.str()), t);
        SCOPED_TRACE(c.lines);
        ASSERT_EQ(t.size(), c.entries);
        EXPECT_EQ(t.OpcodeSpec.size(), c.entries);
        EXPECT_EQ(t.OpcodeMnemonic.size(), c.entries);
        // Rows that come from lines of the file: 150 of 201 in the first case, 256 of 256 in the
        // last, where the last row must therefore be "op255".
        std::size_t filled = std::min<std::size_t>(static_cast<std::size_t>(c.lines), c.entries);
        EXPECT_EQ(t.OpcodeMnemonic[filled - 1], "op" + std::to_string(filled - 1));
        // Has something to check just for 150 lines, where rows 150 to 200 are padding.
        for (std::size_t i = filled; i < c.entries; ++i) {
            EXPECT_TRUE(t.OpcodeHex[i].empty() && t.OpcodeSpec[i].empty() &&
                        t.OpcodeMnemonic[i].empty());
        }
    }
}

// The table starts with one row of its own, so clearing or padding it before the file is opened
// would show in the size.
TEST(OpcodeTable, MissingFileFailsAndLeavesTheTableAlone) {
    TOpcodeTable t;
    t.OpcodeHex = {"00"};
    t.OpcodeSpec = {"nop"};
    t.OpcodeMnemonic = {"nop"};
    std::string path = TempDir("opcodes-missing") + "/opcode2.TXT";
    Status status = LoadOpcodeTable(path, t);
    EXPECT_EQ(status.code, Status::NotFound);
    EXPECT_EQ(status.path, path);
    EXPECT_NE(status.text.find(path), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("No such file"), std::string::npos) << status.text;
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.OpcodeSpec[0], "nop");
}

// Names match without regard to case but otherwise exactly: a missing "...", an added digit or a
// leading blank makes a name unknown. Unknown names give kind 0 and width 2.
TEST(OperandKinds, FindByName) {
    struct Case {
        const char* name;
        int kind;
        int width;
    };
    const Case cases[] = {
        {"sign2byte", 1, 4}, {"SIGN2BYTE", 1, 4}, {"indexpool", 2, 4}, {"INDEXPOOL", 2, 4},
        {"opcode", 3, 2},    {"2byte", 4, 4},     {"const", 5, 2},     {"indexbyte", 6, 2},
        {"constbyte", 7, 2}, {"count", 8, 2},     {"dimensions", 9, 2}, {"sign4byte", 10, 8},
        {"defaultbyte", 11, 8}, {"nIn", 12, 8},   {"NIN", 12, 8},      {"nTo", 13, 8},
        {"nbutes...", 14, 8}, {"0-3b", 15, 2},    {"nCount", 16, 8},   {"nN", 17, 8},
        {"index", 18, 2},    {"indexpool1", 0, 2}, {"nbutes", 0, 2},   {"", 0, 2},
        {" index", 0, 2},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a 0 afterwards proves FindOperandKind wrote it.
        int kind = -1;
        EXPECT_EQ(FindOperandKind(c.name, kind), c.width) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    // The table itself: 18 kinds, numbered by position.
    ASSERT_EQ(OperandKinds.size(), 18u);
    // Kinds count from 1 because 0 means unknown, so a kind's row is one less than its number.
    EXPECT_EQ(OperandKinds[kPad03 - 1].name, "0-3b");
    // The row says 0 while FindOperandKind returns 2 for the same name, as the case above shows.
    // Code that needs a width must know which of the two it is reading.
    EXPECT_EQ(OperandKinds[kPad03 - 1].width, 0);
    EXPECT_EQ(OperandKinds[kIndex - 1].name, "index");
}
