// A method's Java source cut out of its class's decompiled source: the
// declaration whose parameter types fit the descriptor, the static block,
// compiler-made methods, and the same text through telmora-cli on the JDK's
// own classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session/ClassSession.h"
#include "source/MethodSource.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;
using telmora::source::MethodRef;
using telmora::source::MethodSourceText;

namespace {

// As Procyon lays a class out, with overloads of equal arity, generics,
// varargs, nested classes and JAD's older forms.
const char* const kJava = R"(package com.ex;

import java.util.*;

public class Main<K extends Comparable<K>, V>
{
    private int count;
    
    static {
        Main.count0 = 7;
        if (Main.count0 > 1) {
            System.out.println("x");
        }
    }
    
    public Main(final int count) {
        this.count = count;
    }
    
    public Main(final String s) {
        this(s.length());
    }
    
    public int add(final int n, final int n2) {
        return n + n2;
    }
    
    public long add(final long n, final int n2) {
        return n + n2;
    }
    
    public String add(final String s, final int n) {
        return s + n;
    }
    
    public java.lang.String add(final java.lang.String[] array, final int n) {
        return array[n];
    }
    
    public char[] chars(final char[] array) {
        return array;
    }
    
    public int[][] grid(final int[][] array) {
        return array;
    }
    
    public static String join(final String sep, final Object... parts) {
        return sep;
    }
    
    public V put(final K k, final V v) {
        return v;
    }
    
    public <T extends Number> T first(final List<? extends T> list, final T[] array) {
        return list.get(0);
    }
    
    public void visit(final Map.Entry<K, V> entry, @Deprecated final Inner inner) {
        entry.getKey();
    }
    
    public static void main(String args[])
    {
        run(() -> System.out.println(args.length));
    }
    
    public int compareTo(final Main o) {
        return 0;
    }
    
    class Inner
    {
        Inner(final String s) {
            Main.this.count = s.length();
        }
        
        int add(final int n, final int n2) {
            return n - n2;
        }
    }
}
)";

