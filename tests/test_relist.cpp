// Listing round trip over real code, and the pool, disasm and relist commands.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <sstream>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// Java source whose switches are picked for the listing's hard cases: dense and negative ranges, a
// range that ends at the largest int, sparse keys including the smallest int, and switches at
// different code positions, which changes their padding. "Aa" and "BB" have the same hashCode, so
// one key of the string switch leads to two comparisons. The lambdas and string concatenation are
// there to bring in invokedynamic.
const char* kSwitches = R"(package demo;
public class Switches {
    enum Color { RED, GREEN, BLUE }
    static int dense(int x) {
        switch (x) { case 1: return 10; case 2: return 20; case 3: return 30; case 4: return 40; default: return -1; }
    }
    static int negative(int x) {
        switch (x) { case -3: return 1; case -2: return 2; case -1: return 3; case 0: return 4; default: return 0; }
    }
    static int sparse(int x) {
        switch (x) {
            case -1000000: return 1; case 7: return 2; case 100000: return 3;
            case Integer.MIN_VALUE: return 4; case Integer.MAX_VALUE: return 5; default: return 0;
        }
    }
    static int extremes(int x) {
        switch (x) { case 2147483645: return 1; case 2147483646: return 2; case 2147483647: return 3; default: return 0; }
    }
    static String strings(String s) {
        switch (s) { case "alpha": return "A"; case "beta": return "B"; case "Aa": case "BB": return "same hash"; default: return s; }
    }
    static int colors(Color c) {
        switch (c) { case RED: return 1; case BLUE: return 3; default: return 0; }
    }
    static int arrows(int x) {
        return switch (x) { case 1, 2 -> 5; case 3 -> { int y = x * 2; yield y; } default -> 0; };
    }
    static char chars(char c) {
        switch (c) { case 'a': return 'A'; case 'b': return 'B'; case 'c': return 'C'; default: return c; }
    }
    static int aligned(long l, int x) {
        int a = x; long m = l;
        switch (a) { case 5: return 1; case 6: return 2; case 7: return 3; }
        m += a;
        switch ((int) m) { case 5: return 1; case 600: return 2; }
        byte b = (byte) m;
        switch (b) { case 1: case 2: case 3: case 4: return 9; }
        return 0;
    }
    static String lambdas(java.util.List<String> xs, int n) {
        java.util.function.Function<String, String> f = s -> s + n;
        Runnable r = () -> System.out.println("run " + n);
        r.run();
        xs.forEach(System.out::println);
        return f.apply("x") + xs.size() + 'c' + 2.5 + n;
    }
}
)";

// More than 255 locals, so loads, stores and iinc need wide.
std::string ManyLocals() {
    std::ostringstream s;
    s << "package demo;\npublic class Wide {\n    static long many(int p) {\n";
    s << "        int v0 = p;\n";
    // p takes slot 0 and v0 slot 1, so v255 lies in slot 256, the first that a one-byte index
    // cannot reach.
    for (int i = 1; i < 300; ++i) {
        s << "        int v" << i << " = v" << i - 1 << " + " << i << ";\n";
    }
    // v299 needs wide for its slot, v3 for its constant 1000, which does not fit a signed byte.
    // 40000 does not fit 16 bits either, so that line cannot be an iinc at all.
    s << "        v299 += 5; v280++; v3 += 1000; v298 -= 40000;\n";
    // One variable of each remaining type past slot 255, so that wide is seen with long, double,
    // float and reference loads and stores.
    s << "        long l = v299; double d = l; float f = v298; Object o = \"x\";\n";
    s << "        for (int i = 0; i < v290; i++) { l += i; d *= 2; f += 1; }\n";
    s << "        int[] arr = new int[v1]; arr[0] = v297; o = arr;\n";
    s << "        return v299 + l + (long) d + (long) f + o.hashCode() + v0 + v100;\n    }\n}\n";
    return s.str();
}

// A loop whose body is longer than 32 KB: its jumps need goto_w.
std::string LongJumps() {
    std::ostringstream s;
    s << "package demo;\npublic class Far {\n    static int big(int[] a) {\n        int s = 0;\n";
    s << "        for (int i = 0; i < a.length; i++) {\n";
    // Each statement compiles to about 10 bytes, the constants 1000 to 4499 all needing sipush.
    // That makes some 35000 bytes, more than a 16-bit branch can span (32767) and still below the
    // limit of 65535 for a method.
    for (int i = 0; i < 3500; ++i) {
        s << "            s += a[i] ^ " << 1000 + i << ";\n";
    }
    // The break adds a jump out of the loop.
    s << "            if (s == 7) { break; }\n        }\n        return s;\n    }\n}\n";
    return s.str();
}

