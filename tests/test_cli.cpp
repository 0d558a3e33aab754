// telmora-cli's class view, method list and edit commands, run as a process
// over classes compiled by javac; edited classes are run in the JVM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

// The tests address methods by position, and javac puts the constructor first: 0 <init>, 1 answer,
// 2 unused, 3 main. Reordering the source would change the meaning of those indexes. The value 7
// is too large for the iconst instructions, so answer compiles to bipush 07, ireturn, whose
// operand byte is easy to edit, and main prints it so that an edit shows in the output.
const char* const kHello =
    "public class Hello {\n"
    "    static int answer() { return 7; }\n"
    "    static void unused() { }\n"
    "    public static void main(String[] args) { System.out.println(answer()); }\n"
    "}\n";
// An abstract method has no Code attribute. After the constructor at 0, area is method 1.
const char* const kShape = "abstract class Shape { abstract double area(); }\n";
// Enough strings before it that the one with a line feed is reached by
// ldc_w, whose pool operand carries the constant's text as a comment.
std::string TextSource() {
    std::string s = "class Text {\n    static String[] many() { return new String[] {";
    // 300 distinct strings push later constants past pool index 255, the last one that plain ldc
    // can reach with its one-byte operand. Java allows the comma that the loop leaves after the
    // last element.
    for (int i = 0; i < 300; ++i) {
        s += "\"s" + std::to_string(i) + "\", ";
    }
    // The doubled backslash puts the two characters \n into the Java source, and javac turns them
    // into a real line feed inside the constant. A bare line feed here would break the Java
    // literal instead.
    return s + "}; }\n    static String lines() { return \"one\\ntwo\"; }\n}\n";
}

using Result = CliResult;

std::string Quote(const std::string& s) {
    return ShellQuote(s);
}

// Commands run with dir as their folder, so the tests pass bare file names and expect bare names
// back in messages and output.
Result Cli(const std::string& dir, const std::vector<std::string>& args) {
    return RunCli(dir, args);
}

// Runs class main in a fresh folder holding only the given class file.
Result RunInJvm(const std::string& classFile, const std::string& name, const std::string& dir,
                const std::string& options = "") {
    // The launcher finds a class by its file name, so an edited Hello_res.class has to be copied
    // to Hello.class before it can run. Callers give each run its own folder, which keeps the
    // original class from being picked up in place of the edited one.
    fs::create_directories(dir);
    fs::copy_file(classFile, dir + "/" + name + ".class", fs::copy_options::overwrite_existing);
    Result r;
    // Standard error is folded into standard output, so stack traces and launcher errors are
    // looked for in out, and err stays empty.
    r.status = RunCommand(Quote(JavaProgram()) + " -Xshare:auto " + options + " -cp " + Quote(dir) +
                              " " + name + " 2>&1",
                          &r.out);
    return r;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name becomes part of the compile folder's name, so tests do not write their
        // outputs into one another's folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string classes = CompileJava("cli-" + name, {{"Hello.java", kHello}, {"Shape.java", kShape}, {"Text.java", TextSource()}},
                                          "--release 8");
        // A fatal failure in SetUp makes googletest skip the test body, so the paths below are not
        // used when compiling has failed.
        ASSERT_FALSE(classes.empty());
        dir = classes;
        hello = dir + "/Hello.class";
        shape = dir + "/Shape.class";
    }
    // dir holds the compiled classes and is also the folder the commands run in; hello and shape
    // are full paths into it, for the helpers that do not run there.
    std::string dir, hello, shape;
};