// When the text has no newline, find returns npos and substr gives the whole string, so one-line
// and empty texts need no special case.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Resolves the rows against the one text kJava and compares just the header line; how far a cut
// reaches is the next test's subject. The rows for put and first rest on Java's erasure: K extends
// Comparable<K> appears in the descriptor as Comparable, the unbounded V as Object and T extends
// Number as Number, so type variables have to be matched through their bounds.
TEST(MethodSource, DescriptorPicksTheDeclaration) {
    const struct {
        const char* thisClass;
        const char* name;
        const char* descriptor;
        const char* firstLine;  // of the text shown
    } cases[] = {
        // Overloads of one name and the same number of parameters.
        {"com/ex/Main", "add", "(II)I", "    public int add(final int n, final int n2) {"},
        {"com/ex/Main", "add", "(JI)J", "    public long add(final long n, final int n2) {"},
        {"com/ex/Main", "add", "(Ljava/lang/String;I)Ljava/lang/String;", "    public String add(final String s, final int n) {"},
        {"com/ex/Main", "add", "([Ljava/lang/String;I)Ljava/lang/String;",
         "    public java.lang.String add(final java.lang.String[] array, final int n) {"},
        {"com/ex/Main", "<init>", "(I)V", "    public Main(final int count) {"},
        {"com/ex/Main", "<init>", "(Ljava/lang/String;)V", "    public Main(final String s) {"},
        // Arrays, varargs, type variables of the class and of the method,
        // nested types by their simple names, annotations on parameters.
        {"com/ex/Main", "chars", "([C)[C", "    public char[] chars(final char[] array) {"},
        {"com/ex/Main", "grid", "([[I)[[I", "    public int[][] grid(final int[][] array) {"},
        {"com/ex/Main", "join", "(Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/String;",
         "    public static String join(final String sep, final Object... parts) {"},
        {"com/ex/Main", "put", "(Ljava/lang/Comparable;Ljava/lang/Object;)Ljava/lang/Object;",
         "    public V put(final K k, final V v) {"},
        {"com/ex/Main", "first", "(Ljava/util/List;[Ljava/lang/Number;)Ljava/lang/Number;",
         "    public <T extends Number> T first(final List<? extends T> list, final T[] array) {"},
        {"com/ex/Main", "visit", "(Ljava/util/Map$Entry;Lcom/ex/Main$Inner;)V",
         "    public void visit(final Map.Entry<K, V> entry, @Deprecated final Inner inner) {"},
        // JAD's "String args[]" and the brace on the next line.
        {"com/ex/Main", "main", "([Ljava/lang/String;)V", "    public static void main(String args[])"},
        // An inner class's constructor takes its outer instance first.
        {"com/ex/Main$Inner", "<init>", "(Lcom/ex/Main;Ljava/lang/String;)V", "        Inner(final String s) {"},
        {"com/ex/Main", "<clinit>", "()V", "    static {"},
        // Nothing fits: a primitive never stands for a reference, nor an array for a plain type.
        {"com/ex/Main", "add", "(IJ)I",
         "// No declaration of add in the decompiled source has the parameter types (int, long). The whole class:"},
        {"com/ex/Main", "chars", "(C)[C",
         "// No declaration of chars in the decompiled source has the parameter types (char). The whole class:"},
        {"com/ex/Main", "missing", "()V", "// No declaration of missing() in the decompiled source. The whole class:"},
        {"com/ex/Main", "put", "(ILjava/lang/Object;)Ljava/lang/Object;",
         "// No declaration of put in the decompiled source has the parameter types (int, java.lang.Object). The "
         "whole class:"},
    };
    for (const auto& c : cases) {
        // The flags are 0, so a row is looked up as an ordinary declared method and not as a
        // compiler-made one. A lookup that fits nothing still returns text, whose first line is
        // then the note; that is why the failing rows can share this comparison.
        const std::string text = MethodSourceText(kJava, {c.thisClass, c.name, c.descriptor, 0});
        EXPECT_EQ(FirstLine(text), c.firstLine) << c.name << c.descriptor;
    }
}

TEST(MethodSource, CutsFromHeaderToTheClosingBraceOfItsIndentation) {
    // The nested if closes at eight spaces. The cut must run past that brace to the one at the
    // four spaces of the static line, and it ends there without a newline.
    EXPECT_EQ(MethodSourceText(kJava, {"com/ex/Main", "<clinit>", "()V", 0x0008}),
              "    static {\n        Main.count0 = 7;\n        if (Main.count0 > 1) {\n"
              "            System.out.println(\"x\");\n        }\n    }");
    EXPECT_EQ(MethodSourceText(kJava, {"com/ex/Main", "main", "([Ljava/lang/String;)V", 0x0009}),
              "    public static void main(String args[])\n    {\n"
              "        run(() -> System.out.println(args.length));\n    }");
    // A member of the nested class is not the outer class's, even with the same types.
    EXPECT_EQ(MethodSourceText(kJava, {"com/ex/Main", "add", "(II)I", 0}),
              "    public int add(final int n, final int n2) {\n        return n + n2;\n    }");
}

TEST(MethodSource, NoMatchShowsANoteAndTheWholeClass) {
    const std::string text = MethodSourceText(kJava, {"com/ex/Main", "add", "(IJ)I", 0});
    const std::string note = FirstLine(text);
    // kJava ends in a newline and the returned text does not, hence the size() - 1. The note's
    // wording is checked in the descriptor test; here it matters that the unchanged class follows
    // it.
    EXPECT_EQ(text, note + "\n" + std::string(kJava).substr(0, std::string(kJava).size() - 1));
}

