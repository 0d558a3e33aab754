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
    "    public static long wide(long x) { return x; }\n"
    "}\n";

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

// Method indexes of Pick: 0 <init> ()V, 1 pick (I)I, 2 sum ([I)I, 3 safe, 5 wide (J)J.
// Its constants named below: 01 Object.<init>, 07 String.trim, 08 String,
// 0F "x", 11 System.out, 18 Pick, 24 Pick.safe, 2C PrintStream.println,
// 2D PrintStream.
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
    {"invokedynamic argument of the wrong class",
     {"iconst_0", "getstatic, 0011", "invokedynamic, 0028, 0000", "pop", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @4, line 3: invokedynamic makeConcatWithConstants(ILjava/lang/String;)Ljava/lang/String; argument 2 "
     "needs java/lang/String, found java/io/PrintStream"},
    // Object's clone is protected in java/lang: Pick may call it only on a Pick.
    {"protected method on another class's object",
     {"getstatic, 0011", "invokevirtual, <java/lang/Object/clone ()Ljava/lang/Object;>", "pop", "iconst_0", "ireturn"}, 1,
     nullptr,
     "pick (I)I @3, line 2: invokevirtual java/lang/Object.clone()Ljava/lang/Object; is protected in another package: "
     "the object needs Pick, found java/io/PrintStream"},
    {"code after a return without a frame", {"iload_0", "ireturn", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @2, line 3: control never comes here from the instruction before, so the StackMapTable needs a frame "
     "here, and it has none"},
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
    // Return instructions that do not fit the descriptor.
    {"ireturn in a String method", {"iconst_0", "nop", "nop", "nop", "ireturn", "astore_1", "ldc, 0F", "areturn"}, 3,
     nullptr, "safe (Ljava/lang/String;)Ljava/lang/String; @4, line 5: ireturn in a method that returns java/lang/String"},
    {"ireturn in a long method", {"iconst_0", "ireturn"}, 5, nullptr,
     "wide (J)J @1, line 2: ireturn in a method that returns long"},
    {"ireturn in a void method", {"aload_0", "invokespecial, 0001", "iconst_0", "ireturn"}, 0, nullptr,
     "<init> ()V @5, line 4: ireturn in a method that returns void"},
    {"return in an int method", {"return"}, 1, nullptr, "pick (I)I @0, line 1: return in a method that returns int"},
    {"lreturn in an int method", {"lconst_0", "lreturn"}, 1, nullptr,
     "pick (I)I @1, line 2: lreturn in a method that returns int"},
    {"freturn in an int method", {"fconst_0", "freturn"}, 1, nullptr,
     "pick (I)I @1, line 2: freturn in a method that returns int"},
    {"areturn in an int method", {"aconst_null", "areturn"}, 1, nullptr,
     "pick (I)I @1, line 2: areturn in a method that returns int"},
    // Objects used before their <init>.
    {"uninitialized receiver", {"new, 0008", "invokevirtual, 0007", "pop", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @3, line 2: invokevirtual needs an initialized reference on the stack, found uninitialized(0)"},
    {"uninitialized argument", {"new, 0008", "invokestatic, 0024", "pop", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @3, line 2: invokestatic needs an initialized reference on the stack, found uninitialized(0)"},
    {"uninitialized field value", {"new, 002D", "putstatic, 0011", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @3, line 2: putstatic needs an initialized reference on the stack, found uninitialized(0)"},
    {"uninitialized array element", {"iconst_1", "anewarray, 0008", "iconst_0", "new, 0008", "aastore", "iconst_0", "ireturn"},
     1, nullptr, "pick (I)I @8, line 5: aastore needs an initialized reference on the stack, found uninitialized(5)"},
    {"uninitialized return value", {"new, 0008", "nop", "areturn", "astore_1", "ldc, 0F", "areturn"}, 3, nullptr,
     "safe (Ljava/lang/String;)Ljava/lang/String; @4, line 3: areturn needs an initialized reference on the stack, "
     "found uninitialized(0)"},
    {"constructor without super()", {"return"}, 0, nullptr,
     "<init> ()V @0, line 1: the constructor returns before it calls super() or this()"},
    {"<init> of another class than new's", {"new, 0018", "invokespecial, 0001", "iconst_0", "ireturn"}, 1, nullptr,
     "pick (I)I @3, line 2: invokespecial of java/lang/Object.<init> on uninitialized(0), which new made of class Pick"},
    // invokespecial of a class that is none of the class's own.
    {"invokespecial of an unrelated class", {"getstatic, 0011", "ldc, 0F", "invokespecial, 002C", "iconst_0", "ireturn"}, 1,
     nullptr,
     "pick (I)I @5, line 3: invokespecial java/io/PrintStream.println(Ljava/lang/String;)V names java/io/PrintStream, "
     "which is neither Pick, a superclass of it nor a direct superinterface"},
    // Array instructions on what is not an array of their kind.
    {"arraylength of a string", {"ldc, 0F", "arraylength", "ireturn"}, 1, nullptr,
     "pick (I)I @2, line 2: arraylength needs an array on the stack, found java/lang/String"},
    {"iaload from an array of strings", {"iconst_1", "anewarray, 0008", "iconst_0", "iaload", "ireturn"}, 1, nullptr,
     "pick (I)I @5, line 4: iaload needs an array of int on the stack, found [Ljava/lang/String;"},
    {"baload from an int array", {"iconst_1", "newarray, 0A", "iconst_0", "baload", "ireturn"}, 1, nullptr,
     "pick (I)I @4, line 4: baload needs an array of byte or boolean on the stack, found [I"},
    {"caload from a byte array", {"iconst_1", "newarray, 08", "iconst_0", "caload", "ireturn"}, 1, nullptr,
     "pick (I)I @4, line 4: caload needs an array of char on the stack, found [B"},
    {"iastore into a float array", {"iconst_1", "newarray, 06", "iconst_0", "iconst_0", "iastore", "iconst_0", "ireturn"}, 1,
     nullptr, "pick (I)I @5, line 5: iastore needs an array of int on the stack, found [F"},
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
            // Headed as disasm heads it, so that the lines apply names in
            // the file are the lines verify names in disasm's listing.
            const std::string finding = c.finding;
            std::string text = "== " + std::to_string(c.method) + " " + finding.substr(0, finding.find(' ')) + "\n";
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


// What javac writes into constructors (a branch before this(), an inner
// class's outer instance stored before super()) and beside them (switch on
// strings, try/finally, generics) passes; edits that break what the JVM
// demands of uninitialized objects are refused by apply, found by verify
// and refused by the JVM.
const char* const kCtor =
    "import java.util.Arrays;\n"
    "import java.util.List;\n"
    "public class Ctor {\n"
    "    int y;\n"
    "    Ctor(int x) { super(); if (x > 0) y = 1; }\n"
    "    Ctor(boolean b) { this(b ? 1 : 2); }\n"
    "    class Inner { int v() { return y; } }\n"
    "    static int[][] grid() { return new int[1][]; }\n"
    "    static <T extends Comparable<T>> T max(List<T> xs) {\n"
    "        T best = null;\n"
    "        for (T x : xs) { if (best == null || x.compareTo(best) > 0) best = x; }\n"
    "        return best;\n"
    "    }\n"
    "    static int kind(String s) { switch (s) { case \"a\": return 1; case \"b\": return 2; default: return 0; } }\n"
    "    static int guarded(int[] xs) { int n = 0; try { n = xs[0]; } finally { n++; } return n; }\n"
    "    public static void main(String[] a) {\n"
    "        Ctor c = new Ctor(true);\n"
    "        System.out.println(c.new Inner().v() + grid().length + max(Arrays.asList(\"p\", \"q\")) + kind(\"b\") +\n"
    "                           guarded(new int[] {4}));\n"
    "    }\n"
    "}\n";

TEST(VerifyConstructors, JavacsCodePassesAndBrokenInitializationIsRefused) {
    // Without debug tables, which the edits would leave longer than the code.
    const std::string dir = CompileJava("verify-ctor", {{"Ctor.java", kCtor}}, "-g:none");
    ASSERT_FALSE(dir.empty());
    Outcome clean = Cli(dir, {"verify", "Ctor.class", "Ctor$Inner.class"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "2 passed, 0 failed\n");
    Outcome frames = Cli(dir, {"relist", "--frames", "."});
    EXPECT_EQ(frames.status, 0) << frames.out;
    Outcome ran = Jvm(dir, "Ctor");
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out, "2q25\n");
    // Methods: 0 <init> (I)V, 1 <init> (Z)V, 2 grid ()[[I. Constants: 01
    // Object.<init>, 10 the class [I, 47 Ctor$Inner.<init>.
    struct Case {
        const char* label;
        std::vector<std::string> listing;
        int method;
        const char* finding;
    };
    const Case cases[] = {
        // local 0 no longer holds this, but this is still uninitialized:
        // the frame at the return, which holds no uninitializedThis, says otherwise.
        {"this uninitialized at a frame without uninitializedThis",
         {"aconst_null", "astore_0", "iload_1", "ifle, 000A", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "return"}, 0,
         "<init> (I)V @13, line 12: this is not initialized on the way here (no super() or this() yet), but the frame "
         "here holds no uninitializedThis"},
        {"<init> of a class that is neither this nor its superclass",
         {"aload_0", "aconst_null", "invokespecial, 0047", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "nop", "return"},
         0,
         "<init> (I)V @2, line 3: invokespecial of Ctor$Inner.<init> on uninitializedThis, which only Ctor.<init> or "
         "java/lang/Object.<init> may initialize"},
        {"new of an array class", {"new, 0010", "areturn"}, 2,
         "grid ()[[I @0, line 1: new of the array class [I, which only newarray, anewarray and multianewarray make"},
    };
    // Recomputed frames cannot say that this is initialized on one path
    // to the return and not on the other.
    WriteFile(dir + "/half.asm", "iload_1\nifle, 0007\naload_0\ninvokespecial, 0001\nreturn\n");
    Outcome half = Cli(dir, {"apply", "Ctor.class", "0", "half.asm", "--no-verify", "-o", dir + "/Half.class"});
    EXPECT_EQ(half.status, 1);
    EXPECT_NE(half.out.find("method <init>(I)V, offset 8: a path comes here before super() or this() and the frame "
                            "here cannot say so"),
              std::string::npos)
        << half.out;
    EXPECT_FALSE(fs::exists(dir + "/Half.class"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = dir + "/case" + std::to_string(n++);
        fs::create_directories(out);
        fs::copy_file(dir + "/Ctor$Inner.class", out + "/Ctor$Inner.class");
        // Headed as disasm heads it, so that apply and verify name one line.
        const std::string finding = c.finding;
        std::string text = "== " + std::to_string(c.method) + " " + finding.substr(0, finding.find(' ')) + "\n";
        for (const std::string& line : c.listing) {
            text += line + "\n";
        }
        WriteFile(out + ".asm", text);
        Outcome refused = Cli(dir, {"apply", "Ctor.class", std::to_string(c.method), out + ".asm", "--keep-frames", "-o",
                                    out + "/Ctor.class"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find(c.finding), std::string::npos) << refused.out;
        ASSERT_EQ(Cli(dir, {"apply", "Ctor.class", std::to_string(c.method), out + ".asm", "--keep-frames", "--no-verify",
                            "-o", out + "/Ctor.class"})
                      .status,
                  0);
        Outcome verify = Cli(out, {"verify", "Ctor.class"});
        EXPECT_EQ(verify.status, 1);
        EXPECT_NE(verify.out.find(std::string("Ctor.class: ") + c.finding + "\n"), std::string::npos) << verify.out;
        Outcome jvm = Jvm(out, "Ctor");
        EXPECT_TRUE(JvmRefuses(jvm)) << jvm.out;
    }
}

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

const char* const kOld =
    "public class Old {\n"
    "    static int pick(int a) { return a > 0 ? a + 2 : -a; }\n"
    "    public static void main(String[] s) { try { System.out.println(pick(s.length)); }\n"
    "        catch (RuntimeException e) { System.out.println(e); } }\n"
    "}\n";

// The class file's version set to major.
void SetMajor(const std::string& path, int major) {
    std::string bytes = ReadFile(path);
    bytes[6] = 0;
    bytes[7] = static_cast<char>(major);
    WriteFile(path, bytes);
}

// A protected field of a superclass in another package, read through an
// object that is not of the class itself: the JVM's protected check.
TEST(VerifyProtected, FieldOfASuperclassInAnotherPackage) {
    const std::string dir = CompileJava(
        "verify-protected",
        {{"q/Base.java", "package q; public class Base { protected int x = 7; }\n"},
         {"p/Sub.java", "package p; public class Sub extends q.Base {\n"
                        "    int viaSuper(q.Base other) { return super.x; }\n"
                        "    public static void main(String[] a) { System.out.println(new Sub().viaSuper(new q.Base())); }\n"
                        "}\n"}});
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(Cli(dir, {"verify", "p/Sub.class", "q/Base.class"}).out, "2 passed, 0 failed\n");
    Outcome ran = Jvm(dir, "p.Sub");
    EXPECT_EQ(ran.out, "7\n");
    // Methods of Sub: 0 <init>, 1 viaSuper, 2 main.
    WriteFile(dir + "/other.asm", "== 1 viaSuper\naload_1\ngetfield, <q/Base/x I>\nireturn\n");
    const char* finding = "p/Sub.class: viaSuper (Lq/Base;)I @1, line 2: getfield q/Base.x is protected in another "
                          "package: the object needs p/Sub, found q/Base\n";
    fs::create_directories(dir + "/out/p");
    Outcome refused = Cli(dir, {"apply", "p/Sub.class", "1", "other.asm", "-o", dir + "/out/p/Sub.class"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find(finding), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(dir + "/out/p/Sub.class"));
    ASSERT_EQ(Cli(dir, {"apply", "p/Sub.class", "1", "other.asm", "--no-verify", "-o", dir + "/out/p/Sub.class"}).status, 0);
    fs::create_directories(dir + "/out/q");
    fs::copy_file(dir + "/q/Base.class", dir + "/out/q/Base.class");
    Outcome verify = Cli(dir + "/out", {"verify", "p/Sub.class"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find(finding), std::string::npos) << verify.out;
    Outcome jvm = Jvm(dir + "/out", "p.Sub");
    EXPECT_TRUE(JvmRefuses(jvm)) << jvm.out;
    EXPECT_NE(jvm.out.find("Bad access to protected data in getfield"), std::string::npos) << jvm.out;
}

// A class older than version 50 is typed by inference: what the JVM takes
// passes (relist --frames has no frames to compare), an underflow is found
// all the same, and so is a constructor that calls super() on one path only.
TEST(VerifyOld, ClassesBeforeVersion50AreTypedByInference) {
    const std::string dir = CompileJava("verify-old", {{"Old.java", kOld}});
    SetMajor(dir + "/Old.class", 49);
    // As an old compiler writes it: no StackMapTable (renamed, the JVM
    // skips the attribute as one it does not know).
    std::string bytes = ReadFile(dir + "/Old.class");
    const std::size_t table = bytes.find("StackMapTable");
    ASSERT_NE(table, std::string::npos);
    bytes[table] = 'X';
    WriteFile(dir + "/Old.class", bytes);
    ASSERT_EQ(Jvm(dir, "Old").status, 0);
    Outcome clean = Cli(dir, {"verify", "Old.class"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    Outcome frames = Cli(dir, {"relist", "--frames", "Old.class"});
    EXPECT_EQ(frames.status, 0) << frames.out;
    EXPECT_NE(frames.out.find(" passed, 0 failed"), std::string::npos) << frames.out;
    struct Case {
        int method;
        const char* listing;
        const char* finding;
    };
    const Case cases[] = {
        {1, "iadd\nireturn\n", "Old.class: pick (I)I @0, line 1: iadd needs two ints on the stack, found none\n"},
        // Object.<init> is constant 1; the paths meet at the return.
        {0, "iconst_0\nifeq, 0007\naload_0\ninvokespecial, 0001\nreturn\n",
         "Old.class: <init> ()V @8, line 5: the constructor returns before it calls super() or this()\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        const std::string out = dir + "/bad" + std::to_string(n++);
        WriteFile(out + ".asm", c.listing);
        fs::create_directories(out);
        ASSERT_EQ(Cli(dir, {"apply", "Old.class", std::to_string(c.method), out + ".asm", "--no-verify", "--keep-frames", "-o",
                            out + "/Old.class"})
                      .status,
                  0);
        Outcome found = Cli(out, {"verify", "Old.class"});
        EXPECT_EQ(found.status, 1);
        EXPECT_NE(found.out.find(c.finding), std::string::npos) << found.out;
        EXPECT_TRUE(JvmRefuses(Jvm(out, "Old")));
    }
}

// Version 50 is checked by its StackMapTable, and where that fails the JVM
// types the class by inference: code that is right with frames that are
// wrong loads, with a note; from version 51 on it does not.
TEST(VerifyOld, Version50FallsBackToInference) {
    const std::string dir = CompileJava("verify-fallback", {{"Old.java", kOld}}, "-g:none");
    // The frames stay where the old code's branches went.
    WriteFile(dir + "/short.asm", "iload_0\niconst_2\niadd\nireturn\n");
    for (int major : {50, 51}) {
        SCOPED_TRACE(major);
        const std::string in = dir + "/v" + std::to_string(major);
        fs::create_directories(in + "/out");
        fs::copy_file(dir + "/Old.class", in + "/Old.class");
        SetMajor(in + "/Old.class", major);
        ASSERT_EQ(Jvm(in, "Old").status, 0);
        Outcome applied = Cli(in, {"apply", "Old.class", "1", "../short.asm", "--keep-frames", "-o", "out/Old.class"});
        Outcome verify = Cli(in + "/out", {"verify", "Old.class"});
        if (major == 50) {
            EXPECT_EQ(applied.status, 0) << applied.out;
            EXPECT_EQ(verify.status, 0) << verify.out;
            EXPECT_NE(verify.out.find("Old.class: pick (I)I: note: the StackMapTable does not fit the code (the "
                                      "StackMapTable has a frame at offset "),
                      std::string::npos)
                << verify.out;
            EXPECT_NE(verify.out.find("the JVM then types a class of version 50 by inference, which passes\n"),
                      std::string::npos)
                << verify.out;
            EXPECT_NE(verify.out.find("1 passed, 0 failed"), std::string::npos) << verify.out;
            Outcome ran = Jvm(in + "/out", "Old");
            EXPECT_EQ(ran.status, 0) << ran.out;
        } else {
            EXPECT_EQ(applied.status, 1) << applied.out;
            ASSERT_EQ(Cli(in, {"apply", "Old.class", "1", "../short.asm", "--keep-frames", "--no-verify", "-o",
                               "out/Old.class"})
                          .status,
                      0);
            verify = Cli(in + "/out", {"verify", "Old.class"});
            EXPECT_EQ(verify.status, 1) << verify.out;
            EXPECT_NE(verify.out.find("Old.class: pick (I)I: the StackMapTable has a frame at offset "),
                      std::string::npos)
                << verify.out;
            EXPECT_TRUE(JvmRefuses(Jvm(in + "/out", "Old")));
        }
    }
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

// super() inside a try block whose handler calls super() again and returns,
// which no compiler writes: the handler's frame and the flags fit, but a
// constructor whose super() failed could return an object never
// initialized, so the JVM wants such a handler to end in athrow.
TEST(VerifyBytes, SuperInsideATryBlockWhoseHandlerReturns) {
    Bytes pool;
    pool.utf8("Try").u1(7).u2(1).utf8("java/lang/Object").u1(7).u2(3).utf8("<init>").utf8("()V")
        .u1(12).u2(5).u2(6).u1(10).u2(4).u2(7).utf8("Code").utf8("StackMapTable")
        .utf8("java/lang/RuntimeException").u1(7).u2(11).utf8("main").utf8("([Ljava/lang/String;)V")
        .u1(10).u2(2).u2(7);
    // <init>: aload_0, invokespecial Object.<init>, return; the handler of
    // RuntimeException at 5 (its frame: uninitializedThis and the exception):
    // pop, aload_0, invokespecial Object.<init>, return.
    Bytes init;
    init.u2(0x0001).u2(5).u2(6).u2(1).u2(9).u4(43).u2(1).u2(1).u4(11).hex("2AB70008B1 572AB70008B1");
    init.u2(1).u2(0).u2(4).u2(5).u2(12);
    init.u2(1).u2(10).u4(6).u2(1).u1(64 + 5).u1(7).u2(12);
    // main: new Try, dup, invokespecial Try.<init>, pop, return.
    Bytes main;
    main.u2(0x0009).u2(13).u2(14).u2(1).u2(9).u4(21).u2(2).u2(1).u4(9).hex("BB0002 59 B7000F 57 B1").u2(0).u2(0);
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(52).u2(16);
    b.data.insert(b.data.end(), pool.data.begin(), pool.data.end());
    b.u2(0x0021).u2(2).u2(4).u2(0).u2(0).u2(2);
    b.data.insert(b.data.end(), init.data.begin(), init.data.end());
    b.data.insert(b.data.end(), main.data.begin(), main.data.end());
    b.u2(0);
    const std::string dir = TempDir("verify-super-in-try");
    WriteFile(dir + "/Try.class", b.str());
    Outcome verify = Cli(dir, {"verify", "Try.class"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("Try.class: <init> ()V @1, line 2: invokespecial of java/lang/Object.<init> on "
                              "uninitializedThis inside a try block whose handler at 5 can end otherwise than by "
                              "athrow\n"),
              std::string::npos)
        << verify.out;
    Outcome jvm = Jvm(dir, "Try");
    EXPECT_TRUE(JvmRefuses(jvm)) << jvm.out;
    EXPECT_NE(jvm.out.find("try block"), std::string::npos) << jvm.out;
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