TEST_F(CliTest, InfoPrintsTheTenRowsOfTheClassView) {
    std::string bytes = ReadFile(hello);
    ASSERT_GT(bytes.size(), 10u);
    // The pool count is the big-endian 16-bit number at offset 8, after the 4-byte magic and the
    // two version fields. The casts matter where char is signed: a byte of 0x80 or more would
    // otherwise widen to a negative number and spoil the sum.
    unsigned poolCount = (static_cast<unsigned char>(bytes[8]) << 8) | static_cast<unsigned char>(bytes[9]);
    Result r = Cli(dir, {"info", "Hello.class"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The pool count is read from the file because it depends on what javac puts there; the other
    // rows follow from the source and the options. 0034h is 52, the class version of Java 8, and
    // 0021h is ACC_PUBLIC with ACC_SUPER. The implicit constructor makes the methods four.
    EXPECT_EQ(r.out,
              "Minor version: 0000h\n"
              "Major version: 0034h\n"
              "Кол-во элементов константного пула: " + std::to_string(poolCount) + "\n"
              "Access flags: 0021h\n"
              "This class: Hello\n"
              "Super class: java/lang/Object\n"
              "Interfaces count: 0\n"
              "Fields count: 0\n"
              "Methods count: 4\n"
              "Attributes count: 1\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, MethodsListsIndexNameDescriptorAndFlagsLabel) {
    Result r = Cli(dir, {"methods", "Hello.class"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The index in front is what the other commands take as INDEX. The flags are the raw
    // access_flags: 0x0008 is static, and main's 0x0009 adds public.
    EXPECT_EQ(r.out,
              "0 <init> ()V 0x0001h\n"
              "1 answer ()I 0x0008h\n"
              "2 unused ()V 0x0008h\n"
              "3 main ([Ljava/lang/String;)V 0x0009h\n");
}

TEST_F(CliTest, UsageErrorsExitTwoAndFileErrorsExitOne) {
    // Forty bytes hold the header and the beginning of the constant pool, so reading runs out of
    // data in the middle of the pool.
    WriteFile(dir + "/Short.class", ReadFile(hello).substr(0, 40));
    // Code that fits answer ()I: only the arguments and the files are wrong.
    WriteFile(dir + "/listing.txt", "iconst_0\nireturn\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error
    };
    // Status 2 means that the command line is malformed, whatever the files hold; status 1 means
    // that it was understood but a file, method index or path did not serve. "-1" is no index at
    // all and gives 2, while 4 is a number but one past the last method and gives 1. "0x12345"
    // gives 2 because it does not fit the 16 bits of access flags.
    const std::vector<Case> cases = {
        {{}, 2, "Usage: telmora-cli COMMAND"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"info"}, 2, "Usage: telmora-cli info FILE"},
        {{"info", "Hello.class", "Shape.class"}, 2, "Usage: telmora-cli info FILE"},
        {{"methods", "--bogus"}, 2, "Usage: telmora-cli methods FILE"},
        {{"apply", "Hello.class", "1"}, 2, "Usage: telmora-cli apply"},
        {{"apply", "Hello.class", "x1", "listing.txt"}, 2, "Usage: telmora-cli apply"},
        {{"apply", "Hello.class", "1", "listing.txt", "--flags", "0x1G"}, 2, "Usage: telmora-cli apply"},
        {{"apply", "Hello.class", "1", "listing.txt", "--flags", "0x12345"}, 2, "Usage: telmora-cli apply"},
        {{"apply", "Hello.class", "1", "listing.txt", "-o"}, 2, "Usage: telmora-cli apply"},
        {{"apply", "Hello.class", "1", "listing.txt", "--classpath"}, 2, "Usage: telmora-cli apply"},
        {{"remove", "Hello.class", "-1"}, 2, "Usage: telmora-cli remove"},
        {{"flags", "Hello.class", "1"}, 2, "Usage: telmora-cli flags"},
        {{"flags", "Hello.class", "1", "PUBLIC"}, 2, "Usage: telmora-cli flags"},
        {{"info", "Missing.class"}, 1, "Missing.class: Файл не найден!"},
        {{"info", "."}, 1, ".: it is a folder, not a file"},
        {{"methods", "Short.class"}, 1, "Short.class: "},
        {{"remove", "Hello.class", "4"}, 1, "Hello.class: there is no method 4 (the class has 4)"},
        {{"flags", "Hello.class", "99", "0001"}, 1, "there is no method 99"},
        {{"apply", "Hello.class", "1", "Missing.txt"}, 1, "Missing.txt: cannot read the listing"},
        {{"apply", "Hello.class", "1", "listing.txt", "--classpath", ".:no/such.jar"}, 1,
         "no/such.jar: the class path entry no/such.jar does not exist"},
        {{"apply", "Hello.class", "1", "listing.txt", "-o", "no/such/folder/Out.class"}, 1,
         "Файл не сохранён!"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        Result r = Cli(dir, c.args);
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        // The expected text is a part of standard error, so a usage message may go on after it
        // without breaking the row.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\nstderr: " << r.err;
    }
    // No failed command leaves an output behind.
    EXPECT_FALSE(fs::exists(dir + "/Hello_res.class"));
    // The four are Hello, Shape, Text and the Short.class written above. The count also catches an
    // output left under a name other than the default one.
    EXPECT_EQ(ClassFilesUnder(dir).size(), 4u);
}

TEST_F(CliTest, ShortClassNamesWhatWasBeingReadAndWhere) {
    WriteFile(dir + "/Short.class", ReadFile(hello).substr(0, 40));
    Result r = Cli(dir, {"info", "Short.class"});
    EXPECT_EQ(r.status, 1);
    // The class is read before any row is printed, so a failure does not leave half a view on
    // standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("offset"), std::string::npos) << r.err;
}

TEST_F(CliTest, ListingEditedFromDisasmRunsInTheJvmWithTheChange) {
    Result before = RunInJvm(hello, "Hello", dir + "/run-before");
    ASSERT_EQ(before.status, 0) << before.out;
    EXPECT_EQ(before.out, "7\n");

    Result listing = Cli(dir, {"disasm", "Hello.class", "1"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // The listing is compared whole since the edit below depends on its exact text. The heading
    // line stays in the edited file, and apply accepts it because it names the same method.
    EXPECT_EQ(listing.out, "== 1 answer ()I\nbipush, 07\nireturn\n");
    std::string edited = listing.out;
    // The 10 is the length of "bipush, 07". The new operand 2A is 42 and also one byte, so the
    // code keeps its length and nothing in it moves.
    edited.replace(edited.find("bipush, 07"), 10, "bipush, 2A");
    WriteFile(dir + "/answer.asm", edited);

    Result applied = Cli(dir, {"apply", "Hello.class", "1", "answer.asm"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // Without -o the result goes to a file with _res added to the input's name, and apply prints
    // that name on standard output.
    EXPECT_EQ(applied.out, "Hello_res.class\n");
    Result after = RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run-after");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out, "42\n");
    // The loaded file is never written.
    EXPECT_EQ(RunInJvm(hello, "Hello", dir + "/run-again").out, "7\n");
}

TEST_F(CliTest, ListingThatGrowsTheCodeRunsInTheJvm) {
    // sipush is one byte longer than bipush: the code and attribute lengths
    // are recomputed on save.
    WriteFile(dir + "/answer.asm", "; answer() in UTF-8, с комментарием\r\nsipush, 0400\r\nireturn\r\n");
    Result applied = Cli(dir, {"apply", "Hello.class", "1", "answer.asm", "-o", "Big.class"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "Big.class\n");
    Result after = RunInJvm(dir + "/Big.class", "Hello", dir + "/run");
    EXPECT_EQ(after.out, "1024\n");
}

TEST_F(CliTest, SymbolicListingPrintsANewStringThroughANewMethod) {
    // Without debug information: no local variable table to outlive the old code.
    const std::string plain = CompileJava("cli-hello-plain", {{"Hello.java", kHello}}, "--release 8 -g:none");
    ASSERT_FALSE(plain.empty());
    fs::copy_file(plain + "/Hello.class", dir + "/Hello.class", fs::copy_options::overwrite_existing);
    // Neither the string nor println(String) is in the class's pool.
    const Result pool = Cli(dir, {"pool", "Hello.class"});
    ASSERT_EQ(pool.status, 0) << pool.err;
    EXPECT_EQ(pool.out.find("a new string"), std::string::npos);
    EXPECT_EQ(pool.out.find("println (Ljava/lang/String;)V"), std::string::npos);

    // Operands are written as names and a quoted string in place of pool indexes, so apply has to
    // find or create the entries. The heading must match method 3, the INDEX given below.
    WriteFile(dir + "/main.asm",
              "== 3 main ([Ljava/lang/String;)V\n"
              "getstatic, <java/lang/System/out Ljava/io/PrintStream;>\n"
              "ldc, \"a new string\"\n"
              "invokevirtual, <java/io/PrintStream/println (Ljava/lang/String;)V>\n"
              "return\n");
    const Result applied = Cli(dir, {"apply", "Hello.class", "3", "main.asm"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // -Xverify:all makes the JVM check the class in full, so stack use or pool entries that do not
    // fit the new code end the run with an error.
    const Result run = RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run", "-Xverify:all");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "a new string\n");

    const Result after = Cli(dir, {"pool", "Hello_res.class"});
    EXPECT_NE(after.out.find("] String: a new string\n"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("] MethodRef: java/io/PrintStream/println (Ljava/lang/String;)V\n"),
              std::string::npos)
        << after.out;
    const Result listed = Cli(dir, {"disasm", "--symbolic", "Hello_res.class", "3"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string shown;
    // The symbolic listing appends the pool index after " ; #". The loop cuts that off, since new
    // entries get numbers that the hand-written listing cannot know; find gives npos on a line
    // without it, and substr then keeps the line whole. What remains must equal main.asm, heading
    // included.
    for (std::size_t at = 0; at < listed.out.size();) {
        std::size_t nl = listed.out.find('\n', at);
        const std::string line = listed.out.substr(at, nl - at);
        shown += line.substr(0, line.find(" ; #")) + "\n";
        at = nl + 1;
    }
    EXPECT_EQ(shown, ReadFile(dir + "/main.asm"));
}

TEST_F(CliTest, LineInsertedBeforeBranchTargetsRunsWithOperandsUntouched) {
    // A class file of version 49 is checked by the verifier that infers its
    // types, so it runs without a StackMapTable that follows the edit.
    const std::string loopDir = CompileJava(
        "cli-loop",
        {{"Loop.java",
          "public class Loop {\n"
          "    public static void main(String[] args) {\n"
          "        int s = 0;\n"
          "        for (int i = 0; i < 10; i++) { if (i % 3 == 0) continue; s += i; }\n"
          "        System.out.println(s);\n"
          "    }\n"
          "}\n"}},
        "--release 8 -g:none");
    ASSERT_FALSE(loopDir.empty());
    std::string bytes = ReadFile(loopDir + "/Loop.class");
    ASSERT_GT(bytes.size(), 8u);
    // Bytes 6 and 7 hold the major version, high byte first, so 0 and 49 replace the 52 written by
    // --release 8. The size check above covers index 7.
    bytes[6] = 0;
    bytes[7] = 49;
    WriteFile(dir + "/Loop.class", bytes);
    const Result before = RunInJvm(dir + "/Loop.class", "Loop", dir + "/run-before", "-Xverify:all");
    ASSERT_EQ(before.status, 0) << before.out;
    // The loop skips multiples of 3, so the sum is 1 + 2 + 4 + 5 + 7 + 8 = 27. A branch that went
    // astray would change the sum or fail to verify.
    EXPECT_EQ(before.out, "27\n");

    const Result listing = Cli(dir, {"disasm", "--symbolic", "Loop.class", "1"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // A nop before every label's line: each branch now has further to go.
    std::string edited;
    int labels = 0;
    for (std::size_t at = 0; at < listing.out.size();) {
        std::size_t nl = listing.out.find('\n', at);
        const std::string line = listing.out.substr(at, nl - at);
        // Label lines are those of the form "L...:". The nop goes in front of the label line, so
        // the label still marks its old instruction: a jump passes over the nop, while code
        // falling through from above runs it.
        if (line.size() > 1 && line[0] == 'L' && line.back() == ':') {
            edited += "nop\n";
            ++labels;
        }
        edited += line + "\n";
        at = nl + 1;
    }
    // Asserting a minimum keeps the test from passing with nothing inserted, should the listing
    // stop using labels of this form.
    ASSERT_GE(labels, 3) << listing.out;
    WriteFile(dir + "/loop.asm", edited);
    const Result applied = Cli(dir, {"apply", "Loop.class", "1", "loop.asm"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    const Result after = RunInJvm(dir + "/Loop_res.class", "Loop", dir + "/run-after", "-Xverify:all");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out, "27\n");
    // The listing of the result is the edited listing: every label still
    // names the instruction it named.
    EXPECT_EQ(Cli(dir, {"disasm", "--symbolic", "Loop_res.class", "1"}).out, edited);
}

TEST_F(CliTest, FirstBranchOfAClassAddsTheStackMapTableAndItsName) {
    // Hello has no branch anywhere, so its pool has no "StackMapTable" yet.
    WriteFile(dir + "/answer.asm", "iconst_1\nifeq, 0006\nbipush, 09\nireturn\nbipush, 08\nireturn\n");
    Result applied = Cli(dir, {"apply", "Hello.class", "1", "answer.asm"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(applied.err.find("StackMapTable added (1 frame)"), std::string::npos) << applied.err;
    Result after = RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out, "9\n");
}

TEST_F(CliTest, ListingWithSyntaxErrorWritesNothing) {
    WriteFile(dir + "/good.asm", "bipush, 05\nireturn\n");
    // A good edit first puts an output in place, so that the failed one below can be shown to
    // leave it alone.
    ASSERT_EQ(Cli(dir, {"apply", "Hello.class", "1", "good.asm"}).status, 0);
    const std::string earlier = ReadFile(dir + "/Hello_res.class");
    ASSERT_FALSE(earlier.empty());

    // Line 3 counts the heading line that disasm writes.
    WriteFile(dir + "/bad.asm", "== 1 answer ()I\nbipush, 2A\nbipush2, 2A\nireturn\n");
    Result r = Cli(dir, {"apply", "Hello.class", "1", "bad.asm", "--flags", "0x0009"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Unknown instruction in line 2"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir + "/Hello_res.class"), earlier);
    EXPECT_EQ(RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run").out, "5\n");
    // An output that is first written under a temporary name must not leave that file behind after
    // a refusal.
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST_F(CliTest, FlagsTakesEveryFormOfTheValue) {
    struct Case {
        std::string value;
        std::string shown;
    };
    // The value is hexadecimal in either case, with or without 0x or 0X, a trailing h or leading
    // zeros, so "A" means 10. The methods command shows it padded to four digits. The h form
    // matters because it is how that command prints flags, which lets a value be pasted back.
    const std::vector<Case> cases = {
        {"0x000A", "0x000Ah"}, {"000a", "0x000Ah"}, {"0x0009h", "0x0009h"},
        {"A", "0x000Ah"},      {"0X1008", "0x1008h"},
    };
    for (const Case& c : cases) {
        // Each round starts again from Hello.class and replaces Hello_res.class, so one row's
        // flags do not carry over to the next.
        Result set = Cli(dir, {"flags", "Hello.class", "1", c.value});
        ASSERT_EQ(set.status, 0) << c.value << ": " << set.err;
        Result listed = Cli(dir, {"methods", "Hello_res.class"});
        EXPECT_NE(listed.out.find("1 answer ()I " + c.shown + "\n"), std::string::npos)
            << c.value << ":\n" << listed.out;
        // The other methods keep theirs.
        EXPECT_NE(listed.out.find("3 main ([Ljava/lang/String;)V 0x0009h\n"), std::string::npos);
    }
}

TEST_F(CliTest, FlagsTakeEffectInTheJvm) {
    // main without ACC_PUBLIC is no entry point for the launcher.
    ASSERT_EQ(Cli(dir, {"flags", "Hello.class", "3", "0x0008"}).status, 0);
    Result r = RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Main method not found"), std::string::npos) << r.out;
}

TEST_F(CliTest, ApplyWithFlagsStoresCodeAndFlags) {
    WriteFile(dir + "/answer.asm", "bipush, 03\nireturn\n");
    // 0x000A is private and static. main sits in the same class, so it may still call answer, and
    // the run below can show the new code as well as the flags.
    Result r = Cli(dir, {"apply", "Hello.class", "1", "answer.asm", "--flags", "0x000A", "-o",
                         "Out.class"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Cli(dir, {"methods", "Out.class"}).out.find("1 answer ()I 0x000Ah\n"),
              std::string::npos);
    EXPECT_EQ(RunInJvm(dir + "/Out.class", "Hello", dir + "/run").out, "3\n");
}

TEST_F(CliTest, RemoveDropsTheMethodAndTheClassStillRuns) {
    Result r = Cli(dir, {"remove", "Hello.class", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Indexes are positions in the method table: with 2 gone, main moves from 3 to 2. Anyone who
    // removes several methods one after another has to look the indexes up again.
    EXPECT_EQ(Cli(dir, {"methods", "Hello_res.class"}).out,
              "0 <init> ()V 0x0001h\n"
              "1 answer ()I 0x0008h\n"
              "2 main ([Ljava/lang/String;)V 0x0009h\n");
    EXPECT_NE(Cli(dir, {"info", "Hello_res.class"}).out.find("Methods count: 3\n"), std::string::npos);
    // Nothing calls unused, so the program prints what it did before.
    EXPECT_EQ(RunInJvm(dir + "/Hello_res.class", "Hello", dir + "/run").out, "7\n");
}

TEST_F(CliTest, RemovingACalledMethodShowsInTheJvm) {
    // Removing a method does not look for its callers. The call in main still names answer, and
    // the JVM resolves that name when it runs the call, hence the error at run time and not here.
    ASSERT_EQ(Cli(dir, {"remove", "Hello.class", "1", "-o", "NoAnswer.class"}).status, 0);
    Result r = RunInJvm(dir + "/NoAnswer.class", "Hello", dir + "/run");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("NoSuchMethodError"), std::string::npos) << r.out;
}

TEST_F(CliTest, MethodWithoutCodeTakesFlagsButNoInstructions) {
    Result listing = Cli(dir, {"disasm", "Shape.class", "1"});
    ASSERT_EQ(listing.status, 0);
    // With no code to list, disasm prints the heading alone. Given back to apply with --flags,
    // such a listing changes the flags and touches no code; 0x0401 is abstract with public added.
    EXPECT_EQ(listing.out, "== 1 area ()D\n");
    WriteFile(dir + "/area.asm", listing.out);
    Result ok = Cli(dir, {"apply", "Shape.class", "1", "area.asm", "--flags", "0x0401"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(Cli(dir, {"methods", "Shape_res.class"}).out.find("1 area ()D 0x0401h\n"),
              std::string::npos);

    // The first half left this output behind. It is removed so that the check at the end tells
    // whether the refused command wrote anything.
    fs::remove(dir + "/Shape_res.class");
    WriteFile(dir + "/area.asm", "dconst_0\ndreturn\n");
    Result refused = Cli(dir, {"apply", "Shape.class", "1", "area.asm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("has no Code attribute"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir + "/Shape_res.class"));
}

// Each row a fault once found by trying the tool as an expert would: a wrong
// result or a failure reported as success.
TEST_F(CliTest, FaultsFoundInUseAreMended) {
    const std::string helloBytes = ReadFile(hello);
    WriteFile(dir + "/good.asm", "bipush, 05\nireturn\n");
    WriteFile(dir + "/empty.asm", "");
    WriteFile(dir + "/comments.asm", "; nothing here\n\n   ; nor here\n");
    // The heading names method 2, while the row that uses this listing applies it to method 1. The
    // instructions would fit answer, so the heading is the only ground for refusing.
    WriteFile(dir + "/other.asm", "== 2 unused ()V\nbipush, 07\nireturn\n");
    WriteFile(dir + "/bad.asm", "bipush2, 2A\nireturn\n");
    // A file name that begins with a dash would be read as an option unless "--" comes before it.
    fs::copy_file(hello, dir + "/-dash.class");
    // answer() is bipush 7, ireturn: its first byte made an opcode no
    // instruction has, as obfuscators leave them.
    std::string odd = helloBytes;
    // bipush 7 and ireturn are the bytes 10 07 AC. The position is searched for and asserted
    // because it depends on how javac lays out the file.
    const std::size_t at = odd.find(std::string("\x10\x07\xAC", 3));
    ASSERT_NE(at, std::string::npos);
    odd[at] = '\xCB';
    WriteFile(dir + "/Odd.class", odd);
    fs::create_directories(dir + "/Привет");
    // Cut to 30 bytes, the class cannot be loaded, so roundtrip has to print its path, which has
    // Cyrillic letters in both folder and file name.
    WriteFile(dir + "/Привет/Плохой.class", helloBytes.substr(0, 30));

    // For rows that need redirection or two commands in a chain, which Cli does not offer. The 2>
    // binds to the last command of an && chain, so err holds the messages of that command alone. A
    // failure of the first command stops the chain and becomes the status.
    auto shell = [&](const std::string& command) {
        Result r;
        const std::string errFile = dir + "/.shell-stderr";
        r.status = RunCommand("cd " + Quote(dir) + " && " + command + " 2>" + Quote(errFile), &r.out);
        r.err = ReadFile(errFile);
        return r;
    };
    const std::string cli = Quote(std::string(TELMORA_BUILD_DIR) + "/telmora-cli");
    struct Case {
        const char* fault;
        std::function<Result()> run;
        int status;
        std::string err;  // a part of standard error ("" for none expected)
        std::string out;  // a part of standard output
    };
    // The rows hold functions, so nothing runs until the loop below calls them in order, in one
    // shared folder. Files made by one row remain for later checks: text.asm from the first row is
    // read again at the end.
    const std::vector<Case> cases = {
        {"a line feed in a String constant splits the listing",
         [&] { return shell(cli + " disasm Text.class 2 > text.asm && " + cli +
                            " apply Text.class 2 text.asm -o TextOut.class"); },
         0, "", "TextOut.class"},
        {"-o naming the input overwrites it",
         [&] { return Cli(dir, {"apply", "Hello.class", "1", "good.asm", "-o", "./Hello.class"}); },
         1, "would overwrite the loaded file", ""},
        {"an empty listing writes a code of length 0",
         [&] { return Cli(dir, {"apply", "Hello.class", "1", "empty.asm"}); }, 1,
         "holds no instruction", ""},
        {"a listing of comments only writes a code of length 0",
         [&] { return Cli(dir, {"apply", "Hello.class", "1", "comments.asm"}); }, 1,
         "holds no instruction", ""},
        {"a listing headed for another method is applied",
         [&] { return Cli(dir, {"apply", "Hello.class", "1", "other.asm"}); }, 1,
         "not for method == 1 answer", ""},
        {"a write error on standard output exits 0",
         [&] { return shell(cli + " disasm Hello.class > /dev/full"); }, 1,
         "telmora-cli disasm: cannot write the output", ""},
        {"a non-ASCII path is printed as code page 1251",
         [&] { return Cli(dir, {"roundtrip", "Привет"}); }, 1, "", "FAIL Привет/Плохой.class: "},
        {"an undefined opcode vanishes from the listing",
         [&] { return shell(cli + " disasm Odd.class 1 > odd.asm && " + cli +
                            " apply Odd.class 1 odd.asm"); },
         1, "telmora-cli apply: Odd.class: Undefined opcode in line 1", ""},
        {"an error line lacks the command and the file",
         [&] { return Cli(dir, {"apply", "Hello.class", "1", "bad.asm"}); }, 1,
         "telmora-cli apply: Hello.class: Unknown instruction in line 0\n", ""},
        {"a folder is \"not found\"", [&] { return Cli(dir, {"info", "Привет"}); }, 1,
         "telmora-cli info: Привет: it is a folder, not a file", ""},
        {"/dev/null is \"not found\"", [&] { return Cli(dir, {"info", "/dev/null"}); }, 1,
         "telmora-cli info: /dev/null: it is not a regular file", ""},
        {"-- does not end the options", [&] { return Cli(dir, {"info", "--", "-dash.class"}); }, 0,
         "", "This class: Hello\n"},
    };
    for (const Case& c : cases) {
        Result r = c.run();
        EXPECT_EQ(r.status, c.status) << c.fault << "\nstderr: " << r.err;
        // An empty err demands silence on standard error, while an empty out demands nothing,
        // since find of an empty string succeeds at 0. The roundtrip row is the odd one: it fails
        // with status 1 yet expects no error text, because FAIL lines go to standard output.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.fault;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.fault << "\nstderr: " << r.err;
        }
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.fault << "\nstdout: " << r.out;
    }
    // Nothing that was refused left an output, and the input is as it was.
    EXPECT_FALSE(fs::exists(dir + "/Hello_res.class"));
    EXPECT_FALSE(fs::exists(dir + "/Odd_res.class"));
    // This covers the row that named the input by another spelling, "./Hello.class": a comparison
    // of path strings would not have seen that the two are one file.
    EXPECT_EQ(ReadFile(hello), helloBytes);
    // The listing of the line feed stays one instruction per line.
    const std::string text = ReadFile(dir + "/text.asm");
    // The comment must show the line feed as a backslash and an n. A real one would end the line
    // early and leave the rest to be read as an instruction.
    EXPECT_NE(text.find(" ; <one\\ntwo>\n"), std::string::npos) << text;
}

// The corpus commands print the same, in the same order, however many
// workers share the classes: a corpus of folders with failures spread over
// it (a large class cut short at its end, so that it fails slowly, before
// one cut short at its start, which fails at once; an undefined opcode; a
// stack that underflows; a jar that is no zip), more classes than the
// workers hold at once.
TEST_F(CliTest, CorpusCommandsPrintTheSameWithAnyNumberOfWorkers) {
    // Size is the point here: six methods with 1500 steps each take long to read. A step compiles
    // to at most 22 bytes, so a method stays near 33,000 bytes, under the JVM's limit of 65,535.
    std::string big = "class Big {\n";
    for (int m = 0; m < 6; ++m) {
        big += "    static int m" + std::to_string(m) + "(int x) {\n";
        for (int i = 0; i < 1500; ++i) {
            big += "        x = x * 31 + " + std::to_string(i) + "; if (x > " + std::to_string(7 * i) +
                   ") x -= " + std::to_string(i) + ";\n";
        }
        big += "        return x;\n    }\n";
    }
    const std::string bigDir = CompileJava("cli-corpus-big", {{"Big.java", big + "}\n"}}, "--release 8");
    ASSERT_FALSE(bigDir.empty());
    const std::string bigBytes = ReadFile(bigDir + "/Big.class");
    const std::string helloBytes = ReadFile(hello);
    // The same three bytes as in answer above, found afresh; both damaged classes are made from
    // this one position.
    const std::size_t at = helloBytes.find(std::string("\x10\x07\xAC", 3));
    ASSERT_NE(at, std::string::npos);
    std::string odd = helloBytes, underflow = helloBytes;
    odd[at] = '\xCB';
    // The two bytes of bipush 7 become two one-byte instructions, so the code keeps its length and
    // the file still loads. The fault shows only when the stack is followed, at ireturn on offset
    // 2.
    underflow[at] = underflow[at + 1] = '\0';  // bipush 7 -> nop nop: ireturn has nothing
    const std::string corpus = dir + "/corpus";
    for (int k = 0; k < 12; ++k) {
        const std::string sub = corpus + "/p" + std::to_string(k);
        fs::create_directories(sub);
        for (const char* name : {"Hello", "Shape", "Text"}) {
            fs::copy_file(dir + "/" + name + ".class", sub + "/" + name + ".class");
        }
        // The kinds fall on different folders: cut classes in p0, p4 and p8, stack and opcode
        // faults in p1, p5 and p9, and the jar in p7. Failures thus occur early, in the middle and
        // late, where results that finish out of order would show.
        if (k % 4 == 0) {
            // A.class lacks its last four bytes and comes before B.class. With several workers B
            // is likely to fail first, yet A must still be printed first.
            WriteFile(sub + "/A.class", bigBytes.substr(0, bigBytes.size() - 4));
            WriteFile(sub + "/B.class", helloBytes.substr(0, 40));
        } else if (k % 4 == 1) {
            WriteFile(sub + "/Bad.class", underflow);
            WriteFile(sub + "/Odd.class", odd);
        } else if (k == 7) {
            WriteFile(sub + "/broken.jar", "not a zip archive");
        }
    }
    struct Case {
        std::vector<std::string> args;
        std::string failure;  // a part of the output of -j 1
    };
    // Each command finds its own kind of fault: roundtrip the unreadable classes, relist the
    // opcode that cannot be assembled again, and relist --frames and verify the underflow. The
    // rows name different folders so that the search reaches into different parts of the output.
    const std::vector<Case> cases = {
        {{"roundtrip"}, "FAIL p4/A.class: "},
        {{"relist"}, "FAIL p9/Odd.class#1 answer: the listing does not assemble"},
        {{"relist", "--symbolic"}, "FAIL p9/Odd.class#1 answer: the listing does not assemble"},
        {{"relist", "--frames"}, "FAIL p5/Bad.class#1 answer: method answer()I, offset 2: the stack underflows"},
        {{"verify"}, "p1/Bad.class: answer ()I @2, line 3: ireturn: the stack underflows"},
    };
    for (const Case& c : cases) {
        // Runs differ in the value of -j alone. The folders are named one by one in numeric order,
        // which a walk sorted by name would not give, since p10 sorts before p2.
        auto run = [&](const char* jobs) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-j", jobs, "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7",
                                     "p8", "p9", "p10", "p11"});
            return Cli(corpus, args);
        };
        const Result one = run("1");
        // The run with one worker is checked first because it is the yardstick for the others;
        // equal but wrong outputs would otherwise pass.
        EXPECT_EQ(one.status, 1) << c.args[0] << "\n" << one.err;
        // The two streams are joined for this search, so the row does not say which of them a
        // command uses for its failures.
        EXPECT_NE((one.out + one.err).find(c.failure), std::string::npos) << c.args[0] << "\n" << one.out;
        EXPECT_NE(one.out.find("FAIL p7/broken.jar: "), std::string::npos) << c.args[0] << "\n" << one.out;
        for (const char* jobs : {"2", "7"}) {
            const Result many = run(jobs);
            EXPECT_EQ(many.status, one.status) << c.args[0] << " -j " << jobs;
            // Whole streams are compared, so a line that is lost, doubled, out of order or torn
            // between two workers fails here.
            EXPECT_EQ(many.out, one.out) << c.args[0] << " -j " << jobs;
            EXPECT_EQ(many.err, one.err) << c.args[0] << " -j " << jobs;
        }
    }
    // A class path that cannot be read ends verify at the first class that
    // loads, after what came before it, however many workers there are.
    const std::string noPath = "telmora-cli verify: no-such.jar: the class path entry no-such.jar does not exist\n";
    for (const char* jobs : {"1", "2"}) {
        // In p0 the first two classes, A and B, are cut short and reported as such without the
        // class path. Hello is the first that loads and so the first to need it, and there the
        // command has to stop.
        const Result r = Cli(corpus, {"verify", "-j", jobs, "--classpath", "no-such.jar", "p0", "p1"});
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.out, "") << jobs;
        const std::string cutShort = "telmora-cli verify: p0/A.class: ";
        EXPECT_EQ(r.err.compare(0, cutShort.size(), cutShort), 0) << jobs << "\n" << r.err;
        EXPECT_GE(r.err.size(), noPath.size());
        // The message must be the very end of standard error. min keeps substr within range when
        // the output is shorter than the message, so a short output fails the comparison without
        // throwing.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), noPath.size())), noPath) << jobs << "\n" << r.err;
        // find and rfind agree when the message occurs once. It being there at all is settled by
        // the line above; two workers that both met the bad class path would print it twice.
        EXPECT_EQ(r.err.find(noPath), r.err.rfind(noPath)) << jobs << "\n" << r.err;
    }
    // Every class of the corpus is counted once: 36 good ones, 6 that
    // load and write back unchanged though they would not run, 6 cut short
    // and the jar.
    const Result round = Cli(corpus, {"roundtrip", "-j", "2", "."});
    EXPECT_NE(round.out.find("\n42 passed, 7 failed\n"), std::string::npos) << round.out;
}

// The corpus is walked a folder at a time, yet in the order of the full
// paths: "a-c" and "a.class" before what is under "a/", and that before "a0".
TEST_F(CliTest, CorpusWalkFollowsTheOrderOfFullPaths) {
    // Cut classes are used so that each file gives a FAIL line, which makes the order of the walk
    // visible in the output.
    const std::string cut = ReadFile(hello).substr(0, 40);
    // Bytewise, "-" comes before ".", then "/", then "0", and upper case before lower case. The
    // names are created in another order, so the order of creation cannot pass for the right one.
    for (const char* name : {"t/a0/d.class", "t/a/b.class", "t/a.class", "t/a-c.class", "t/A.class"}) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        WriteFile(dir + "/" + name, cut);
    }
    const Result r = Cli(dir, {"roundtrip", "-j", "2", "t", "no-such-folder"});
    EXPECT_EQ(r.status, 1);
    std::string order;
    for (std::size_t at = r.out.find("FAIL "); at != std::string::npos; at = r.out.find("FAIL ", at + 1)) {
        // Takes the text between "FAIL " (five characters) and the next colon, which is the path.
        order += r.out.substr(at + 5, r.out.find(':', at) - at - 5) + " ";
    }
    EXPECT_EQ(order, "t/A.class t/a-c.class t/a.class t/a/b.class t/a0/d.class ") << r.out;
    EXPECT_NE(r.out.find("\n0 passed, 5 failed\n"), std::string::npos) << r.out;
    // A missing argument is reported on standard error and does not stop the walk of the others,
    // whose five failures are still counted above.
    EXPECT_EQ(r.err, "telmora-cli: no such file or folder: no-such-folder\n");
}

TEST_F(CliTest, WorkerCountsOtherThanAPositiveNumberAreUsageErrors) {
    for (const std::string command : {"roundtrip", "relist", "verify"}) {
        // "2x" must not be read as 2, and the empty string must not be read as no option. The last
        // entry is -j without a value.
        for (const std::vector<std::string>& jobs :
             std::vector<std::vector<std::string>>{{"-j", "0"}, {"-j", "-1"}, {"-j", "x"}, {"-j", "2x"},
                                                   {"-j", ""}, {"-j"}}) {
            std::vector<std::string> args{command, "Hello.class"};
            // The option goes after the file so that a lone -j ends the command line with nothing
            // to take as its value.
            args.insert(args.end(), jobs.begin(), jobs.end());
            const Result r = Cli(dir, args);
            const std::string shown = command + " " + (jobs.size() > 1 ? jobs[1] : "(missing)");
            EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
            // The usage text has to belong to the command that was given, so the command's name is
            // built into the expected string.
            EXPECT_NE(r.err.find("Usage: telmora-cli " + command + " [--time] [-j N]"), std::string::npos)
                << shown << "\n" << r.err;
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}

TEST_F(CliTest, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // a part of standard output
    };
    // Help is reached in several ways: --help or help on its own, help with a command, and --help
    // or -h after one. They print to standard output with status 0, unlike the usage errors above.
    // The version row stops after the first dot, so later numbers may change freely.
    const std::vector<Case> cases = {
        {{"--help"},
         "apply FILE INDEX LISTING [--flags 0xFFFF] [--keep-frames] [--classpath PATH[:PATH...]] [--jdk PATH] "
         "[--no-verify] [-o OUT]"},
        {{"--help"}, "verify [--time] [-j N] [--symbolic] [--classpath PATH[:PATH...]] [--jdk PATH] PATH..."},
        {{"--help"}, "roundtrip [--time] [-j N] PATH..."},
        {{"--help"}, "relist [--time] [-j N] [--symbolic | --frames [--classpath PATH[:PATH...]] [--jdk PATH]] PATH..."},
        {{"roundtrip", "--help"}, "-j N runs N workers"},
        {{"help", "remove"},
         "Usage: telmora-cli remove FILE INDEX [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] [-o OUT]"},
        {{"info", "--help"}, "Usage: telmora-cli info FILE"},
        {{"methods", "-h"}, "Usage: telmora-cli methods FILE"},
        {{"flags", "--help"}, "0x0009h"},
        {{"pool", "--help"}, "Usage: telmora-cli pool FILE"},
        {{"--version"}, "telmora-cli 0."},
    };
    for (const Case& c : cases) {
        Result r = Cli(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << ":\n" << r.out;
    }
}

// Edits of a javac 17 class that move code: apply brings the exception
// table, max_stack and the frames along, and the JVM, verifying everything,
// runs the result. Methods: 1 pick, 2 twice, 3 guarded, 4 sum, 5 shape; Base,
// A and B are not in the JDK, so only the compiler's frame says what joins in
// shape.
const char* const kProbe =
    "public class Probe {\n"
    "    static int pick(int n) { if (n > 5) return 10; return 20; }\n"
    "    static int twice(int x) { return x * 2; }\n"
    "    static int guarded(String s) {\n"
    "        int r = -1;\n"
    "        try { r = Integer.parseInt(s); } catch (NumberFormatException e) { r = -2; }\n"
    "        return r;\n"
    "    }\n"
    "    static int sum(int n) { int s = 0; for (int i = 1; i <= n; i++) { s += i; } return s; }\n"
    "    static int shape(int n) { Base b = n > 0 ? new A() : new B(); return b.id(); }\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(pick(9) + \" \" + twice(21) + \" \" + guarded(\"x\") + \" \" +\n"
    "                           guarded(\"7\") + \" \" + sum(10) + \" \" + (shape(1) * 10 + shape(-1)));\n"
    "    }\n"
    "}\n"
    "abstract class Base { abstract int id(); }\n"
    "class A extends Base { int id() { return 1; } }\n"
    "class B extends Base { int id() { return 2; } }\n";

using Lines = std::vector<std::string>;

// A line feed ends a line, so one at the end of the text adds no empty line; "a\n\nb\n" gives "a",
// "" and "b". A last line without a line feed is kept, and empty text gives no lines.
Lines SplitLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Inserts extra after the first line equal to after (a failure when none is).
void InsertAfter(Lines& lines, const std::string& after, const Lines& extra) {
    // The match is on the whole line, so a line with a comment behind it is not found. A failed
    // ASSERT returns from this helper only: the caller goes on with the lines unedited, but the
    // test is marked as failed.
    auto it = std::find(lines.begin(), lines.end(), after);
    ASSERT_NE(it, lines.end()) << after;
    lines.insert(it + 1, extra.begin(), extra.end());
}

// Replaces the first line that starts with from.
void Replace(Lines& lines, const std::string& from, const std::string& to) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The whole
    // line is replaced, including whatever followed the prefix.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(from, 0) == 0; });
    ASSERT_NE(it, lines.end()) << from;
    *it = to;
}

// Undoes SplitLines for text that ends with a line feed, as listings do.
std::string JoinLines(const Lines& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

class FramesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Release 17 means class version 61. From version 51 on the JVM has no fallback to the
        // older verifier, so a missing or wrong StackMapTable stops the class from running; a
        // lower release could hide such errors. The source yields four class files: Probe, Base, A
        // and B.
        dir = CompileJava("frames-" + name, {{"Probe.java", kProbe}}, "--release 17");
        ASSERT_FALSE(dir.empty());
    }
    // The method's listing from disasm, edited.
    std::string Edited(int method, const std::function<void(Lines&)>& edit) {
        // The edit works on the tool's own listing, heading line included, so lines[0] is the
        // heading and code starts at index 1.
        Result listing = Cli(dir, {"disasm", "Probe.class", std::to_string(method)});
        // This is an EXPECT because googletest's fatal assertions need a function that returns
        // void, and this one returns the text.
        EXPECT_EQ(listing.status, 0) << listing.err;
        Lines lines = SplitLines(listing.out);
        edit(lines);
        return JoinLines(lines);
    }
    // Runs Probe from out (a class file) with every class verified.
    Result Run(const std::string& out, const std::string& where) {
        // Probe loads Base, A and B when it runs, so they are copied beside it unedited. The class
        // under test has to be stored as Probe.class whatever name apply gave it.
        fs::create_directories(where);
        for (const char* other : {"Base", "A", "B"}) {
            fs::copy_file(dir + "/" + other + ".class", where + "/" + other + ".class",
                          fs::copy_options::overwrite_existing);
        }
        fs::copy_file(out, where + "/Probe.class", fs::copy_options::overwrite_existing);
        Result r;
        r.status = RunCommand(Quote(JavaProgram()) + " -Xverify:all -cp " + Quote(where) +
                                  " Probe 2>&1",
                              &r.out);
        return r;
    }
    std::string dir;
};

TEST_F(FramesCliTest, EditsThatMoveCodeRunVerified) {
    struct Case {
        std::string name;
        int method;
        std::function<void(Lines&)> edit;
        // Unedited, Probe prints 10 42 -2 7 55 12: pick(9), twice(21), guarded("x"), guarded("7"),
        // sum(10), and shape(1) * 10 + shape(-1), which is 1 * 10 + 2. A row changes at most the
        // number of the method it edits, so damage to another method would show too.
        std::string output;  // what Probe prints
        std::string told;    // a part of what apply tells on standard error
    };
    // The rows differ in what has to move. Inserted nops shift try ranges or frames, while
    // relative branches wholly inside the moved part keep their operands. The early return makes
    // sum give 7 and cuts off the loop behind it. In shape both arms create different classes, so
    // the type at the join has to be carried over from the compiler's frame.
    const std::vector<Case> cases = {
        {"longer instruction, branch fixed by hand", 1,
         [](Lines& l) {
             // Plain listings give branch operands as numbers that apply takes as written. sipush
             // is one byte longer than bipush, so the target moves from 2 + 6 = 8 to 2 + 7 = 9 and
             // the operand must follow by hand. 03E8 is the 1000 printed first.
             Replace(l, "if_icmple, 0006", "if_icmple, 0007");
             Replace(l, "bipush, 0A", "sipush, 03E8");
         },
         "1000 42 -2 7 55 12\n", "1 frame rewritten"},
        {"three more values than the method ever held", 2,
         [](Lines& l) {
             // Asserts the compiler's code before it is replaced, so that the expected message
             // about max_stack 2 rests on known instructions.
             ASSERT_EQ(JoinLines(l), "== 2 twice (I)I\niload_0\niconst_2\nimul\nireturn\n");
             // With x = 21 the stack reaches 21, 21, 1, 2, 3, five values deep. The three
             // additions leave 21 and 27, and the product is 567.
             l = {l[0], "iload_0", "iload_0", "iconst_1", "iconst_2", "iconst_3",
                  "iadd",  "iadd",    "iadd",    "imul",     "ireturn"};
         },
         "10 567 -2 7 55 12\n", "max_stack 2 \u2192 5"},
        {"nop before a try block", 3,
         [](Lines& l) { InsertAfter(l, "istore_1", {"nop"}); },
         "10 42 -2 7 55 12\n", "exception table shifted"},
        {"nop before a loop", 4,
         [](Lines& l) { InsertAfter(l, "istore_2", {"nop"}); },
         "10 42 -2 7 55 12\n", "frames rewritten"},
        {"early return over the rest", 4,
         [](Lines& l) { l.insert(l.begin() + 1, {"bipush, 07", "ireturn"}); },
         "10 42 -2 7 7 12\n", "unreachable code replaced"},
        {"nop before a join of classes outside the JDK", 5,
         [](Lines& l) { l.insert(l.begin() + 1, "nop"); },
         "10 42 -2 7 55 12\n", "frames rewritten"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // Listing, output and run folder carry the row's number. Every edit starts from the
        // untouched Probe.class, so rows do not build on one another.
        const std::string listing = "edit" + std::to_string(k) + ".asm";
        WriteFile(dir + "/" + listing, Edited(c.method, c.edit));
        const std::string out = "Out" + std::to_string(k) + ".class";
        Result applied = Cli(dir, {"apply", "Probe.class", std::to_string(c.method), listing, "-o", out});
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_NE(applied.err.find(c.told), std::string::npos) << applied.err;
        // The status of apply alone proves little about the tables it rewrote; the run under full
        // verification is the real check.
        Result run = Run(dir + "/" + out, dir + "/run" + std::to_string(k));
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, c.output);
    }
}

TEST_F(FramesCliTest, CodeThatCannotBeTypedIsRefusedUnlessFramesAreKept) {
    struct Case {
        std::string name;
        std::string listing;  // for twice(I)I
        std::string told;
    };
    // The first listing pops an empty stack. In the second, ifeq at offset 1 jumps to 5 with
    // nothing on the stack, while the other path arrives there with the 1 pushed at offset 4. The
    // third uses jsr, which class files of version 51 or later may not contain, and Probe has
    // version 61.
    const std::vector<Case> cases = {
        {"underflow", "pop\nireturn\n", "offset 0: the stack underflows: expected 1 stack slot(s)"},
        {"stacks disagree at a join", "iload_0\nifeq, 0004\niconst_1\niconst_2\nireturn\n",
         "offset 5: the stack holds 0 slot(s) on one path and 1 on another"},
        {"jsr in a version 52+ class", "jsr, 0004\nreturn\nastore_1\nret, 01\n",
         "jsr and ret have no place in a class of version 51 or later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir + "/bad.asm", c.listing);
        Result refused = Cli(dir, {"apply", "Probe.class", "2", "bad.asm"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        // Here the method is written without a blank, "twice(I)I", as the step that computes
        // frames prints it. The verifier's messages further down have "twice (I)I @" with the
        // offset after it, so the two searches tell which step refused.
        EXPECT_NE(refused.err.find("twice(I)I"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.told), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir + "/Probe_res.class"));
        // Kept as it is, the code is still what the JVM refuses: written only
        // when told to, and told either way.
        Result verified = Cli(dir, {"apply", "Probe.class", "2", "bad.asm", "--keep-frames", "-o", "Kept.class"});
        // --keep-frames skips the computing of frames but not the check afterwards, so the same
        // code is refused one step later and again nothing is written.
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.err.find("twice (I)I @"), std::string::npos) << verified.err;
        EXPECT_FALSE(fs::exists(dir + "/Kept.class"));
        // --no-verify lets the file be written and the status be 0, but the findings still go to
        // standard error.
        Result kept = Cli(dir, {"apply", "Probe.class", "2", "bad.asm", "--keep-frames", "--no-verify", "-o",
                                "Kept.class"});
        EXPECT_EQ(kept.status, 0) << kept.err;
        EXPECT_NE(kept.err.find("twice (I)I @"), std::string::npos) << kept.err;
        // Removed so that the next row can again show that no Kept.class is written by the refused
        // command.
        fs::remove(dir + "/Kept.class");
    }
    // Kept tables are today's: the JVM refuses a loop that moved (its local
    // variable table, then its frames, no longer fit the code).
    WriteFile(dir + "/loop.asm", Edited(4, [](Lines& l) { InsertAfter(l, "istore_2", {"nop"}); }));
    Result told = Cli(dir, {"apply", "Probe.class", "4", "loop.asm", "--keep-frames", "-o", "Kept.class"});
    EXPECT_EQ(told.status, 1);
    EXPECT_NE(told.err.find("sum (I)I @4, line 5: LocalVariableTable entry 0 covers offsets 4..19, which do not "
                            "fall on instruction boundaries"),
              std::string::npos)
        << told.err;
    ASSERT_EQ(Cli(dir, {"apply", "Probe.class", "4", "loop.asm", "--keep-frames", "--no-verify", "-o", "Kept.class"})
                  .status,
              0);
    Result run = Run(dir + "/Kept.class", dir + "/run-kept");
    EXPECT_NE(run.status, 0);
    // The JVM may object to the variable table while reading the class or to the frames while
    // verifying it; either error shows that the kept tables no longer fit.
    EXPECT_TRUE(run.out.find("ClassFormatError") != std::string::npos ||
                run.out.find("VerifyError") != std::string::npos)
        << run.out;
}

TEST_F(FramesCliTest, RelistFramesMatchesTheCompilerOverJavaBase) {
    Result r = Cli(dir, {"relist", "--frames", JavaBaseDir()});
    // The output can be very long when many classes fail, so the message shows just its first 2000
    // characters.
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find(" passed, 0 failed\n"), std::string::npos) << r.out.substr(0, 2000);
}

// Every refusal of apply and every finding names the listing line as the
// window's gutter numbers it (the first line 0; blank, comment, label and
// heading lines counted) and the offset in the new code. The row names the
// line it means by its text, so the number is checked against the listing.
TEST(CliLines, RefusalsAndFindingsNameTheLineOfTheListingGiven) {
    const std::string dir = CompileJava(
        "cli-lines", {{"Lines.java",
                       "public class Lines {\n"
                       "    public static int pick(int a) { return a > 0 ? a + 2 : a; }\n"
                       "    public static void main(String[] x) { System.out.println(pick(1)); }\n"
                       "}\n"}});
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char* label;
        std::vector<std::string> listing;
        const char* bad;   // the text of the line the message names
        long offset;       // the code offset it names too; -1 for none
        const char* text;  // a part of the message after the line
    };
    const std::vector<Case> cases = {
        {"underflow, plain", {"iload_0", "; a comment and a blank line are lines too", "", "iadd", "ireturn"},
         "iadd", 1, "underflows"},
        {"underflow, symbolic with labels before it",
         {"iload_0", "ifle, L1", "iload_0", "ireturn", "L1:", "iadd", "ireturn"}, "iadd", 6, "underflows"},
        {"merge that does not fit after a branch, symbolic",
         {"iload_0", "ifle, L1", "iconst_1", "goto, L2", "L1:", "aconst_null", "L2:", "ireturn"}, "ireturn", 9,
         "on one path"},
        {"merge that does not fit after a branch, plain",
         {"iload_0", "ifle, 0007", "iconst_1", "goto, 0004", "aconst_null", "ireturn"}, "ireturn", 9,
         "on one path"},
        {"under disasm's heading", {"== 1 pick (I)I", "iload_0", "iadd", "ireturn"}, "iadd", 1, "underflows"},
        {"the verifier on the new code, plain", {"aconst_null", "", "ireturn"}, "ireturn", 1, "found null"},
        {"the verifier on the new code, symbolic: a receiver of the wrong class",
         {"iload_0", "ifle, L1", "L1:", "getstatic, <java/lang/System/out Ljava/io/PrintStream;>",
          "invokevirtual, <java/lang/String/trim ()Ljava/lang/String;>", "pop", "iconst_0", "ireturn"},
         "invokevirtual, <java/lang/String/trim ()Ljava/lang/String;>", 7, "receiver"},
        {"syntax error, plain", {"iload_0", "", "frobnicate", "ireturn"}, "frobnicate", -1,
         "Unknown instruction in line 2"},
        {"syntax error, symbolic", {"L1:", "iload_0", "ifeq, L9", "ireturn"}, "ifeq, L9", -1,
         "Wrong operands in line 2: there is no label L9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Finds the first line equal to the text, so a row's bad line must not have an equal line
        // above it.
        const auto bad = std::find(c.listing.begin(), c.listing.end(), c.bad);
        ASSERT_NE(bad, c.listing.end());
        // The position in the vector is the line number counted from 0, with no adjustment for
        // blank, comment, label or heading lines.
        const std::string line = "line " + std::to_string(bad - c.listing.begin());
        std::string text;
        for (const std::string& l : c.listing) {
            text += l + "\n";
        }
        const std::string listing = dir + "/case" + std::to_string(n) + ".asm";
        // The counter is raised here, after the listing's name has used it, so both files of a row
        // share a number.
        const std::string out = dir + "/out" + std::to_string(n++) + ".class";
        WriteFile(listing, text);
        const Result r = Cli(dir, {"apply", "Lines.class", "1", listing, "-o", out});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
        // One message names the line, the offset and the reason: "line N: method ..., offset
        // M: ..." from apply, "pick (I)I @M, line N: ..." from the verifier, "... in line N"
        // from the assembler.
        auto names = [&](const std::string& message) {
            std::size_t at = message.find(line);
            while (at != std::string::npos && at + line.size() < message.size() &&
                   std::isdigit(static_cast<unsigned char>(message[at + line.size()]))) {
                at = message.find(line, at + 1);
            }
            const std::string o = std::to_string(c.offset);
            // The line, the reason and the offset must stand in the same message. An offset of -1
            // drops the last demand, for syntax errors that arise before there is any code to have
            // offsets.
            return at != std::string::npos && message.find(c.text) != std::string::npos &&
                   (c.offset < 0 || message.find("@" + o + ", " + line) != std::string::npos ||
                    message.find("offset " + o + ":") != std::string::npos);
        };
        bool named = false;
        // Standard error is taken one line at a time and the loop ends at the first line that
        // satisfies names. Searching the whole text at once could join a line number from one
        // message with the reason from another.
        for (std::size_t start = 0; start < r.err.size() && !named;) {
            const std::size_t end = r.err.find('\n', start);
            named = names(r.err.substr(start, end - start));
            start = end == std::string::npos ? r.err.size() : end + 1;
        }
        EXPECT_TRUE(named) << line << "\n" << r.err;
    }
}

// verify of a saved class names the line of the method's listing as disasm
// prints it, its heading line 0, in the form asked.
TEST(CliLines, VerifyNamesTheLineOfDisasmsListing) {
    const std::string dir = CompileJava(
        "cli-lines-verify", {{"Lines.java",
                              "public class Lines {\n"
                              "    public static int pick(int a) { return a + 2; }\n"
                              "}\n"}});
    ASSERT_FALSE(dir.empty());
    // The result goes to a folder of its own, so it can keep the name Lines.class without
    // overwriting the input.
    fs::create_directories(dir + "/out");
    // The branch target has no frame: a finding at aconst_null, offset 4.
    WriteFile(dir + "/bad.asm", "iload_0\nifle, L1\n\nL1:\naconst_null\nireturn\n");
    // The original pick has no branch and so no frames to keep, which leaves the new target bare.
    // Both options are needed to get such a class written.
    const Result made =
        Cli(dir, {"apply", "Lines.class", "1", "bad.asm", "--keep-frames", "--no-verify", "-o", "out/Lines.class"});
    ASSERT_EQ(made.status, 0) << made.err;
    // apply names the line of the file given, the blank and the label line counted.
    EXPECT_NE(made.err.find("pick (I)I @4, line 4: "), std::string::npos) << made.err;
    // The loop variable is the option itself; the empty string stands for the plain listing.
    for (const std::string form : {"", "--symbolic"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> disasm = {"disasm", "out/Lines.class", "1"};
        std::vector<std::string> verify = {"verify", "out/Lines.class"};
        // An empty form is left out, since it would otherwise be passed on as an empty argument.
        // The option goes in right after the command's name, before the file.
        if (!form.empty()) {
            disasm.insert(disasm.begin() + 1, form);
            verify.insert(verify.begin() + 1, form);
        }
        const Result listed = Cli(dir, disasm);
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < listed.out.size();) {
            const std::size_t end = listed.out.find('\n', start);
            // On a last line without a line feed, end is npos; substr then takes the rest, and the
            // next statement ends the loop.
            lines.push_back(listed.out.substr(start, end - start));
            start = end == std::string::npos ? listed.out.size() : end + 1;
        }
        const auto bad = std::find(lines.begin(), lines.end(), "aconst_null");
        ASSERT_NE(bad, lines.end()) << listed.out;
        const Result checked = Cli(dir, verify);
        EXPECT_EQ(checked.status, 1);
        // The expected number comes from the listing just printed, so verify and disasm are tied
        // to each other. The offset is 4 in both forms, while the line differs, because a label
        // line takes a number but no bytes.
        EXPECT_NE(checked.out.find("pick (I)I @4, line " + std::to_string(bad - lines.begin()) + ": "),
                  std::string::npos)
            << checked.out << listed.out;
        // Heading, iload_0, ifle and in the symbolic form L1: before it.
        EXPECT_EQ(bad - lines.begin(), form.empty() ? 3 : 4);
    }
}

}  // namespace
}  // namespace telmora::test