// The middle part of a lambda's name tells where it stands: main is a method, new a constructor
// and static the static block. The lambda's own descriptor does not choose among overloads:
// lambda$new$1 has ()V, yet the text shown starts at Main(final int count). The bridge row
// likewise has Object where the declared compareTo takes Main.
TEST(MethodSource, CompilerMadeMethodsSayWhatTheyAre) {
    const struct {
        const char* name;
        const char* descriptor;
        // Access flags with the JVM's bit values: 0x1000 is synthetic, 0x0040 bridge, 0x0008
        // static, 0x0002 private and 0x0001 public. So 0x1041 is a public synthetic bridge, and
        // 0x100A a private static synthetic method.
        uint16_t flags;
        const char* firstLine;
        const char* secondLine;
    } cases[] = {
        {"lambda$main$0", "([Ljava/lang/String;)V", 0x100A,
         "// lambda$main$0 is synthetic: the compiler made it of a lambda expression in main. The lambda stands in:",
         "    public static void main(String args[])"},
        {"lambda$new$1", "()V", 0x1002,
         "// lambda$new$1 is synthetic: the compiler made it of a lambda expression in a constructor. The lambda "
         "stands in:",
         "    public Main(final int count) {"},
        {"lambda$static$2", "()V", 0x100A,
         "// lambda$static$2 is synthetic: the compiler made it of a lambda expression in the static block. The "
         "lambda stands in:",
         "    static {"},
        {"compareTo", "(Ljava/lang/Object;)I", 0x1041,
         "// compareTo(java.lang.Object) is a bridge method: the compiler made it to pass calls on to the declared "
         "compareTo. That method:",
         "    public int compareTo(final Main o) {"},
        {"access$000", "(Lcom/ex/Main;)I", 0x1008,
         "// access$000(com.ex.Main) is synthetic: the compiler made it, and the source has no declaration of it. "
         "The whole class:",
         "package com.ex;"},
    };
    for (const auto& c : cases) {
        const std::string text = MethodSourceText(kJava, {"com/ex/Main", c.name, c.descriptor, c.flags});
        // Splits the note from the source below it. Without a newline cut would be npos and cut +
        // 1 would wrap to 0, so the second check would see the first line again and fail.
        const std::size_t cut = text.find('\n');
        EXPECT_EQ(text.substr(0, cut), c.firstLine) << c.name;
        EXPECT_EQ(FirstLine(text.substr(cut + 1)), c.secondLine) << c.name;
    }
    // A class initialiser whose work the decompiler moved into the fields.
    const std::string noBlock = MethodSourceText("class A {\n    static int x = 1;\n}\n", {"A", "<clinit>", "()V", 8});
    // A non-final static field with an initialiser is enough to give a class a <clinit>, so the
    // method can exist with no static block to cut. The note then explains this, and the class
    // follows without its last newline.
    EXPECT_EQ(noBlock,
              "// <clinit>: the decompiled source has no \"static { ... }\" block; its work is in the fields' "
              "initialisers. The whole class:\nclass A {\n    static int x = 1;\n}");
}

TEST(MethodSource, DescriptorsAsJava) {
    EXPECT_EQ(source::DescriptorAsJava("([CILjava/util/Map$Entry;[[Ljava/lang/String;)V"),
              "(char[], int, java.util.Map.Entry, java.lang.String[][])");
    EXPECT_EQ(source::DescriptorAsJava("()V"), "()");
    EXPECT_EQ(source::DescriptorAsJava("(L;)V"), "(L;)V");
    // Three malformed descriptors: no closing parenthesis, a letter that is no type, and a second
    // V after the return type. The last shows that the part behind the parentheses is checked too.
    EXPECT_FALSE(source::DescriptorParameters("(I"));
    EXPECT_FALSE(source::DescriptorParameters("(Q)V"));
    EXPECT_FALSE(source::DescriptorParameters("(I)VV"));
}

// ---------------------------------------------------------------------------
// With the real decompiler, through the session and telmora-cli.

