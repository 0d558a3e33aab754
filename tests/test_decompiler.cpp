// The decompiler bridge: cutting a method out of Java source, the launcher
// JAD/jad in front of Procyon, starting programs without killing them, and
// one decompiler run per load.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "Unit1/Decompiler.h"

using namespace telmora;

namespace {

const QString kBuildDir = QStringLiteral(TELMORA_BUILD_DIR);
// Built from kBuildDir, so it has to stay below it: globals of one source file are initialised in
// the order they are written.
const QString kLauncher = kBuildDir + QStringLiteral("/JAD/jad");

// A fresh folder under the build tree whose name holds a blank.
std::unique_ptr<QTemporaryDir> MakeTempDir() {
    // QTemporaryDir creates just the last folder of its template, so the parent has to exist
    // first.
    QDir(kBuildDir).mkpath(QStringLiteral("test-tmp"));
    // The X's are replaced by random characters. The folder is deleted together with this object,
    // so a test must keep the pointer for as long as it uses paths inside.
    auto dir = std::make_unique<QTemporaryDir>(kBuildDir + QStringLiteral("/test-tmp/decompiler run-XXXXXX"));
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(dir->isValid());
    return dir;
}

// Creates missing parent folders first, since QFile::open does not. The bytes go out unchanged:
// without QIODevice::Text no line ends are translated, which the CRLF case relies on.
void WriteText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failure here ends just this helper. The test is marked as failed but carries on without
    // the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// A file that cannot be opened reads as empty, so the result does not tell a missing file from an
// empty one.
QByteArray ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry in a folder, hidden ones included.
QStringList Entries(const QString& dir) {
    // Hidden entries matter because the tests compare the whole listing to prove that no temporary
    // file stays behind. Without the dot entries an empty folder gives an empty list, and sorting
    // by name makes the result comparable to a fixed one.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Processes events until done() holds or the time is over.
template <typename F>
bool WaitUntil(F done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The clock is looked at after done() has failed, so a condition that already holds
        // succeeds whatever the limit is.
        if (clock.elapsed() > ms) {
            return false;
        }
        // QProcess reports the end of a program through the event loop. Sleeping alone would leave
        // callbacks and signals undelivered, and done() might not change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending, so this pause keeps the loop from
        // using a full core.
        QThread::msleep(10);
    }
    return true;
}

struct Ran {
    // Stays at -1 when the program did not end normally, which matches none of the exit codes the
    // tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams. Without an environment the program
// inherits the one of the test process.
Ran RunSync(const QString& program, const QStringList& args, const QProcessEnvironment* env = nullptr) {
    QProcess p;
    if (env) {
        p.setProcessEnvironment(*env);
    }
    p.start(program, args);
    Ran ran;
    // The limit is ten minutes. waitForFinished also returns false when the program could not be
    // started, so that ends up here as well. ADD_FAILURE records the failure without leaving a
    // function that has a result to return.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not end normally";
        return ran;
    }
    ran.exitCode = p.exitCode();
    ran.out = QString::fromUtf8(p.readAllStandardOutput());
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

// ---------------------------------------------------------------------------
// Extraction over written Java texts.

// Procyon's layout: the opening brace ends the header line.
const char* const kProcyonText = R"(//
// Decompiled by Procyon v0.6.0
//

package com.ex;

import java.util.List;
import java.util.Map;

public class Main
{
    private int count;
    
    public Main(final int count) {
        this.count = count;
    }
    
    public static void main(final String[] array) {
        final Main main = new Main(array.length);
        for (int i = 0; i < 3; ++i) {
            if (i > 1) {
                System.out.println(main.add(i, 2));
            }
        }
        System.out.println(main.add(1L));
    }
    
    public int add(final int n, final int n2) {
        return n + n2 + this.count;
    }
    
    public long add(final long n) {
        return n * 2L;
    }
    
    protected static <T extends Comparable<T>> List<Map<String, T>>[] sorted(final Map<String, T>[] array, final int[][] array2, final List<? extends T> list) throws java.io.IOException, IllegalStateException {
        final ArrayList list2 = new ArrayList();
        return list2;
    }
    
    int useInner() {
        return new Inner(1, "x").get();
    }
    
    static int access$000(final Main main) {
        return main.count;
    }
    
    class Inner
    {
        int v;
        
        Inner(final int n, final String s) {
            this.v = n + s.length();
        }
        
        int get() {
            return this.v;
        }
        
        long add(final long n) {
            return n;
        }
    }
}
)";

// JAD's layout: the opening brace alone on the line after the header.
const char* const kJadText = R"(// Decompiled by Jad v1.5.8g.
// Decompiler options: packimports(3) fieldsfirst braces

package com.ex;

import java.io.PrintStream;

public class Hello
{

    public Hello()
    {
    }

    public static void main(String args[])
    {
        for(int i = 0; i < 3; i++)
        {
            System.out.println(i);
        }

    }

    private final synchronized int[] table(int i, java.util.List list)
    {
        return new int[i];
    }

    public Hello Hello(String s)
    {
        return this;
    }
}
)";

// Joins the lines without a newline at the end, which is the form in which the cutter returns a
// method.
QString Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* l : lines) {
        list << QString::fromUtf8(l);
    }
    return list.join(u'\n');
}

struct ExtractCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    const char* text;
    const char* name;
    bool constructor;
    // -1 means that the count is unknown, in which case the first declaration of that name is
    // expected.
    int parameterCount;
    // Keeps the indentation of the source text. An empty string means that no declaration should
    // be found.
    QString expected;
};