struct Loaded {
    std::string path;
    TClassFile cf;
};

// Parses the class files found under dir and resolves their pools, which the listing comments and
// ConstText draw on.
std::vector<Loaded> LoadAll(const std::string& dir) {
    std::vector<Loaded> out;
    for (const std::string& path : ClassFilesUnder(dir)) {
        std::string bytes = ReadFile(path);
        ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        Loaded l{path, {}};
        // An expectation and not an assertion, so one bad file is reported by path and the others
        // are still loaded.
        EXPECT_TRUE(ParseClassFile(s, nullptr, l.cf).ok()) << path;
        ResolveConstPool(l.cf);
        out.push_back(std::move(l));
    }
    return out;
}

// Gives the number the relist command should print as its tally. Abstract and native methods have
// no Code attribute and do not count.
std::size_t MethodsWithCode(const std::vector<Loaded>& classes) {
    std::size_t n = 0;
    for (const Loaded& l : classes) {
        for (const TMethodInfo& m : l.cf.methods) {
            n += FindCodeAttribute(m) >= 0 ? 1 : 0;
        }
    }
    return n;
}

// Runs the built command-line program. 2>&1 puts its error messages into the same text as its
// output. The arguments pass through a shell, which is why callers set paths in single quotes.
std::string Cli(const std::string& args, int* status = nullptr) {
    std::string out;
    int rc = RunCommand(std::string(TELMORA_BUILD_DIR) + "/telmora-cli " + args + " 2>&1", &out);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// Strips newlines at the end first, as otherwise the last line would be empty: "a\nb\n" gives "b".
// Text without a newline comes back whole.
std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') {
        t.pop_back();
    }
    std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// One method: access, name and descriptor indexes, and a Code attribute
// (name index 3) holding code, unless code is null.
Bytes Method(uint16_t access, uint16_t name, uint16_t desc, const char* code) {
    Bytes m;
    m.u2(access).u2(name).u2(desc);
    if (code == nullptr) {
        // An attribute count of 0 ends the method here, as for an abstract one.
        return m.u2(0);
    }
    Bytes c;
    c.hex(code);
    // One attribute with name index 3; 12 is the size of its fixed part, as the code comes on top.
    // The two zero counts below are the empty exception table and the nested attributes.
    m.u2(1).u2(3).u4(static_cast<uint32_t>(12 + c.size())).u2(2).u2(2);
    m.u4(static_cast<uint32_t>(c.size())).raw(c.str()).u2(0).u2(0);
    return m;
}

// The pool of the command fixtures (12 entries, count 13).
Bytes FixturePool() {
    Bytes p;
    p.u1(7).u2(2).utf8("T").utf8("Code").utf8("main").utf8("([Ljava/lang/String;)V");
    p.u1(5).u4(0).u4(1);          // #6 Long, #7 its second slot
    p.utf8("\xC0\xE1");            // #8: code page 1251 for Cyrillic A, b
    p.u1(8).u2(8);                 // #9 String
    p.utf8("abstractOne").utf8("()V");
    p.u1(3).u4(0xFFFFFFFF);        // #12 Integer
    return p;
}

// The name is that of the file alone; the class inside is T in each fixture. count has to equal
// the number of methods in the bytes, which is not checked here.
std::string WriteFixture(const std::string& dir, const std::string& name, const Bytes& methods,
                         uint16_t count) {
    std::string path = dir + "/" + name + ".class";
    WriteFile(path, ClassBytes(13, FixturePool(), count, methods));
    return path;
}

}  // namespace

