// The verifier against the JVM: broken edits of javac-built classes, each
// found with its method, offset, listing line and reason, and each refused
// by java -Xverify:all too; classes the JVM takes get no error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClassFile/Finding.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "session/ClassSession.h"
#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

const char* const kPick =
    "public class Pick {\n"
    "    public static int pick(int a) { return a + 2; }\n"
    "    public int sum(int[] xs) { int s = 0; for (int i = 0; i < xs.length; i++) { s += xs[i]; } return s; }\n"
    "    public static String safe(String s) { try { return s.trim(); } catch (RuntimeException e) { return \"x\"; } }\n"
    "    public static void main(String[] a) { System.out.println(pick(1) + new Pick().sum(new int[] {1, 2}) + safe(\" y \")); }\n"
    "}\n";

struct Outcome {
    int status = -1;
    std::string out;  // standard output and error together
};

Outcome Cli(const std::string& dir, const std::vector<std::string>& args) {
    std::string cmd = "cd " + ShellQuote(dir) + " && " + ShellQuote(std::string(TELMORA_BUILD_DIR) + "/telmora-cli");
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    Outcome r;
    r.status = RunCommand(cmd + " 2>&1", &r.out);
    return r;
}

std::string Java() {
    std::string javac = TELMORA_JAVAC;
    return javac.substr(0, javac.size() - 1);
}

// The JVM with every class verified, running main of name from dir.
Outcome Jvm(const std::string& dir, const std::string& name) {
    Outcome r;
    r.status = RunCommand(ShellQuote(Java()) + " -Xverify:all -Xshare:off -cp " + ShellQuote(dir) + " " + name + " 2>&1", &r.out);
    return r;
}

bool JvmRefuses(const Outcome& r) {
    return r.status != 0 && (r.out.find("VerifyError") != std::string::npos ||
                             r.out.find("ClassFormatError") != std::string::npos);
}

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = CompileJava("verify-" + name, {{"Pick.java", kPick}});
        ASSERT_FALSE(dir.empty());
    }
    std::string dir;
};