// With kProcyonText, "add" with count 2 gives the int overload, and count 1 the long one of Main,
// not the one in Inner. Count 5 fits none and falls back to the first. "Main$Inner" is asked for
// with 3 although its header shows two parameters, because a descriptor also counts the outer
// instance. The closing brace has to stand at the header's indentation: for a header at 4 blanks,
// braces at 8 and 6 are passed over and the one at 4 ends the method.
std::vector<ExtractCase> ExtractCases() {
    return {
        {"procyon_main_with_nested_blocks", kProcyonText, "main", false, 1,
         Lines({"    public static void main(final String[] array) {",
                "        final Main main = new Main(array.length);",
                "        for (int i = 0; i < 3; ++i) {",
                "            if (i > 1) {",
                "                System.out.println(main.add(i, 2));",
                "            }",
                "        }",
                "        System.out.println(main.add(1L));",
                "    }"})},
        {"constructor_not_the_new_expression", kProcyonText, "Main", true, 1,
         Lines({"    public Main(final int count) {", "        this.count = count;", "    }"})},
        {"constructor_of_inner_class_by_simple_name", kProcyonText, "Main$Inner", true, 3,
         Lines({"        Inner(final int n, final String s) {",
                "            this.v = n + s.length();", "        }"})},
        {"overload_with_two_parameters", kProcyonText, "add", false, 2,
         Lines({"    public int add(final int n, final int n2) {",
                "        return n + n2 + this.count;", "    }"})},
        {"overload_with_one_parameter_not_the_nested_class_one", kProcyonText, "add", false, 1,
         Lines({"    public long add(final long n) {", "        return n * 2L;", "    }"})},
        {"overload_count_unknown_gives_first", kProcyonText, "add", false, -1,
         Lines({"    public int add(final int n, final int n2) {",
                "        return n + n2 + this.count;", "    }"})},
        {"overload_count_matching_none_gives_first", kProcyonText, "add", false, 5,
         Lines({"    public int add(final int n, final int n2) {",
                "        return n + n2 + this.count;", "    }"})},
        {"generics_arrays_several_parameters_throws", kProcyonText, "sorted", false, 3,
         Lines({"    protected static <T extends Comparable<T>> List<Map<String, T>>[] sorted(final "
                "Map<String, T>[] array, final int[][] array2, final List<? extends T> list) throws "
                "java.io.IOException, IllegalStateException {",
                "        final ArrayList list2 = new ArrayList();", "        return list2;", "    }"})},
        {"name_with_dollar_matched_literally", kProcyonText, "access$000", false, 1,
         Lines({"    static int access$000(final Main main) {", "        return main.count;",
                "    }"})},
        {"method_of_nested_class_when_only_there", kProcyonText, "get", false, 0,
         Lines({"        int get() {", "            return this.v;", "        }"})},
        {"regex_characters_are_not_a_pattern", kProcyonText, "ad.", false, -1, QString()},
        {"regex_star_is_not_a_pattern", kProcyonText, "a.*", false, -1, QString()},
        {"call_is_not_a_declaration", kProcyonText, "println", false, -1, QString()},
        {"field_is_not_a_method", kProcyonText, "count", false, -1, QString()},
        {"absent_method", kProcyonText, "nothing", false, -1, QString()},
        {"jad_brace_on_next_line", kJadText, "main", false, 1,
         Lines({"    public static void main(String args[])", "    {", "        for(int i = 0; i < 3; i++)",
                "        {", "            System.out.println(i);", "        }", "", "    }"})},
        {"jad_empty_constructor", kJadText, "Hello", true, 0,
         Lines({"    public Hello()", "    {", "    }"})},
        {"jad_method_named_like_its_class", kJadText, "Hello", false, 1,
         Lines({"    public Hello Hello(String s)", "    {", "        return this;", "    }"})},
        {"jad_array_result_and_qualified_parameter", kJadText, "table", false, 2,
         Lines({"    private final synchronized int[] table(int i, java.util.List list)", "    {",
                "        return new int[i];", "    }"})},
        {"annotations_final_varargs_generic_parameters",
         "class A {\n"
         "    @SuppressWarnings(\"unchecked\") public <K> void put(@Named(\"a, b\") final Map<String, List<K>> map, final int... values) {\n"
         "        map.clear();\n"
         "    }\n"
         "}\n",
         "put", false, 2,
         Lines({"    @SuppressWarnings(\"unchecked\") public <K> void put(@Named(\"a, b\") final Map<String, "
                "List<K>> map, final int... values) {",
                "        map.clear();", "    }"})},
        {"no_closing_line_runs_to_end_of_file",
         "class A {\n    void run() {\n        work();\n", "run", false, 0,
         Lines({"    void run() {", "        work();"})},
        {"closing_line_must_be_at_the_header_indentation",
         "class A {\n    void run() {\n        if (a) {\n        }\n      }\n    }\n}\n", "run", false, 0,
         Lines({"    void run() {", "        if (a) {", "        }", "      }", "    }"})},
        {"crlf_line_ends", "class A {\r\n    void run() {\r\n        work();\r\n    }\r\n}\r\n", "run", false, 0,
         Lines({"    void run() {", "        work();", "    }"})},
        {"body_on_the_header_line", "class A {\n    int get() { return v; }\n    int other() {\n    }\n}\n",
         "get", false, 0, Lines({"    int get() { return v; }"})},
        {"declaration_without_body", "abstract class A {\n    public abstract void run(final int n);\n}\n", "run",
         false, 1, Lines({"    public abstract void run(final int n);"})},
        {"header_on_last_line_without_brace", "class A {\n    void run()", "run", false, 0, QString()},
        {"header_not_followed_by_brace", "class A {\n    void run()\n    int x;\n}\n", "run", false, 0, QString()},
        {"statements_that_look_like_headers",
         "class A {\n    void f() {\n        return run(1);\n        x = run(2);\n        this.run(3);\n"
         "        else run(4);\n        new run(5);\n    }\n}\n",
         "run", false, -1, QString()},
        {"call_of_a_method_named_like_the_class_is_no_constructor",
         "class A {\n    void f() {\n        Inner(1);\n    }\n}\n", "Inner", true, -1, QString()},
        {"empty_name", kProcyonText, "", false, -1, QString()},
        {"empty_text", "", "main", false, -1, QString()},
    };
}