// Takes each compiled method from bytecode to listing and back and expects the same hex text. It
// does so directly through the library and then once more through the relist command.
TEST(Relist, JavacCodeWithEverySwitchWideLongJumpsAndInvokedynamic) {
    std::string dir = CompileJava("relist", {{"demo/Switches.java", kSwitches},
                                             {"demo/Wide.java", ManyLocals()},
                                             {"demo/Far.java", LongJumps()}});
    // Stops here when there are no compiled classes, since the loops below would have nothing to
    // check.
    ASSERT_FALSE(dir.empty());
    TOpcodeTable table;
    LoadOpcodeTable(OpcodeTablePath(), table);
    std::vector<Loaded> classes = LoadAll(dir);

    // Collects the instruction names met, plus a few labels of its own for special forms, to prove
    // at the end that the hard cases did occur.
    std::set<std::string> seen;
    std::vector<std::string> kept;  // listed into method after method
    for (const Loaded& l : classes) {
        for (const TMethodInfo& m : l.cf.methods) {
            int at = FindCodeAttribute(m);
            if (at < 0) {
                continue;
            }
            const std::string& code = m.attributes[static_cast<std::size_t>(at)].code;
            // The listing has to assemble with comments and without, so the assembler must not let
            // the comment text affect the code.
            for (bool comments : {true, false}) {
                std::vector<std::string> listing = DisassembleCode(code, comments, l.cf, table);
                Result<std::string> again = AssembleCode(listing, table);
                // On failure value_or puts the assembler's message in place of the code, so the
                // test output shows the reason.
                EXPECT_EQ(again.value_or(again.status().text), code)
                    << l.path << " " << ConstText(l.cf, m.name_index);
                // Into strings that held a longer or shorter listing before.
                const std::size_t n = DisassembleCodeInto(code, comments, l.cf, table, kept);
                // kept may be longer than this listing, because the lines of a longer one stay
                // behind it. Only the first n belong to the current method.
                ASSERT_GE(kept.size(), n);
                EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + static_cast<long>(n)),
                          listing);
                // The span ends at n; passing the whole vector would assemble lines left over from
                // an earlier method as well.
                Result<std::string> fromKept =
                    AssembleCode(std::span<const std::string>(kept.data(), n), table);
                EXPECT_EQ(fromKept.value_or(fromKept.status().text), code);
                for (const std::string& line : listing) {
                    // The text up to the first comma is the mnemonic. Without a comma find() gives
                    // npos and substr takes the whole line.
                    seen.insert(line.substr(0, line.find(',')));
                    // 84 is the opcode of iinc, which wide modifies here.
                    if (line.rfind("wide, 84,", 0) == 0) {
                        seen.insert("wide iinc");
                    }
                    // Looks for the key -1, which the method negative supplies.
                    if (line.rfind("tableswitch", 0) == 0 && line.find(", -1: ") != std::string::npos) {
                        seen.insert("negative tableswitch");
                    }
                    // Looks for the smallest int, which the method sparse has as a case.
                    if (line.rfind("lookupswitch", 0) == 0 && line.find(" -2147483648: ") != std::string::npos) {
                        seen.insert("negative lookupswitch key");
                    }
                }
            }
        }
    }
    // Checks the sample and not the assembler: if javac chose other instructions, the round trip
    // above could pass without having tried these.
    for (const char* what : {"tableswitch", "lookupswitch", "goto_w", "wide", "wide iinc",
                             "invokedynamic", "negative tableswitch", "negative lookupswitch key",
                             "invokeinterface", "ldc2_w", "newarray"}) {
        EXPECT_TRUE(seen.count(what)) << what << " not produced by javac";
    }

    for (const char* form : {"", "--symbolic "}) {
        // Starts at -1 so that a status that was not set cannot pass for success.
        int status = -1;
        std::string out = Cli(std::string("relist ") + form + "'" + dir + "'", &status);
        EXPECT_EQ(status, 0) << form << out;
        // Comparing with a count made here shows that the command neither skipped methods nor
        // counted those without code.
        EXPECT_EQ(LastLine(out), std::to_string(MethodsWithCode(classes)) + " passed, 0 failed")
            << form << out;
    }
}

TEST(Relist, EveryMethodOfJavaBase) {
    std::vector<Loaded> classes = LoadAll(JavaBaseDir());
    std::size_t expected = MethodsWithCode(classes);
    // Guards against a folder that is missing or nearly empty, for which the comparison below
    // could agree on a tiny number.
    ASSERT_GT(expected, 50000u);
    // Just the count is needed from here on, so the parsed classes are released before the command
    // loads the same files itself.
    classes.clear();
    for (const char* form : {"", "--symbolic "}) {
        int status = -1;
        std::string out = Cli(std::string("relist --time ") + form + "'" + JavaBaseDir() + "'", &status);
        // Cuts the output shown on failure, which could run to one line per method.
        EXPECT_EQ(status, 0) << form << out.substr(0, 4000);
        EXPECT_EQ(LastLine(out), std::to_string(expected) + " passed, 0 failed")
            << form << out.substr(0, 4000);
        EXPECT_NE(out.find("time: "), std::string::npos);
        EXPECT_NE(out.find(" ms for " + std::to_string(expected) + " methods\n"), std::string::npos);
    }
}