TEST_F(VerifyTest, TheCompilersClassPasses) {
    Outcome r = Cli(dir, {"verify", "Pick.class"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1 passed, 0 failed\n");
    EXPECT_EQ(Jvm(dir, "Pick").status, 0);
}

// Method indexes of Pick: 1 pick (I)I, 2 sum ([I)I, 3 safe.
struct Broken {
    const char* label;
    std::vector<std::string> listing;  // empty: flags only
    int method;
    const char* flags;                 // nullptr: keep
    const char* finding;               // the whole line verify prints after "Pick.class: "
};

const Broken kBroken[] = {
    {"stack underflow", {"iadd", "ireturn"}, 1, nullptr,
     "pick (I)I @0, line 1: iadd needs two ints on the stack, found none"},
    {"deleted iconst_2", {"iload_0", "iadd", "ireturn"}, 1, nullptr,
     "pick (I)I @1, line 2: iadd needs two ints on the stack, found only one"},
    {"reference from an int method", {"aconst_null", "ireturn"}, 1, nullptr,
     "pick (I)I @1, line 2: ireturn needs int on the stack, found null"},
    {"receiver of the wrong class", {"getstatic, 0011", "invokevirtual, 0007", "pop", "iconst_0", "ireturn"}, 1,
     nullptr,
     "pick (I)I @3, line 2: invokevirtual java/lang/String.trim()Ljava/lang/String; receiver needs "
     "java/lang/String, found java/io/PrintStream"},
    {"argument of the wrong class", {"getstatic, 0011", "invokestatic, 0024", "pop", "iconst_0", "ireturn"}, 1,
     nullptr,
     "pick (I)I @3, line 2: invokestatic Pick.safe(Ljava/lang/String;)Ljava/lang/String; argument 1 needs "
     "java/lang/String, found java/io/PrintStream"},
    {"ldc of a Methodref", {"ldc, 01", "ireturn"}, 1, nullptr,
     "pick (I)I @0, line 1: ldc needs an int, float, string, class, method type or method handle "
     "constant, found constant 1, which is a MethodRef"},
    {"getstatic of a Methodref", {"getstatic, 0001", "ireturn"}, 1, nullptr,
     "pick (I)I @0, line 1: getstatic needs a Fieldref, found constant 1, which is a MethodRef"},
    {"branch into an instruction",
     {"iconst_0", "istore_2", "iconst_0", "istore_3", "iload_3", "aload_1", "arraylength", "if_icmpge, 000F",
      "iload_2", "aload_1", "iload_3", "iaload", "iadd", "istore_2", "iinc, 03, 01", "goto, FFF5", "iload_2",
      "ireturn"},
     2, nullptr, "sum ([I)I @19, line 16: goto goes to offset 8, which is inside an instruction"},
    {"handler range off a boundary",
     {"nop", "nop", "aload_0", "invokevirtual, 0007", "areturn", "astore_1", "ldc, 0F", "areturn"}, 3,
     nullptr, "safe (Ljava/lang/String;)Ljava/lang/String; @0, line 1: the handler range 0..4 ends at 4, "
              "which is inside an instruction or outside the code"},
    // The handler's frame fits the locals at the first instructions it
    // covers; the store in between makes them fit no more.
    {"store inside a handler's range",
     {"iconst_0", "istore_0", "aconst_null", "nop", "areturn", "astore_1", "ldc, 0F", "areturn"}, 3, nullptr,
     "safe (Ljava/lang/String;)Ljava/lang/String; @5, line 6: local 0 holds int, the frame says java/lang/String"},
    {"abstract with code", {}, 1, "0x0401", "pick (I)I: an abstract method cannot have code"},
    {"abstract and static", {}, 1, "0x0409", "pick (I)I: an abstract method cannot also be static (flags 0409)"},
    {"public and private", {}, 1, "0x000B",
     "pick (I)I: a method cannot have more than one of public, private and protected (flags 000B)"},
    {"static removed: the arguments no longer fit", {}, 1, "0x0001",
     "pick (I)I: max_locals 1 is too small for the arguments, which need 2"},
};

TEST_F(VerifyTest, BrokenEditsAreFoundWhereTheJvmRefusesThem) {
    int n = 0;
    for (const Broken& c : kBroken) {
        SCOPED_TRACE(c.label);
        const std::string out = dir + "/case" + std::to_string(n++);
        fs::create_directories(out);
        Outcome made;
        if (!c.listing.empty()) {
            std::string text;
            for (const std::string& line : c.listing) {
                text += line + "\n";
            }
            WriteFile(out + ".asm", text);
            // Without --no-verify nothing is written, and the finding says why.
            Outcome refused = Cli(dir, {"apply", "Pick.class", std::to_string(c.method), out + ".asm", "--keep-frames",
                                    "-o", out + "/Pick.class"});
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.out.find(c.finding), std::string::npos) << refused.out;
            EXPECT_FALSE(fs::exists(out + "/Pick.class"));
            made = Cli(dir, {"apply", "Pick.class", std::to_string(c.method), out + ".asm", "--keep-frames",
                             "--no-verify", "-o", out + "/Pick.class"});
        } else {
            Outcome refused = Cli(dir, {"flags", "Pick.class", std::to_string(c.method), c.flags, "-o", out + "/Pick.class"});
            EXPECT_EQ(refused.status, 1);
            EXPECT_FALSE(fs::exists(out + "/Pick.class"));
            made = Cli(dir, {"flags", "Pick.class", std::to_string(c.method), c.flags, "--no-verify", "-o",
                             out + "/Pick.class"});
        }
        ASSERT_EQ(made.status, 0) << made.out;
        Outcome verify = Cli(out, {"verify", "Pick.class"});
        EXPECT_EQ(verify.status, 1);
        EXPECT_NE(verify.out.find(std::string("Pick.class: ") + c.finding + "\n"), std::string::npos) << verify.out;
        EXPECT_NE(verify.out.find("0 passed, 1 failed"), std::string::npos) << verify.out;
        Outcome jvm = Jvm(out, "Pick");
        EXPECT_TRUE(JvmRefuses(jvm)) << jvm.out;
    }
}

// A class older than version 50 is typed by inference: what the JVM takes
// passes, an underflow is found all the same.
// A handler that catches a class which is no Throwable (here the class
// itself), made by editing the exception table of the compiler's class.
TEST_F(VerifyTest, CatchTypeThatIsNoThrowable) {
    std::string bytes = ReadFile(dir + "/Pick.class");
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    ASSERT_TRUE(ParseClassFile(stream, nullptr, cf).ok());
    bool edited = false;
    for (TMethodInfo& m : cf.methods) {
        for (TCodeAttribute& a : m.attributes) {
            if (!a.opaque && !a.exception_table.empty()) {
                a.exception_table[0].catch_type = cf.this_class;
                edited = true;
            }
        }
    }
    ASSERT_TRUE(edited);
    std::string patched;
    ASSERT_TRUE(ClassFileBytes(cf, patched).ok());
    const std::string out = dir + "/catch";
    fs::create_directories(out);
    WriteFile(out + "/Pick.class", patched);
    Outcome verify = Cli(out, {"verify", "Pick.class"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("Pick.class: safe (Ljava/lang/String;)Ljava/lang/String; @5, line 4: exception table "
                              "entry 0 catches Pick, which is not a java/lang/Throwable\n"),
              std::string::npos)
        << verify.out;
    EXPECT_TRUE(JvmRefuses(Jvm(out, "Pick")));
}

TEST(VerifyOld, ClassesBeforeVersion50AreTypedByInference) {
    const std::string dir = CompileJava("verify-old", {{"Old.java",
        "public class Old {\n"
        "    static int pick(int a) { return a > 0 ? a + 2 : -a; }\n"
        "    public static void main(String[] s) { try { System.out.println(pick(s.length)); }\n"
        "        catch (RuntimeException e) { System.out.println(e); } }\n"
        "}\n"}});
    std::string bytes = ReadFile(dir + "/Old.class");
    bytes[6] = 0;
    bytes[7] = 49;
    WriteFile(dir + "/Old.class", bytes);
    ASSERT_EQ(Jvm(dir, "Old").status, 0);
    Outcome clean = Cli(dir, {"verify", "Old.class"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    WriteFile(dir + "/bad.asm", "iadd\nireturn\n");
    fs::create_directories(dir + "/bad");
    ASSERT_EQ(Cli(dir, {"apply", "Old.class", "1", "bad.asm", "--no-verify", "--keep-frames", "-o", "bad/Old.class"}).status, 0);
    Outcome found = Cli(dir + "/bad", {"verify", "Old.class"});
    EXPECT_EQ(found.status, 1);
    EXPECT_NE(found.out.find("Old.class: pick (I)I @0, line 1: iadd needs two ints on the stack, found none\n"),
              std::string::npos)
        << found.out;
    EXPECT_TRUE(JvmRefuses(Jvm(dir + "/bad", "Old")));
}

// A Code attribute with no code at all, which no listing can make.
TEST(VerifyBytes, CodeLengthZero) {
    Bytes pool;
    pool.utf8("Empty").u1(7).u2(1).utf8("java/lang/Object").u1(7).u2(3).utf8("main").utf8("([Ljava/lang/String;)V")
        .utf8("Code");
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(52).u2(8);
    b.data.insert(b.data.end(), pool.data.begin(), pool.data.end());
    b.u2(0x0021).u2(2).u2(4).u2(0).u2(0).u2(1);
    b.u2(0x0009).u2(5).u2(6).u2(1).u2(7).u4(12).u2(0).u2(1).u4(0).u2(0).u2(0);
    b.u2(0);
    const std::string dir = TempDir("verify-code-length-zero");
    WriteFile(dir + "/Empty.class", b.str());
    ClassSession session;
    ASSERT_TRUE(session.Load(dir + "/Empty.class"));
    Result<std::vector<Finding>> findings = session.Verify();
    ASSERT_TRUE(findings.ok());
    ASSERT_EQ(findings->size(), 1u);
    const Finding& f = findings->front();
    EXPECT_EQ(f.method, "main");
    EXPECT_EQ(f.descriptor, "([Ljava/lang/String;)V");
    EXPECT_EQ(f.severity, Finding::Error);
    EXPECT_EQ(f.Text(), "main ([Ljava/lang/String;)V: code length 0 is outside 1 to 65535");
    EXPECT_TRUE(JvmRefuses(Jvm(dir, "Empty")));
}

TEST(VerifySession, FindingsCarryOffsetAndLine) {
    const std::string dir = CompileJava("verify-session", {{"Pick.java", kPick}});
    ClassSession session;
    ASSERT_TRUE(session.LoadOpcodeTable(OpcodeTablePath()));
    ASSERT_TRUE(session.Load(dir + "/Pick.class"));
    ApplyOptions keep;
    keep.keepFrames = true;
    const std::vector<std::string> listing = {"iload_0", "iload_0", "iadd", "iconst_1", "iadd", "pop", "aconst_null",
                                              "ireturn"};
    ASSERT_TRUE(session.Apply(1, &listing, std::nullopt, keep));
    Result<std::vector<Finding>> findings = session.Verify();
    ASSERT_TRUE(findings.ok());
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_EQ(findings->front().offset, 7);
    EXPECT_EQ(findings->front().line, 8);
    EXPECT_EQ(findings->front().text, "ireturn needs int on the stack, found null");
    // A class path entry that cannot be read is a failure, not a finding.
    EXPECT_FALSE(session.Verify({dir + "/no-such.jar"}).ok());
}

// No false alarms: every class of java.base, and every fixture the JVM
// takes, passes with no error.
TEST(VerifyCorpus, JavaBaseAndFixturesPass) {
    for (const std::string& corpus : {JavaBaseDir(), FixtureClassesDir()}) {
        Outcome r = Cli(TELMORA_BUILD_DIR, {"verify", corpus});
        EXPECT_EQ(r.status, 0) << corpus;
        const std::size_t summary = r.out.rfind('\n', r.out.size() - 2);
        const std::string last = r.out.substr(summary == std::string::npos ? 0 : summary + 1);
        EXPECT_NE(last.find(" passed, 0 failed"), std::string::npos) << last;
        EXPECT_EQ(r.out.find(" failed\n"), r.out.size() - std::string(" failed\n").size());
    }
}

}  // namespace
}  // namespace telmora::test

namespace telmora::test {
namespace {

// Merges and checks of classes the compiler had and Telmora is not given
// (A, B and Base are deleted after compiling): the JVM, with them, loads the
// class; Telmora, without them, fails nothing and says what it could not
// check. An interface known on one side merges to Object whatever the other.
const char* const kAbsent =
    "class Base { }\n"
    "class A extends Base { }\n"
    "class B extends Base { }\n"
    "public class Absent {\n"
    "    static void use(Object o) { }\n"
    "    static int local(boolean f) { Object o; if (f) o = new A(); else o = new B(); return o.hashCode(); }\n"
    "    static void stack(boolean f) { use(f ? new A() : new B()); }\n"
    "    static int known(boolean f, Runnable r) { Object o; if (f) o = r; else o = new A(); use(f ? r : new A());\n"
    "        return o.hashCode(); }\n"
    "    static Base up() { return new A(); }\n"
    "    public static void main(String[] s) { System.out.println(local(true) + known(false, null) + up().hashCode());\n"
    "        stack(false); }\n"
    "}\n";

TEST(VerifyAbsent, ChecksThatNeedAClassNobodyHasAreNotErrors) {
    const std::string dir = CompileJava("verify-absent", {{"Absent.java", kAbsent}});
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(Jvm(dir, "Absent").status, 0);
    const std::string alone = dir + "/alone";
    fs::create_directories(alone);
    fs::copy_file(dir + "/Absent.class", alone + "/Absent.class");

    // relist --frames: the merges of A and B, on the stack and in a local
    // that is loaded after, need the classes; known() merges through Runnable.
    Outcome frames = Cli(alone, {"relist", "--frames", "Absent.class"});
    EXPECT_EQ(frames.status, 0) << frames.out;
    EXPECT_EQ(frames.out.find("FAIL "), std::string::npos) << frames.out;
    EXPECT_NE(frames.out.find("NOT CHECKED Absent.class#2 local: method local(Z)I, offset 23: the type of local 1 "
                              "needs class A"),
              std::string::npos)
        << frames.out;
    EXPECT_NE(frames.out.find("NOT CHECKED Absent.class#3 stack: method stack(Z)V, offset 21: merging A and B on "
                              "the stack needs class A"),
              std::string::npos)
        << frames.out;
    EXPECT_NE(frames.out.find("\n5 passed, 0 failed, 2 with checks not made\n"), std::string::npos) << frames.out;

    // verify: up()'s areturn of an A where a Base is wanted needs A.
    Outcome verify = Cli(alone, {"verify", "Absent.class"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("Absent.class: up ()LBase; @7, line 4: not checked: areturn of up needs Base, found A"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("\n0 passed, 0 failed, 1 with checks not made\n"), std::string::npos) << verify.out;

    // With the classes there, everything is checked and the summary is as it was.
    Outcome whole = Cli(dir, {"verify", "Absent.class"});
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(whole.out, "1 passed, 0 failed\n");
    Outcome wholeFrames = Cli(dir, {"relist", "--frames", "Absent.class"});
    EXPECT_EQ(wholeFrames.status, 0) << wholeFrames.out;
    EXPECT_EQ(wholeFrames.out, "7 passed, 0 failed\n");
}

}  // namespace
}  // namespace telmora::test

namespace telmora::test {
namespace {

// Absent's classes looked up where the user keeps them: in the jar the
// class is in, in --classpath (for every command that types code), and in
// the JDK named by --jdk, here one whose only module holds Base, A and B.
TEST(VerifyLookup, ClassesAreFoundInTheirOwnJarTheClassPathAndTheJdkGiven) {
    const std::string dir = CompileJava("verify-lookup", {{"Absent.java", kAbsent}});
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(Jvm(dir, "Absent").status, 0);
    const std::string jar = dir + "/all.jar";
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(JarProgram()) +
                         " cf all.jar Absent.class A.class B.class Base.class"),
              0);
    const std::string alone = dir + "/alone", deps = dir + "/deps";
    fs::create_directories(alone);
    fs::create_directories(deps);
    fs::copy_file(dir + "/Absent.class", alone + "/Absent.class");
    for (const char* name : {"A", "B", "Base"}) {
        fs::copy_file(dir + "/" + std::string(name) + ".class", deps + "/" + name + ".class");
    }

    // The class's own jar.
    Outcome inJar = Cli(dir, {"verify", "all.jar"});
    EXPECT_EQ(inJar.status, 0) << inJar.out;
    EXPECT_EQ(inJar.out, "4 passed, 0 failed\n");
    Outcome framesInJar = Cli(dir, {"relist", "--frames", "all.jar"});
    EXPECT_EQ(framesInJar.out, "10 passed, 0 failed\n");

    // --classpath, for relist --frames, verify, remove and flags alike.
    Outcome frames = Cli(alone, {"relist", "--frames", "--classpath", deps, "Absent.class"});
    EXPECT_EQ(frames.out, "7 passed, 0 failed\n");
    Outcome verify = Cli(alone, {"verify", "--classpath", deps, "Absent.class"});
    EXPECT_EQ(verify.out, "1 passed, 0 failed\n");
    const std::vector<std::vector<std::string>> edits = {{"remove", "Absent.class", "2"},
                                                         {"flags", "Absent.class", "5", "0x0008"}};
    for (const std::vector<std::string>& edit : edits) {
        std::vector<std::string> args = edit;
        args.insert(args.end(), {"-o", "Edited.class"});
        Outcome without = Cli(alone, args);
        EXPECT_EQ(without.status, 0) << without.out;
        EXPECT_NE(without.out.find("not checked: areturn of up needs Base, found A"), std::string::npos)
            << without.out;
        args.insert(args.end(), {"--classpath", deps});
        Outcome with = Cli(alone, args);
        EXPECT_EQ(with.status, 0) << with.out;
        EXPECT_EQ(with.out.find("not checked"), std::string::npos) << with.out;
    }
    EXPECT_EQ(Cli(alone, {"relist", "--classpath", deps, "Absent.class"}).status, 2);

    // --jdk: a JDK whose java.base module holds the classes. The installed
    // JDK's classes are then unknown, and Object stays assignable from all.
    const std::string fakeJdk = dir + "/fake-jdk";
    fs::create_directories(fakeJdk + "/jmods");
    // A jmod is "JM", 1, 0 and then a zip of classes/...; jmod itself takes
    // no classes without a package.
    fs::create_directories(dir + "/module/classes");
    for (const char* name : {"A", "B", "Base"}) {
        fs::copy_file(deps + "/" + name + ".class", dir + "/module/classes/" + name + ".class");
    }
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(JarProgram()) +
                         " cfM module.zip -C module classes && printf 'JM\\001\\000' > " +
                         ShellQuote(fakeJdk + "/jmods/java.base.jmod") + " && cat module.zip >> " +
                         ShellQuote(fakeJdk + "/jmods/java.base.jmod")),
              0);
    Outcome other = Cli(alone, {"verify", "--jdk", fakeJdk, "Absent.class"});
    EXPECT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(other.out.find("areturn of up"), std::string::npos) << other.out;
    Outcome missing = Cli(alone, {"verify", "--jdk", dir + "/no-such-jdk", "Absent.class"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("the JDK " + dir + "/no-such-jdk has no jmods folder"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace telmora::test