std::string Quote(const std::string& s) {
    // Inside single quotes a POSIX shell expands nothing, but a single quote cannot be escaped
    // there. It is written as close, escaped quote, reopen: it's becomes 'it'\''s'. An empty
    // argument becomes '' and still counts as one.
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program through the shell and keeps its streams apart: RunCommand collects standard
// output, while standard error goes to errFile and is read back afterwards. The redirection
// truncates that file, so calls in a row can share it. Its folder must exist, as the shell opens
// the file before starting the program.
Ran Cli(const std::string& program, const std::vector<std::string>& args, const std::string& errFile) {
    std::string cmd = Quote(program);
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += Quote(a);
    }
    cmd += " 2>";
    cmd += Quote(errFile);
    Ran r;
    r.status = RunCommand(cmd, &r.out);
    r.err = ReadFile(errFile);
    return r;
}

// The index of method name + descriptor in the class loaded.
std::size_t IndexOf(const ClassSession& session, const std::string& name, const std::string& descriptor) {
    // A class file cannot hold two methods with the same name and descriptor, so the first match
    // is the one. The tests pass this position on as the index argument of the source command.
    const std::vector<MethodSummary> methods = session.Methods();
    for (std::size_t i = 0; i < methods.size(); ++i) {
        if (methods[i].name == name && methods[i].descriptor == descriptor) {
            return i;
        }
    }
    // The ASSERT macros return without a value, so they do not compile in a function that returns
    // one. ADD_FAILURE fails the test and goes on; the 0 just gives the caller a number.
    ADD_FAILURE() << "no method " << name << descriptor;
    return 0;
}

const std::string kCli = std::string(TELMORA_BUILD_DIR) + "/telmora-cli";

TEST(MethodSourceCli, StringConstructorsAndIntegersStaticBlock) {
    const std::string dir = TempDir("source-cli");
    const std::string string = JavaBaseDir() + "/java/lang/String.class";
    const std::string integer = JavaBaseDir() + "/java/lang/Integer.class";
    ClassSession s, i;
    ASSERT_TRUE(s.Load(string));
    ASSERT_TRUE(i.Load(integer));
    const struct {
        std::string file;
        std::size_t index;
        const char* firstLine;
    } cases[] = {
        {string, IndexOf(s, "<init>", "([C)V"), "    public String(final char[] value) {"},
        {string, IndexOf(s, "<init>", "([III)V"), "    public String(final int[] codePoints, final int offset, final int count) {"},
        {integer, IndexOf(i, "<clinit>", "()V"), "    static {"},
    };
    for (const auto& c : cases) {
        const Ran r = Cli(kCli, {"source", c.file, std::to_string(c.index)}, dir + "/err");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FirstLine(r.out), c.firstLine);
        // A member's closing brace stands at four spaces, a whole class's at the margin, so this
        // also rejects the fallback that shows the class. The newline comes on top of the cut,
        // which itself ends at the brace.
        EXPECT_TRUE(r.out.ends_with("\n    }\n")) << r.out;
    }
}

TEST(MethodSourceCli, EveryDeclaredMethodOfStringAndIntegerIsFound) {
    for (const char* name : {"/java/lang/String.class", "/java/lang/Integer.class"}) {
        const std::string file = JavaBaseDir() + name;
        ClassSession session;
        ASSERT_TRUE(session.Load(file));
        const Result<std::string> java = DecompileClassFile(TELMORA_BUILD_DIR, file);
        ASSERT_TRUE(java) << java.status().text;
        const std::vector<MethodSummary> methods = session.Methods();
        for (std::size_t k = 0; k < methods.size(); ++k) {
            const Result<std::string> text = session.MethodSource(k, *java);
            ASSERT_TRUE(text);
            if (methods[k].flags & 0x1000) {  // compiler-made: a note, then what it belongs to
                EXPECT_TRUE(text->starts_with("// ")) << methods[k].name;
                continue;
            }
            // A text that starts with // is the note of a lookup that found nothing, which a
            // declared method must not get. The failure message repeats that note.
            EXPECT_FALSE(text->starts_with("//")) << name << " " << methods[k].name << methods[k].descriptor << "\n"
                                                  << FirstLine(*text);
        }
    }
}