// GoogleTest finds this through the argument's type, so it must be in the same namespace as
// ExtractCase. Failure messages then show the label instead of raw bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

// Holds no state of its own; what varies between the tests comes in through GetParam().
class Extraction : public ::testing::TestWithParam<ExtractCase> {};

// Goes through a real file rather than the text function, so opening and decoding are covered
// along with the cutting.
TEST_P(Extraction, CutsTheMethod) {
    const ExtractCase& c = GetParam();
    auto dir = MakeTempDir();
    const QString path = dir->filePath(QStringLiteral("Main.java"));
    WriteText(path, QByteArray(c.text));
    const ExtractResult r =
        ExtractMethodSource(path, QString::fromUtf8(c.name), c.constructor, c.parameterCount);
    // Expected for the cases without a match too: a method that is not there gives an empty
    // source, not an error.
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.errorText.isEmpty());
    // Compared as std::string, which GoogleTest prints readably and where a null and an empty
    // QString come out the same.
    EXPECT_EQ(r.source.toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Texts, Extraction, ::testing::ValuesIn(ExtractCases()),
                         [](const ::testing::TestParamInfo<ExtractCase>& info) {
                             // Names a test after its label, so one case can be picked with a
                             // filter, such as Texts/Extraction.CutsTheMethod/crlf_line_ends.
                             return std::string(info.param.label);
                         });

// An empty source alone would be ambiguous. The opened flag and the error text are what tell an
// unreadable file from a file without the method.
TEST(ExtractionFile, MissingFileIsNotOpened) {
    auto dir = MakeTempDir();
    const ExtractResult r =
        ExtractMethodSource(dir->filePath(QStringLiteral("Absent.java")), QStringLiteral("main"), false);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.errorText.isEmpty());
    EXPECT_TRUE(r.source.isEmpty());
}

// A path that exists but is a folder has to be reported just like a missing file.
TEST(ExtractionFile, FolderIsNotOpened) {
    auto dir = MakeTempDir();
    const ExtractResult r = ExtractMethodSource(dir->path(), QStringLiteral("main"), false);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.errorText.isEmpty());
    EXPECT_TRUE(r.source.isEmpty());
}

// The method name is one Cyrillic letter, two bytes in UTF-8. Read in a one-byte encoding it would
// become two characters, and neither the name nor the string literal would match. The escapes keep
// this test independent of the encoding of its own source.
TEST(ExtractionFile, SourceIsReadAsUtf8) {
    auto dir = MakeTempDir();
    const QString path = dir->filePath(QStringLiteral("Main.java"));
    WriteText(path, QStringLiteral("class A {\n    void \u0444() {\n        s = \"\u043f\u0440\u0438\u0432\u0435\u0442\";\n    }\n}\n")
                        .toUtf8());
    const ExtractResult r = ExtractMethodSource(path, QStringLiteral("\u0444"), false, 0);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.source, QStringLiteral("    void \u0444() {\n        s = \"\u043f\u0440\u0438\u0432\u0435\u0442\";\n    }"));
}

