// Cutting a method out of Java source: Procyon's and JAD's layouts, files
// that cannot be read, and texts that are random or hostile.
#include <random>

#include <QFile>

#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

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

// Joins without a newline after the last line, which is the form the cutter returns; a source
// ending in one would not compare equal.
QString Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* l : lines) {
        list << QString::fromUtf8(l);
    }
    return list.join(u'\n');
}

// One cut: the text, the method looked for and the lines that must come back. An empty expected
// means that nothing may be found.
struct ExtractCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    const char* text;
    const char* name;
    // Makes name a class name, of which the part after the last dollar sign is what the source
    // shows: Main$Inner is declared as Inner.
    bool constructor;
    // Picks among overloads; -1 means unknown. A count that no overload has falls back to the
    // first declaration, as asking for add with 5 shows.
    int parameterCount;
    QString expected;
};

// The rows fix how a declaration is told from a call, how overloads are chosen and where a method
// ends. Parameters are not simply commas plus one: the header of put has three commas, one inside
// a string and one inside Map<String, List<K>>, yet it has two parameters. Main$Inner asks for 3
// where the source declares 2, because a class file also counts the outer instance passed to an
// inner class's constructor.
std::vector<ExtractCase> ExtractCases() {
    // A method ends at the first closing brace indented like its header. In the row on indentation
    // the braces stand at 8, 6 and 4 columns, and the cut runs to the one at 4. Without such a
    // line it runs to the end of the text. A body closed on the header line, or a declaration
    // ending in a semicolon, is that one line, and a header with neither brace nor semicolon after
    // it gives nothing.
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

// GoogleTest finds this through the namespace of ExtractCase and prints the label in its messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

class Extraction : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(Extraction, CutsTheMethod) {
    const ExtractCase& c = GetParam();
    auto dir = MakeTempDir();
    const QString path = dir->filePath(QStringLiteral("Main.java"));
    WriteText(path, QByteArray(c.text));
    // Goes through a real file, so opening, decoding and cutting are tested together. The random
    // and huge texts further down call the cutter on a string directly.
    const ExtractResult r =
        ExtractMethodSource(path, QString::fromUtf8(c.name), c.constructor, c.parameterCount);
    // A method that is not found is no error: the file counts as opened, errorText stays empty and
    // only the source is empty. Callers can tell this from a file that could not be read.
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.errorText.isEmpty());
    EXPECT_EQ(r.source.toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Texts, Extraction, ::testing::ValuesIn(ExtractCases()),
                         [](const ::testing::TestParamInfo<ExtractCase>& info) {
                             // Names each test by its label instead of its index, so adding a row
                             // does not rename the others.
                             return std::string(info.param.label);
                         });

TEST(ExtractionFile, MissingFileIsNotOpened) {
    auto dir = MakeTempDir();
    const ExtractResult r =
        ExtractMethodSource(dir->filePath(QStringLiteral("Absent.java")), QStringLiteral("main"), false);
    // An unreadable file is reported by both opened and errorText, so an empty source alone never
    // has to carry that meaning.
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.errorText.isEmpty());
    EXPECT_TRUE(r.source.isEmpty());
}

TEST(ExtractionFile, FolderIsNotOpened) {
    auto dir = MakeTempDir();
    // The path exists here, so a check for existence would let it through; it is opening a folder
    // as a file that must fail.
    const ExtractResult r = ExtractMethodSource(dir->path(), QStringLiteral("main"), false);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.errorText.isEmpty());
    EXPECT_TRUE(r.source.isEmpty());
}

// Both the method's name and a string in its body lie outside ASCII, so the test covers matching
// the name after decoding as well as returning the body unharmed.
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
    // The fragments carry their own newlines and indentation, so that chance can build real
    // methods: the header with "public static void main(" and the piece with a lone closing brace
    // both stand at four columns. The rest are quotes, brackets, comment marks and keywords that
    // break such methods up.
    const std::vector<QString> pieces = {
        "\n    public static void main(", "\n    Main(", "\n        int main(", "final int a", ", ",
        "String[] s", "List<Map<K, V>> m", ") {", ")", ") throws E {", ");", "\n    {\n", "\n    }\n",
        "\n        }\n", "\n", "    ", "\t", "void ", "main", "Main", "$", "(", "{", "}", "<", ">", "[",
        "]", "\"", "'", "\\", "@A ", "@B(", "throws ", ";", "\r", "//", "default ", "new ", "return ",
        "=", ".", "x", " "};
    // The seed is fixed and the standard defines the generator's output, so each run makes the
    // same texts and a failure can be repeated. Taking remainders directly, without a library
    // distribution, keeps that true across standard libraries.
    std::mt19937 random(20240611);
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // A text has from 0 to 119 pieces, so the empty text is among the possible inputs.
        const int length = int(random() % 120);
        for (int k = 0; k < length; ++k) {
            text += pieces[random() % pieces.size()];
        }
        const bool constructor = random() % 4 == 0;
        // About one round in four looks for a constructor, by a nested class name that must be
        // reduced to Main before it can match.
        const QString name = constructor ? QStringLiteral("Outer$Main") : QStringLiteral("main");
        // Ranges from -1, the unknown count, to 2.
        const int count = int(random() % 4) - 1;
        const QString result = ExtractMethodSourceFromText(text, name, constructor, count);
        // Nothing found is a valid answer for a random text, so the checks below apply to the
        // other rounds and found counts those.
        if (result.isEmpty()) {
            continue;
        }
        ++found;
        QString normal = text;
        // The cutter returns lines joined by a bare newline, so the text is brought to the same
        // form before the two are compared.
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // A carriage return at the very end has no newline to pair with, so the replacement above
        // misses it; the last line is compared without it.
        if (normal.endsWith(u'\r')) {
            normal.chop(1);
        }
        // A run of whole lines can stand at the start of the text, be all of it, lie in the middle
        // or reach its end. Each of the four tests covers one place, and the newlines added around
        // the result rule out a cut that begins or ends inside a line.
        ASSERT_TRUE(normal.startsWith(result + u'\n') || normal == result ||
                    normal.contains(u'\n' + result + u'\n') || normal.endsWith(u'\n' + result))
            << "not whole lines: " << text.toStdString();
        // Looks at the first line alone, since a name found further down would not show that the
        // cut began at a declaration.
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
    // No line closes the first method, so it runs to the end: 50000 lines joined by 49999
    // newlines, the last one of the text being left out. Searching anew from each header would
    // pass over more than a billion lines, so the search must not start again for each.
    EXPECT_EQ(ExtractMethodSourceFromText(many, QStringLiteral("main"), false, 0).count(u'\n'), 49999);
    // The 400000 opening signs are never closed, so there is no header to find. One nested call
    // for each of them could use up the stack.
    const QString deep = QStringLiteral("void main(") + QString(200000, u'<') + QString(200000, u'(');
    EXPECT_TRUE(ExtractMethodSourceFromText(deep, QStringLiteral("main"), false, -1).isEmpty());
    // The name of 100000 letters fits at 200001 places inside the word of 300000, but never as a
    // whole word, so nothing may be returned. Comparing it in full at each place would take about
    // 20 billion steps.
    const QString wide = QString(300000, u'm') + QStringLiteral(" main() {\n}\n");
    EXPECT_TRUE(ExtractMethodSourceFromText(wide, QString(100000, u'm'), false, -1).isEmpty());
}

}  // namespace