// Two classes that must fail and one that must pass, so the command has to go on after a failure,
// report each one and still end with status 1.
TEST(Relist, ReportsMethodsThatDoNotComeBack) {
    std::string dir = TempDir("relist-fail");
    // A tableswitch whose padding is not zero comes back with zeros.
    WriteFixture(dir, "Bad", Method(0x0009, 4, 5, "AA 010000 00000014 00000000 00000000 00000014 B1"), 1);
    // 0xFE is no instruction: its line is one the assembler refuses.
    WriteFixture(dir, "Odd", Method(0x0009, 4, 5, "00 FE B1"), 1);
    // ldc_w with index 9, pop, return.
    Bytes good = Method(0x0009, 4, 5, "13 0009 57 B1");
    Bytes abstractOne = Method(0x0401, 10, 11, nullptr);
    // Methods follow each other directly in a class file, so joining the bytes gives two methods,
    // matching the count of 2 below.
    good.data.insert(good.data.end(), abstractOne.data.begin(), abstractOne.data.end());
    WriteFixture(dir, "Good", good, 2);
    int status = -1;
    std::string out = Cli("relist --time '" + dir + "'", &status);
    EXPECT_EQ(status, 1) << out;
    // The first padding byte, 01, stands right behind the opcode, at offset 1. The 21 bytes are
    // the opcode, 3 of padding, 12 for default, low and high, 4 for the one target, and the
    // return.
    EXPECT_NE(out.find("FAIL " + dir + "/Bad.class#0 main: differs at byte offset 1 (21 bytes "
                       "assembled, 21 stored)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FAIL " + dir + "/Odd.class#0 main: the listing does not assemble: "
                       "Undefined opcode in line 1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("time: "), std::string::npos) << out;
    // The abstract method is neither passed nor failed.
    EXPECT_EQ(LastLine(out), "1 passed, 2 failed") << out;
}

TEST(TextCommands, PoolAndDisasm) {
    std::string dir = TempDir("text-commands");
    Bytes methods = Method(0x0009, 4, 5, "13 0009 57 B1");
    Bytes abstractOne = Method(0x0401, 10, 11, nullptr);
    methods.data.insert(methods.data.end(), abstractOne.data.begin(), abstractOne.data.end());
    std::string path = WriteFixture(dir, "T", methods, 2);

    int status = -1;
    // The listing numbers entries from 0, one below the pool index, so [0008h] is the String at
    // index 9. The second slot of the Long has a line of its own with no type, which keeps the
    // numbers in step.
    EXPECT_EQ(Cli("pool '" + path + "'", &status),
              "[0000h] Class: T\n"
              "[0001h] Utf8: T\n"
              "[0002h] Utf8: Code\n"
              "[0003h] Utf8: main\n"
              "[0004h] Utf8: ([Ljava/lang/String;)V\n"
              "[0005h] Long: \n"
              "[0006h] : \n"
              "[0007h] Utf8: \xD0\x90\xD0\xB1\n"  // in UTF-8
              "[0008h] String: \xD0\x90\xD0\xB1\n"
              "[0009h] Utf8: abstractOne\n"
              "[000Ah] Utf8: ()V\n"
              "[000Bh] Integer: -1\n");
    EXPECT_EQ(status, 0);

    // Here the operand is the real pool index, 0009, the entry that the pool command shows as
    // [0008h]. A method without code prints its heading alone.
    EXPECT_EQ(Cli("disasm '" + path + "'", &status),
              "== 0 main ([Ljava/lang/String;)V\n"
              "ldc_w, 0009 ; <\xD0\x90\xD0\xB1>\n"
              "pop\n"
              "return\n"
              "== 1 abstractOne ()V\n");
    EXPECT_EQ(status, 0);
    // The number picks one method, counted from 0 as in the headings.
    EXPECT_EQ(Cli("disasm '" + path + "' 1", &status), "== 1 abstractOne ()V\n");
    EXPECT_EQ(status, 0);
}

// Status 2 means the command line was wrong, 1 that it was well formed but could not be carried
// out.
TEST(TextCommands, UsageAndErrors) {
    std::string dir = TempDir("text-errors");
    std::string path = WriteFixture(dir, "T", Method(0x0009, 4, 5, "B1"), 1);
    struct Case {
        std::string args;
        int status;
    };
    // "x" is no method number and so a usage error, while 1 is a number but the fixture has just
    // method 0.
    const Case cases[] = {
        {"pool", 2},
        {"pool a b", 2},
        {"pool '" + dir + "/missing.class'", 1},
        {"disasm", 2},
        {"disasm '" + path + "' x", 2},
        {"disasm '" + path + "' 1", 1},
        {"disasm '" + dir + "/missing.class'", 1},
        {"relist", 2},
        {"relist --fast '" + dir + "'", 2},
        {"relist '" + dir + "/missing'", 1},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string out = Cli(c.args, &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        // Either kind of failure must also say something, on standard output or standard error.
        EXPECT_FALSE(out.empty()) << c.args;
    }
}