// Arbitrary text never hangs or crashes the cutter, and whatever it returns
// is a run of whole lines of the text that begins with a line naming the method.
TEST(ExtractionRobustness, RandomTextsGiveWholeLinesOrNothing) {
    // Whole headers, brace lines and stray characters are mixed, so the random texts range from
    // proper declarations to broken ones with open quotes, brackets or lone carriage returns.
    const std::vector<QString> pieces = {
        "\n    public static void main(", "\n    Main(", "\n        int main(", "final int a", ", ",
        "String[] s", "List<Map<K, V>> m", ") {", ")", ") throws E {", ");", "\n    {\n", "\n    }\n",
        "\n        }\n", "\n", "    ", "\t", "void ", "main", "Main", "$", "(", "{", "}", "<", ">", "[",
        "]", "\"", "'", "\\", "@A ", "@B(", "throws ", ";", "\r", "//", "default ", "new ", "return ",
        "=", ".", "x", " "};
    // A fixed seed gives the same texts in each run, so a failure can be repeated. The standard
    // prescribes the output of mt19937, and the plain % below adds nothing that depends on the
    // library.
    std::mt19937 random(20240611);
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // From 0 to 119 pieces, so empty texts occur too.
        const int length = int(random() % 120);
        for (int k = 0; k < length; ++k) {
            text += pieces[random() % pieces.size()];
        }
        const bool constructor = random() % 4 == 0;
        // For a constructor the part after the dollar sign is the name to look for, which is why
        // the check further down expects "Main" and not "Outer$Main".
        const QString name = constructor ? QStringLiteral("Outer$Main") : QStringLiteral("main");
        // From -1, the unknown count, up to 2.
        const int count = int(random() % 4) - 1;
        const QString result = ExtractMethodSourceFromText(text, name, constructor, count);
        if (result.isEmpty()) {
            continue;
        }
        ++found;
        // The cutter drops the carriage return of a CRLF line end, so the text is brought to the
        // same form before the result is looked up in it.
        QString normal = text;
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // A lone carriage return at the very end of the text is dropped as well, as if its newline
        // were missing. Those inside a line stay.
        if (normal.endsWith(u'\r')) {
            normal.chop(1);
        }
        // The result may begin the text, be the whole of it, lie in the middle or end it. The
        // newlines put around it make a match with part of a line fail: "b\nc" is not accepted in
        // "ab\nc\n".
        ASSERT_TRUE(normal.startsWith(result + u'\n') || normal == result ||
                    normal.contains(u'\n' + result + u'\n') || normal.endsWith(u'\n' + result))
            << "not whole lines: " << text.toStdString();
        // Just the first line is checked, since that is where the header has to be.
        ASSERT_TRUE(result.section(u'\n', 0, 0).contains(constructor ? QStringLiteral("Main")
                                                                      : QStringLiteral("main")))
            << text.toStdString();
    }
    EXPECT_GT(found, 1000);  // the pieces form declarations often enough to test them
}

TEST(ExtractionRobustness, HugeHostileTextsEnd) {
    // Many headers without closing lines, and one very long line of groups.
    QString many;
    for (int i = 0; i < 50000; ++i) {
        many += QStringLiteral("  void main() {\n");
    }
    // No line closes the first header, so the method runs to the end of the text: 50000 lines,
    // joined by 49999 newlines.
    EXPECT_EQ(ExtractMethodSourceFromText(many, QStringLiteral("main"), false, 0).count(u'\n'), 49999);
    // 200000 groups of each kind are opened and not closed. A cutter that recursed for each of
    // them could run out of stack here.
    const QString deep = QStringLiteral("void main(") + QString(200000, u'<') + QString(200000, u'(');
    EXPECT_TRUE(ExtractMethodSourceFromText(deep, QStringLiteral("main"), false, -1).isEmpty());
    // The wanted name of 100000 letters fits into the long word at 200001 positions but is nowhere
    // a word by itself. Work repeated at each position would make this very slow.
    const QString wide = QString(300000, u'm') + QStringLiteral(" main() {\n}\n");
    EXPECT_TRUE(ExtractMethodSourceFromText(wide, QString(100000, u'm'), false, -1).isEmpty());
}

// ---------------------------------------------------------------------------

struct DescriptorCase {
    const char* descriptor;
    // -1 stands for a malformed descriptor.
    int count;
};

// The quotes make the empty descriptor visible in a message.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << '"' << c.descriptor << '"'; }

class Descriptor : public ::testing::TestWithParam<DescriptorCase> {};

// Counts parameters, not characters or JVM slots: "(I[JLjava/lang/String;)V" has three, an int, an
// array of long and one class. A long or double counts once although it takes two slots in a
// frame, so "(BCDFIJSZ)J" gives 8.
TEST_P(Descriptor, CountsParameters) {
    EXPECT_EQ(DescriptorParameterCount(QString::fromLatin1(GetParam().descriptor)), GetParam().count)
        << GetParam().descriptor;
}