TEST(MethodSourceCli, FailuresSayWhyWithStatusOne) {
    const std::string dir = TempDir("source-cli-failures");
    // A program folder without JAD/: the decompiler is missing.
    const std::string lonely = dir + "/bin/telmora-cli";
    // The program gets a folder of its own because it looks for the launcher in JAD beside itself.
    // There the launcher can be absent at first and then be replaced by small shell scripts.
    fs::create_directories(dir + "/bin");
    fs::copy_file(kCli, lonely);
    fs::copy_file(OpcodeTablePath(), dir + "/bin/opcode2.TXT");
    const std::string hello = FixtureClassesDir() + "/Sample.class";
    Ran r = Cli(lonely, {"source", hello, "0"}, dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("telmora-cli source: " + hello + ": the decompiler is not installed")) << r.err;

    // A launcher that cannot decompile: its own reason is told.
    fs::create_directories(dir + "/bin/JAD");
    WriteFile(dir + "/bin/JAD/jad", "#!/bin/sh\necho 'jad: X.class: Procyon failed: it broke' >&2\nexit 1\n");
    // The script needs the execute bit to be started. The later scripts go to the same path
    // without a second call here, so they depend on the mode outliving the rewrite.
    fs::permissions(dir + "/bin/JAD/jad", fs::perms::owner_all);
    r = Cli(lonely, {"source", hello, "0"}, dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "telmora-cli source: " + hello + ": jad: X.class: Procyon failed: it broke\n");

    // Procyon missing behind the launcher.
    WriteFile(dir + "/bin/JAD/jad", "#!/bin/sh\necho 'jad: Procyon is not installed' >&2\nexit 127\n");
    r = Cli(lonely, {"source", hello, "0"}, dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "telmora-cli source: " + hello + ": jad: Procyon is not installed\n");

    // Output that is not UTF-8 reaches the terminal as UTF-8.
    WriteFile(dir + "/bin/JAD/jad",
              "#!/bin/sh\nprintf 'class Hello {\\n    void f() {\\n        s = \"\\377\\303\";\\n"
              "    }\\n}\\n' > \"$4/Sample.java\"\n");
    // The script writes into its fourth argument, so it depends on the order in which the launcher
    // gets its arguments. printf turns \377 and \303 into the bytes FF and C3: the first cannot
    // occur in UTF-8, the second starts a sequence that the quote after it breaks off. Each
    // becomes one U+FFFD, the bytes EF BF BD.
    r = Cli(lonely, {"source", hello, "0"}, dir + "/err");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << r.out;

    // An index beyond the methods, before any decompiler runs.
    r = Cli(lonely, {"source", hello, "999"}, dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("there is no method 999"), std::string::npos) << r.err;
    r = Cli(kCli, {"source", hello}, dir + "/err");
    EXPECT_EQ(r.status, 2);
}

TEST(MethodSourceCli, AClassProcyonCannotReadIsToldByTheLauncher) {
    const std::string dir = TempDir("source-cli-bad");
    const std::string bytes = ReadFile(FixtureClassesDir() + "/Sample.class");
    const std::string bad = dir + "/Sample.class";
    WriteFile(bad, bytes.substr(0, bytes.size() / 2));
    // Runs the launcher itself with its own options, so its message is seen without the prefix
    // that telmora-cli puts in front.
    const Ran r = Cli(std::string(TELMORA_BUILD_DIR) + "/JAD/jad", {"-o", "-d", dir + "/out", bad}, dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("jad: " + bad + ": Procyon failed: ")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out/Sample.java"));
}

}  // namespace