// The malformed ones cover a missing opening or closing parenthesis, a class name that is empty or
// lacks its semicolon, an unknown type letter, an array without an element type, and a result that
// is missing or followed by more text.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, Descriptor,
    ::testing::Values(DescriptorCase{"()V", 0}, DescriptorCase{"(I)V", 1},
                      DescriptorCase{"(I[JLjava/lang/String;)V", 3},
                      DescriptorCase{"([[Ljava/util/Map;DZ)[Ljava/lang/Object;", 3},
                      DescriptorCase{"(Lcom/ex/Main;ILjava/lang/String;)V", 3},
                      DescriptorCase{"(BCDFIJSZ)J", 8}, DescriptorCase{"", -1}, DescriptorCase{"I", -1},
                      DescriptorCase{"(I", -1}, DescriptorCase{"(Ljava/lang/String)V", -1},
                      DescriptorCase{"(L;)V", -1}, DescriptorCase{"(Q)V", -1}, DescriptorCase{"([)V", -1},
                      DescriptorCase{"(I)", -1}, DescriptorCase{"(I)VV", -1}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) {
        // The index keeps the names unique and gives the empty descriptor a name at all: it
        // becomes "6_", while "(I)V" becomes "1__I_V".
        std::string name = std::to_string(info.index) + "_";
        for (const char* p = info.param.descriptor; *p; ++p) {
            // The cast is needed because isalnum is undefined for negative values, and plain char
            // may be signed.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// ---------------------------------------------------------------------------

TEST(Paths, DecompilerOutputPathKeepsTheSimpleName) {
    // What follows the last slash, backslash or colon is kept, with surrounding blanks trimmed:
    // "a\b:c/ D " followed by a tab gives D.java. In "../../etc/passwd" the leading parts fall
    // away, so the result remains under JAD/Source. The program folder may come with or without
    // its final slash.
    const struct {
        const char* dir;
        const char* thisClass;
        const char* path;
    } cases[] = {
        {"/opt/t/", "com/example/Foo", "/opt/t/JAD/Source/Foo.java"},
        {"/opt/t/", "Foo", "/opt/t/JAD/Source/Foo.java"},
        {"/opt/t/", "com/ex/Main$Inner", "/opt/t/JAD/Source/Main$Inner.java"},
        {"/opt/t", "a\\b:c/ D \t", "/opt/t/JAD/Source/D.java"},
        {"/opt/t/", "Label18", "/opt/t/JAD/Source/Label18.java"},
        {"/opt/t/", "../../etc/passwd", "/opt/t/JAD/Source/passwd.java"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecompilerOutputPath(QString::fromUtf8(c.dir), QString::fromUtf8(c.thisClass)).toStdString(),
                  c.path)
            << c.thisClass;
    }
}

// An existing path comes back unchanged, with its blank or its final slash. For an absent or empty
// one the result is empty. QString treats null and empty as equal, so these checks accept either.
TEST(Paths, ShortPathOfIsThePathWhenItExists) {
    auto dir = MakeTempDir();
    const QString file = dir->filePath(QStringLiteral("a file.class"));
    WriteText(file, "x");
    EXPECT_EQ(ShortPathOf(file), file);
    EXPECT_EQ(ShortPathOf(dir->path() + u'/'), dir->path() + u'/');
    EXPECT_EQ(ShortPathOf(dir->filePath(QStringLiteral("absent"))), QString());
    EXPECT_EQ(ShortPathOf(QString()), QString());
}

// ---------------------------------------------------------------------------
// Starting programs.

TEST(ExternalProgram, ArgumentsReachTheProgramWhole) {
    auto dir = MakeTempDir();
    const QString out = dir->filePath(QStringLiteral("args out.txt"));
    // No script here exits with -100, so this value means that the callback has not been called
    // yet.
    int ended = -100;
    int calls = 0;
    QObject context;
    // With sh -c the first argument after the script becomes $0, here the output file, and the
    // rest become "$@". printf repeats its format for each of them and so writes one per line.
    // Quotes, semicolons or $(...) would show a change if another shell took part on the way.
    const int code = RunExternalProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$@\" > \"$0\"; exit 3"), out,
         QStringLiteral("a b"), QStringLiteral("c;d"), QStringLiteral("$(echo x)"), QString()},
        60000, &context, [&](int c) {
            ended = c;
            ++calls;
        });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(ended, 3);  // told before the call returned
    EXPECT_EQ(calls, 1);
    // The last, empty argument shows up as the empty line at the end.
    EXPECT_EQ(ReadText(out), QByteArray("a b\nc;d\n$(echo x)\n\n"));
}

// The wait after the call lets the test pass whether the callback comes before the call returns or
// later through the event loop. Both ways have to report the same code.
TEST(ExternalProgram, MissingProgramFailsToStart) {
    auto dir = MakeTempDir();
    int ended = -100;
    QObject context;
    const int code = RunExternalProgram(dir->filePath(QStringLiteral("no such program")), {}, 30, &context,
                                        [&](int c) { ended = c; });
    EXPECT_EQ(code, kExitFailedToStart);
    EXPECT_TRUE(WaitUntil([&] { return ended != -100; }));
    EXPECT_EQ(ended, kExitFailedToStart);
}

// The shell kills itself with SIGKILL, so there is no exit code to pass on. This call also leaves
// out the listener, which is optional.
TEST(ExternalProgram, CrashIsReported) {
    EXPECT_EQ(RunExternalProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")},
                                 60000),
              kExitCrashed);
}

// The call waits 30 ms while the script takes about two seconds, so it returns with the still
// running code, and the real exit code 4 comes later through the callback.
TEST(ExternalProgram, SlowProgramRunsOnAndIsToldLater) {
    auto dir = MakeTempDir();
    const QString marker = dir->filePath(QStringLiteral("done"));
    int ended = -100;
    QObject context;
    const int code = RunExternalProgram(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 2; echo > \"$0\"; exit 4"), marker},
        30, &context, [&](int c) { ended = c; });
    EXPECT_EQ(code, kExitStillRunning);
    // No events have been processed since the call returned, so the callback cannot have come in
    // between.
    EXPECT_EQ(ended, -100);
    EXPECT_TRUE(WaitUntil([&] { return ended != -100; }));
    EXPECT_EQ(ended, 4);
    // The marker is written after the sleep, which proves that the program was not killed when the
    // wait was over.
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(ExternalProgram, ProgramOutlivesItsListener) {
    auto dir = MakeTempDir();
    const QString marker = dir->filePath(QStringLiteral("done"));
    int calls = 0;
    // On the heap so that the listener can be destroyed while the program is still running.
    auto context = std::make_unique<QObject>();
    const int code = RunExternalProgram(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("sleep 1; echo > \"$0\""), marker}, 30,
                                        context.get(), [&](int) { ++calls; });
    EXPECT_EQ(code, kExitStillRunning);
    context.reset();
    // Nobody kills it: the marker appears, and the listener that is gone is not called.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(marker); }));
    // The script writes the marker just before it ends. These 300 ms of event processing give the
    // news of its end time to arrive; without them a count of 0 would prove little.
    QTest::qWait(300);
    EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// The launcher with the real Procyon.

const char* const kMainJava = R"(package com.ex;

public class Main {
    private int count;

    public Main(int count) {
        this.count = count;
    }

    public static void main(String[] args) {
        Main m = new Main(args.length);
        for (int i = 0; i < 3; i++) {
            if (i > 1) {
                System.out.println(m.add(i, 2));
            }
        }
        System.out.println(m.add(1L));
    }

    public int add(int a, int b) {
        return a + b + count;
    }

    public long add(long a) {
        return a * 2 + count;
    }

    class Inner {
        int v;

        Inner(int v, String s) {
            this.v = v + s.length() + count;
        }
    }

    int useInner() {
        return new Inner(1, "x").v;
    }
}
)";

// Compiles kMainJava once for the whole suite and lets the tests share the class files, which they
// just read. What a test writes goes into its own out_ folder, so the tests do not depend on their
// order.
class Launcher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Released into a plain pointer because it has to outlive the single tests.
        // TearDownTestSuite deletes it, and the folder goes with it.
        root_ = MakeTempDir().release();
        const QString src = root_->filePath(QStringLiteral("src/com/ex/Main.java"));
        WriteText(src, kMainJava);
        // The blank in the name makes the launcher handle class paths that need quoting.
        classes_ = root_->filePath(QStringLiteral("class files"));
        const Ran javac = RunSync(QStringLiteral(TELMORA_JAVAC), {QStringLiteral("-d"), classes_, src});
        ASSERT_EQ(javac.exitCode, 0) << javac.err.toStdString();
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    // javac places the classes in folders after their package, hence com/ex below the output
    // folder.
    static QString ClassFile(const char* name) { return classes_ + QStringLiteral("/com/ex/") + QString::fromUtf8(name); }

    void SetUp() override {
        out_ = MakeTempDir();
        // A folder inside out_, not out_ itself, so that a test can put input files beside it
        // without changing the listing of the output.
        outDir_ = out_->filePath(QStringLiteral("out put"));
        QDir().mkpath(outDir_);
    }

    static QTemporaryDir* root_;
    static QString classes_;
    std::unique_ptr<QTemporaryDir> out_;
    QString outDir_;
};

// Static members that are not inline need a definition outside the class.
QTemporaryDir* Launcher::root_ = nullptr;
QString Launcher::classes_;

// Checks the layout of the build folder that the other launcher tests start from.
TEST_F(Launcher, IsExecutableBesideTheBuild) {
    const QFileInfo info(kLauncher);
    EXPECT_TRUE(info.isFile());
    EXPECT_TRUE(info.isExecutable());
    EXPECT_TRUE(QFileInfo(kBuildDir + QStringLiteral("/JAD/Source")).isDir());
}

TEST_F(Launcher, WritesSimpleNameIntoFolderWithBlank) {
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-v"), QStringLiteral("-ff"),
                                    QStringLiteral("-b"), QStringLiteral("-o"), QStringLiteral("-d"),
                                    outDir_ + u'/', ClassFile("Main.class")});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    // Package folders dropped, and no temporary file left behind.
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main.java")});
    const QString java = outDir_ + QStringLiteral("/Main.java");

    const ExtractResult main = ExtractMethodSource(java, QStringLiteral("main"), false,
                                                   DescriptorParameterCount(QStringLiteral("([Ljava/lang/String;)V")));
    ASSERT_TRUE(main.opened);
    EXPECT_TRUE(main.source.startsWith(QStringLiteral("    public static void main(final String[] ")))
        << main.source.toStdString();
    EXPECT_TRUE(main.source.contains(QStringLiteral("System.out.println"))) << main.source.toStdString();
    // The text ends with the closing brace at the header's indentation, without a newline.
    EXPECT_TRUE(main.source.endsWith(QStringLiteral("\n    }"))) << main.source.toStdString();

    const ExtractResult ctor = ExtractMethodSource(java, QStringLiteral("Main"), true,
                                                   DescriptorParameterCount(QStringLiteral("(I)V")));
    EXPECT_TRUE(ctor.source.startsWith(QStringLiteral("    public Main(final int "))) << ctor.source.toStdString();
    EXPECT_TRUE(ctor.source.contains(QStringLiteral("this.count = "))) << ctor.source.toStdString();

    // Both overloads are called add, and the count alone tells them apart: "(J)J" gives 1 and
    // "(II)I" gives 2.
    const ExtractResult longAdd = ExtractMethodSource(java, QStringLiteral("add"), false,
                                                      DescriptorParameterCount(QStringLiteral("(J)J")));
    EXPECT_TRUE(longAdd.source.startsWith(QStringLiteral("    public long add(final long "))) << longAdd.source.toStdString();
    // Two newlines are three lines: header, return statement and closing brace.
    EXPECT_EQ(longAdd.source.count(u'\n'), 2) << longAdd.source.toStdString();

    const ExtractResult intAdd = ExtractMethodSource(java, QStringLiteral("add"), false,
                                                     DescriptorParameterCount(QStringLiteral("(II)I")));
    EXPECT_TRUE(intAdd.source.startsWith(QStringLiteral("    public int add(final int "))) << intAdd.source.toStdString();
}

TEST_F(Launcher, InnerClassAloneKeepsItsDollarName) {
    // Options in another order, the output folder glued to -d.
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-o"), QStringLiteral("-d") + outDir_, QStringLiteral("-b"),
                                    QStringLiteral("-sjava"), ClassFile("Main$Inner.class")});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main$Inner.java")});
    const ExtractResult ctor = ExtractMethodSource(
        outDir_ + QStringLiteral("/Main$Inner.java"), QStringLiteral("Main$Inner"), true,
        DescriptorParameterCount(QStringLiteral("(Lcom/ex/Main;ILjava/lang/String;)V")));
    ASSERT_TRUE(ctor.opened);
    EXPECT_TRUE(ctor.source.contains(QStringLiteral("Inner(final "))) << ctor.source.toStdString();
    EXPECT_TRUE(ctor.source.contains(QStringLiteral("this.v = "))) << ctor.source.toStdString();
}

// Main_res.class holds the class Main, and the output has to be called Main.java. The name comes
// from inside the class file.
TEST_F(Launcher, NamesTheOutputAfterTheClassNotTheFile) {
    const QString renamed = out_->filePath(QStringLiteral("saved copy/Main_res.class"));
    // QFile::copy does not create missing folders.
    QDir().mkpath(QFileInfo(renamed).absolutePath());
    ASSERT_TRUE(QFile::copy(ClassFile("Main.class"), renamed));
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-o"), QStringLiteral("-d"), outDir_,
                                    renamed});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main.java")});
}

// Without -o an existing output file makes the launcher end with 1, and the file keeps its old
// content.
TEST_F(Launcher, KeepsAnExistingFileWithoutO) {
    WriteText(outDir_ + QStringLiteral("/Main.java"), "older");
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ReadText(outDir_ + QStringLiteral("/Main.java")), QByteArray("older"));
}

TEST_F(Launcher, FailuresWriteNothingAndSayOneLine) {
    const QString garbage = out_->filePath(QStringLiteral("Garbage.class"));
    WriteText(garbage, "not a class file at all");
    QProcessEnvironment noJava = QProcessEnvironment::systemEnvironment();
    // Replaces PATH by a folder that does not exist, so no program can be found through it. The
    // launcher itself still starts, because it is given by its full path.
    noJava.insert(QStringLiteral("PATH"), out_->filePath(QStringLiteral("empty path")));
    // Bad input ends with 1, a wrong command line with 2, and a Procyon that cannot be run with a
    // code of its own, so that a caller can tell them apart.
    const struct {
        const char* label;
        QStringList args;
        // Null means that the environment of the test is passed on.
        const QProcessEnvironment* env;
        int exitCode;
    } cases[] = {
        {"missing class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, out_->filePath("Absent.class")},
         nullptr, 1},
        {"not a class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, garbage}, nullptr, 1},
        {"procyon cannot run", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")},
         &noJava, kExitNotInstalled},
        {"unknown option", {QStringLiteral("-zz"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")}, nullptr,
         2},
        {"empty output folder", {QStringLiteral("-o"), QStringLiteral("-d"), QString(), ClassFile("Main.class")},
         nullptr, 2},
        {"no class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_}, nullptr, 2},
    };
    for (const auto& c : cases) {
        const Ran ran = RunSync(kLauncher, c.args, c.env);
        EXPECT_EQ(ran.exitCode, c.exitCode) << c.label;
        // One newline is one message line, so no Java stack trace may get through to the error
        // output.
        EXPECT_EQ(ran.err.count(u'\n'), 1) << c.label << ": " << ran.err.toStdString();
        EXPECT_TRUE(ran.err.startsWith(QStringLiteral("jad: "))) << c.label;
        // The cases share this folder, so it has to be empty after each of them, temporary files
        // included.
        EXPECT_TRUE(Entries(outDir_).isEmpty()) << c.label;
    }
}

// ---------------------------------------------------------------------------
// One decompiler run per load.

// A program folder with JAD/Source/ and the given launcher.
std::unique_ptr<QTemporaryDir> ProgramDir(const QByteArray& launcherText, bool executable = true) {
    auto dir = MakeTempDir();
    QDir(dir->path()).mkpath(QStringLiteral("JAD/Source"));
    // An empty text creates no launcher at all, which is how the case of a missing one is set up.
    if (!launcherText.isEmpty()) {
        const QString jad = dir->filePath(QStringLiteral("JAD/jad"));
        WriteText(jad, launcherText);
        // A newly written file is not executable, so the permission has to be given here, or held
        // back on purpose.
        QFile::setPermissions(jad, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
    }
    return dir;
}

TEST_F(Launcher, DecompilerRunWritesFreshOutput) {
    auto program = ProgramDir(ReadText(kLauncher));
    const QString dir = program->path() + u'/';
    const QString stale = dir + QStringLiteral("JAD/Source/Main.java");
    // Sits exactly where the new output belongs, so a run that failed to write could otherwise be
    // taken for a good one.
    WriteText(stale, "stale source of an older Main");

    DecompilerRun run;
    // Connected before start(), since a quick run may send its signal while start() is still
    // working.
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(dir, ClassFile("Main.class"), QStringLiteral("com/ex/Main"));
    EXPECT_EQ(run.outputPath(), stale);
    // Checked right after start(): the old text has to be gone by then, either removed, which
    // reads as empty, or already replaced.
    EXPECT_NE(ReadText(stale), QByteArray("stale source of an older Main"));
    // If the run ended inside start(), the signal has already come, and waiting for another one
    // would use up the whole time and fail.
    if (run.isRunning()) {
        EXPECT_TRUE(spy.wait(300000));
    }
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    const ExtractResult main = ExtractMethodSource(run.outputPath(), QStringLiteral("main"), false, 1);
    EXPECT_TRUE(main.source.startsWith(QStringLiteral("    public static void main("))) << main.source.toStdString();
}

TEST(DecompilerRunStates, EndStates) {
    // Small scripts stand in for the launcher. They get the output folder with its final slash as
    // the seventh argument, after -sjava -v -ff -b -o -d, so "$7Foo.java" names
    // JAD/Source/Foo.java. Exit code 0 is not enough for success: without that file the run counts
    // as failed, and 127 means not installed.
    const struct {
        const char* label;
        QByteArray launcher;
        bool executable;
        DecompilerRun::State state;
    } cases[] = {
        {"missing launcher", QByteArray(), true, DecompilerRun::State::NotInstalled},
        {"launcher not executable", "#!/bin/sh\nexit 0\n", false, DecompilerRun::State::NotInstalled},
        {"launcher that cannot start", "#!/nonexistent/interpreter\n", true, DecompilerRun::State::NotInstalled},
        {"procyon missing", "#!/bin/sh\necho 'jad: Procyon is not installed' >&2\nexit 127\n", true,
         DecompilerRun::State::NotInstalled},
        {"decompilation failed", "#!/bin/sh\nsleep 0.2\nexit 1\n", true, DecompilerRun::State::Failed},
        {"success without output", "#!/bin/sh\nexit 0\n", true, DecompilerRun::State::Failed},
        {"success", "#!/bin/sh\nsleep 0.2\necho 'class Foo {}' > \"$7Foo.java\"\n", true,
         DecompilerRun::State::Finished},
    };
    for (const auto& c : cases) {
        auto program = ProgramDir(c.launcher, c.executable);
        const QString classFile = program->filePath(QStringLiteral("Foo.class"));
        // The content does not matter, because none of these scripts reads the class file.
        WriteText(classFile, "x");
        DecompilerRun run;
        QSignalSpy spy(&run, &DecompilerRun::finished);
        run.start(program->path() + u'/', classFile, QStringLiteral("pkg/Foo"));
        // A run may end inside start() or after it. If no signal has come yet, the state must
        // still be Running, and the end is awaited.
        if (spy.isEmpty()) {
            EXPECT_EQ(run.state(), DecompilerRun::State::Running) << c.label;
            EXPECT_TRUE(spy.wait(60000)) << c.label;
        }
        // Exactly one signal for each run, also for a launcher that could not be started.
        EXPECT_EQ(spy.count(), 1) << c.label;
        EXPECT_EQ(run.state(), c.state) << c.label;
    }
}

TEST(DecompilerRunStates, ArgumentsAreTheJadCommandLineWithAbsolutePaths) {
    // Writes its arguments one per line, then copies that list to Foo.java so that the run has an
    // output and counts as finished.
    auto program = ProgramDir("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$7args.txt\"\ncp \"$7args.txt\" \"$7Foo.java\"\n");
    WriteText(program->filePath(QStringLiteral("-dFoo.class")), "x");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    // A relative class path that looks like an option of JAD.
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back right after start(). The
    // relative path therefore has to be made absolute before start() returns.
    QDir::setCurrent(program->path());
    run.start(program->path() + u'/', QStringLiteral("-dFoo.class"), QStringLiteral("Foo"));
    QDir::setCurrent(before);
    if (spy.isEmpty()) {
        ASSERT_TRUE(spy.wait(60000));
    }
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    const QString source = program->path() + QStringLiteral("/JAD/Source/");
    // The folder is a single argument with its final slash. The class path starts with a slash as
    // well, so "-dFoo.class" can no longer be read as the option -d with a folder glued to it.
    EXPECT_EQ(QString::fromUtf8(ReadText(source + QStringLiteral("args.txt"))),
              QStringLiteral("-sjava\n-v\n-ff\n-b\n-o\n-d\n") + source + u'\n' + program->path() +
                  QStringLiteral("/-dFoo.class\n"));
}

TEST(DecompilerRunStates, ANewStartIsNotDisturbedByTheOldRun) {
    // Takes a second, leaves a marker and then fails, so its end falls well after the quick run.
    auto slow = ProgramDir("#!/bin/sh\nsleep 1\necho > \"$7ended\"\nexit 1\n");
    auto quick = ProgramDir("#!/bin/sh\necho 'class Foo {}' > \"$7Foo.java\"\n");
    const QString classFile = quick->filePath(QStringLiteral("Foo.class"));
    WriteText(classFile, "x");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(slow->path() + u'/', classFile, QStringLiteral("Foo"));
    // Makes sure that the first run is still going; otherwise the second start would have nothing
    // to replace.
    ASSERT_TRUE(run.isRunning());
    run.start(quick->path() + u'/', classFile, QStringLiteral("Foo"));
    EXPECT_TRUE(WaitUntil([&] { return spy.count() >= 1; }));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    // The old run ends in failure later; that is not heard.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(slow->filePath(QStringLiteral("JAD/Source/ended"))); }));
    // Leaves time for the old exit code 1 to arrive. If it were heard, the count would become 2 or
    // the state would change to Failed.
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the tests run and until they are over: QProcess, the signal spies and
    // the waiting loops depend on its event processing. That is why the program brings its own
    // main.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Returns nonzero when a test fails, which becomes the exit code of the program.
    return RUN_ALL_TESTS();
}
