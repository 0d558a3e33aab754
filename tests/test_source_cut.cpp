// Cutting a declaration out of Java source: Procyon's and JAD's layouts,
// statements that only look like declarations, and texts that are random or
// hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "source/MethodSource.h"

using telmora::source::MethodDeclaration;
using telmora::source::MethodRef;

namespace {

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

// Joins the lines with newlines between them and none at the end, which is the form of a cut text.
// An empty string gives a blank line. The flag first is used instead of text.empty() because the
// text is still empty after a blank first line, and the newline after that line would be lost.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    bool first = true;
    for (const char* l : lines) {
        text += first ? "" : "\n";
        text += l;
        first = false;
    }
    return text;
}

// Turns "no declaration fits" into an empty string, so that a table row can state both outcomes in
// one field. The flags are 0: the method is searched for by class, name and descriptor alone.
std::string Cut(const char* text, const char* thisClass, const char* name, const char* descriptor) {
    return MethodDeclaration(text, MethodRef{thisClass, name, descriptor, 0}).value_or("");
}

// One text, the method to find in it and the cut expected. The pointers refer to string literals,
// so rows can be copied freely. The label becomes part of a GoogleTest name and must be unique and
// made of letters, digits and underscores.
struct CutCase {
    const char* label;
    const char* text;
    const char* thisClass;
    const char* name;
    const char* descriptor;
    std::string expected;  // empty: no declaration fits
};

// The rows ask which declaration fits, where its text ends and what is no declaration. Inner's
// constructor has three parameters in its descriptor and two in the source, as the compiler puts
// the outer instance in front. With a header at four spaces, closing braces at eight and at six
// are passed over and the one at four ends the cut. Calls after return, new, else or this. have
// the name and parentheses of a header but must give nothing.
std::vector<CutCase> CutCases() {
    // Expected texts are whole lines, and CRLF input comes out with plain newlines. If the closing
    // brace is missing, the cut runs to the end of the text. The header itself is judged more
    // strictly: void run() followed by the line int x; gives nothing, while an abstract method
    // that ends in a semicolon gives its one line. Names are compared as literal text, so ad. does
    // not find add, and access$000 keeps its dollar sign.
    return {
        {"procyon_main_with_nested_blocks", kProcyonText, "com/ex/Main", "main", "([Ljava/lang/String;)V",
         Lines({"    public static void main(final String[] array) {",
                "        final Main main = new Main(array.length);",
                "        for (int i = 0; i < 3; ++i) {",
                "            if (i > 1) {",
                "                System.out.println(main.add(i, 2));",
                "            }",
                "        }",
                "        System.out.println(main.add(1L));",
                "    }"})},
        {"constructor_not_the_new_expression", kProcyonText, "com/ex/Main", "<init>", "(I)V",
         Lines({"    public Main(final int count) {", "        this.count = count;", "    }"})},
        {"constructor_of_inner_class_without_its_outer_instance", kProcyonText, "com/ex/Main$Inner", "<init>",
         "(Lcom/ex/Main;ILjava/lang/String;)V",
         Lines({"        Inner(final int n, final String s) {",
                "            this.v = n + s.length();", "        }"})},
        {"overload_with_two_parameters", kProcyonText, "com/ex/Main", "add", "(II)I",
         Lines({"    public int add(final int n, final int n2) {",
                "        return n + n2 + this.count;", "    }"})},
        {"overload_with_one_parameter_not_the_nested_class_one", kProcyonText, "com/ex/Main", "add", "(J)J",
         Lines({"    public long add(final long n) {", "        return n * 2L;", "    }"})},
        {"overload_with_types_that_fit_none", kProcyonText, "com/ex/Main", "add", "(IIIII)I", ""},
        {"generics_arrays_several_parameters_throws", kProcyonText, "com/ex/Main", "sorted",
         "([Ljava/util/Map;[[ILjava/util/List;)[Ljava/util/List;",
         Lines({"    protected static <T extends Comparable<T>> List<Map<String, T>>[] sorted(final "
                "Map<String, T>[] array, final int[][] array2, final List<? extends T> list) throws "
                "java.io.IOException, IllegalStateException {",
                "        final ArrayList list2 = new ArrayList();", "        return list2;", "    }"})},
        {"name_with_dollar_matched_literally", kProcyonText, "com/ex/Main", "access$000", "(Lcom/ex/Main;)I",
         Lines({"    static int access$000(final Main main) {", "        return main.count;",
                "    }"})},
        {"method_of_nested_class_when_only_there", kProcyonText, "com/ex/Main$Inner", "get", "()I",
         Lines({"        int get() {", "            return this.v;", "        }"})},
        {"regex_characters_are_not_a_pattern", kProcyonText, "com/ex/Main", "ad.", "(II)I", ""},
        {"regex_star_is_not_a_pattern", kProcyonText, "com/ex/Main", "a.*", "(II)I", ""},
        {"call_is_not_a_declaration", kProcyonText, "com/ex/Main", "println", "(I)V", ""},
        {"field_is_not_a_method", kProcyonText, "com/ex/Main", "count", "()I", ""},
        {"absent_method", kProcyonText, "com/ex/Main", "nothing", "()V", ""},
        {"jad_brace_on_next_line", kJadText, "com/ex/Hello", "main", "([Ljava/lang/String;)V",
         Lines({"    public static void main(String args[])", "    {", "        for(int i = 0; i < 3; i++)",
                "        {", "            System.out.println(i);", "        }", "", "    }"})},
        {"jad_empty_constructor", kJadText, "com/ex/Hello", "<init>", "()V",
         Lines({"    public Hello()", "    {", "    }"})},
        {"jad_method_named_like_its_class", kJadText, "com/ex/Hello", "Hello", "(Ljava/lang/String;)Lcom/ex/Hello;",
         Lines({"    public Hello Hello(String s)", "    {", "        return this;", "    }"})},
        {"jad_array_result_and_qualified_parameter", kJadText, "com/ex/Hello", "table", "(ILjava/util/List;)[I",
         Lines({"    private final synchronized int[] table(int i, java.util.List list)", "    {",
                "        return new int[i];", "    }"})},
        {"annotations_final_varargs_generic_parameters",
         "class A {\n"
         "    @SuppressWarnings(\"unchecked\") public <K> void put(@Named(\"a, b\") final Map<String, List<K>> map, final int... values) {\n"
         "        map.clear();\n"
         "    }\n"
         "}\n",
         "A", "put", "(Ljava/util/Map;[I)V",
         Lines({"    @SuppressWarnings(\"unchecked\") public <K> void put(@Named(\"a, b\") final Map<String, "
                "List<K>> map, final int... values) {",
                "        map.clear();", "    }"})},
        {"no_closing_line_runs_to_end_of_file",
         "class A {\n    void run() {\n        work();\n", "A", "run", "()V",
         Lines({"    void run() {", "        work();"})},
        {"closing_line_must_be_at_the_header_indentation",
         "class A {\n    void run() {\n        if (a) {\n        }\n      }\n    }\n}\n", "A", "run", "()V",
         Lines({"    void run() {", "        if (a) {", "        }", "      }", "    }"})},
        {"crlf_line_ends", "class A {\r\n    void run() {\r\n        work();\r\n    }\r\n}\r\n", "A", "run", "()V",
         Lines({"    void run() {", "        work();", "    }"})},
        {"body_on_the_header_line", "class A {\n    int get() { return v; }\n    int other() {\n    }\n}\n",
         "A", "get", "()I", Lines({"    int get() { return v; }"})},
        {"declaration_without_body", "abstract class A {\n    public abstract void run(final int n);\n}\n", "A",
         "run", "(I)V", Lines({"    public abstract void run(final int n);"})},
        {"header_on_last_line_without_brace", "class A {\n    void run()", "A", "run", "()V", ""},
        {"header_not_followed_by_brace", "class A {\n    void run()\n    int x;\n}\n", "A", "run", "()V", ""},
        {"statements_that_look_like_headers",
         "class A {\n    void f() {\n        return run(1);\n        x = run(2);\n        this.run(3);\n"
         "        else run(4);\n        new run(5);\n    }\n}\n",
         "A", "run", "(I)V", ""},
        {"call_of_a_method_named_like_the_class_is_no_constructor",
         "class A {\n    void f() {\n        Inner(1);\n    }\n}\n", "A$Inner", "<init>", "(I)V", ""},
        {"utf8_names_and_texts",
         "class A {\n    void \u0444() {\n        s = \"\u043f\u0440\u0438\";\n    }\n}\n", "A", "\u0444", "()V",
         Lines({"    void \u0444() {", "        s = \"\u043f\u0440\u0438\";", "    }"})},
        {"empty_name", kProcyonText, "com/ex/Main", "", "()V", ""},
        {"empty_text", "", "com/ex/Main", "main", "([Ljava/lang/String;)V", ""},
    };
}

// GoogleTest finds this overload through the namespace of CutCase, so it has to stay in the same
// one. Without it a failure would print the bytes of the struct instead of the label.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class Cutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cutting, CutsTheDeclaration) {
    const CutCase& c = GetParam();
    EXPECT_EQ(Cut(c.text, c.thisClass, c.name, c.descriptor), c.expected);
}

// The label replaces the running number that GoogleTest would use, so a row can be run by name, as
// in Texts/Cutting.CutsTheDeclaration/empty_text, and keeps its name when rows are added before
// it.
INSTANTIATE_TEST_SUITE_P(Texts, Cutting, ::testing::ValuesIn(CutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.label); });

// Arbitrary text never hangs or crashes the cutter, and whatever it returns
// is a run of whole lines of the text that begins with a line naming the method.
TEST(CuttingRobustness, RandomTextsGiveWholeLinesOrNothing) {
    const std::vector<std::string> pieces = {
        "\n    public static void main(", "\n    Main(", "\n        int main(", "final int a", ", ",
        "String[] s", "List<Map<K, V>> m", ") {", ")", ") throws E {", ");", "\n    {\n", "\n    }\n",
        "\n        }\n", "\n", "    ", "\t", "void ", "main", "Main", "$", "(", "{", "}", "<", ">", "[",
        "]", "\"", "'", "\\", "@A ", "@B(", "throws ", ";", "\r", "//", "default ", "new ", "return ",
        "=", ".", "x", " ", "static {", "int b"};
    const char* const descriptors[] = {"()V", "(I)V", "(II)V", "([Ljava/lang/String;)V", "(ILjava/util/List;)V"};
    // The seed is fixed and the standard defines the numbers mt19937 gives, so a failing round
    // comes back on the next run. Plain remainders are used because the results of the library's
    // distributions differ between implementations.
    std::mt19937 random(20240611);
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = int(random() % 120);
        for (int k = 0; k < length; ++k) {
            text += pieces[random() % pieces.size()];
        }
        // Of five values, 0 asks for the constructor, 1 for the static block and the other three
        // for main. The class is Outer$Main, so a constructor has to be found under the simple
        // name Main.
        const int kind = int(random() % 5);
        const char* name = kind == 0 ? "<init>" : kind == 1 ? "<clinit>" : "main";
        const std::string result = Cut(text.c_str(), "Outer$Main", name, descriptors[random() % 5]);
        if (result.empty()) {
            continue;
        }
        ++found;
        std::string normal;
        // Brings the text into the form the cutter returns: a carriage return goes when a newline
        // or the end of the text follows, and stays inside a line. So a\rb\r\n becomes a\rb\n.
        // Comparing with the raw text would reject correct cuts of CRLF lines.
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (!(text[k] == '\r' && (k + 1 == text.size() || text[k + 1] == '\n'))) {
                normal += text[k];
            }
        }
        // The four cases are a cut at the start of the text, the whole text, one in the middle and
        // one at the end. A bare find would also accept a result that begins or stops inside a
        // line.
        ASSERT_TRUE(normal.starts_with(result + "\n") || normal == result ||
                    normal.find("\n" + result + "\n") != std::string::npos || normal.ends_with("\n" + result))
            << "not whole lines: " << text;
        const std::string first = result.substr(0, result.find('\n'));
        ASSERT_NE(first.find(kind == 0 ? "Main" : kind == 1 ? "static" : "main"), std::string::npos) << text;
    }
    EXPECT_GT(found, 500) << found;  // the pieces form declarations often enough to test them
}

TEST(CuttingRobustness, HugeHostileTextsEnd) {
    // Many headers without closing lines, and one very long line of groups.
    std::string many;
    for (int i = 0; i < 50000; ++i) {
        many += "  void main() {\n";
    }
    // No header has a closing brace, so the first match runs to the end and takes in the 50000
    // lines. The cut drops the last newline, which leaves 49999. Starting over at each header
    // would make the work grow with the square of the count.
    const std::string all = Cut(many.c_str(), "A", "main", "()V");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 49999);
    // Brackets that open 400000 times and are not closed. Recursion for each level could use up
    // the stack, and the search for the closing ones must end with no declaration.
    const std::string deep = "void main(" + std::string(200000, '<') + std::string(200000, '(');
    EXPECT_EQ(Cut(deep.c_str(), "A", "main", "()V"), "");
    // The name of 100000 letters occurs at 200001 positions inside the word of 300000, but nowhere
    // as a word of its own. Comparing it in full at each position would take some 20 billion
    // steps. The temporary string behind c_str() lives until the whole expression is done, so the
    // pointer holds during the call.
    const std::string wide = std::string(300000, 'm') + " main() {\n}\n";
    EXPECT_EQ(Cut(wide.c_str(), "A", std::string(100000, 'm').c_str(), "()V"), "");
}

// A lambda's text is every overload of the method it stands in; in a text
// whose bodies never close, each overload would run to the end and the text
// would be given once per header. Each line comes once: overloads inside the
// lines already given are not cut again.
TEST(CuttingRobustness, LambdaOwnerOverloadsGiveEachLineOnce) {
    std::string text = "class A {\n";
    // Each round adds a header and one statement, so the text has 40000 lines after the class
    // line. The remainder keeps the parameter names to n0 up to n6, and the lambda's owner run
    // matches the headers whatever their parameters are.
    for (int i = 0; i < 20000; ++i) {
        text += "    void run(final int n" + std::to_string(i % 7) + ") {\n        work();\n";
    }
    const std::string out = MethodSourceText(text, MethodRef{"A", "lambda$run$0", "()V", 0x1000});
    // The note, then the text from the first header to the end, once.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * 20000) << out.substr(0, 300);
    // The note is followed directly by the first header, so the class line in front of it is not
    // part of the result.
    EXPECT_NE(out.find(" The lambda stands in:\n    void run(final int n0) {\n        work();\n"),
              std::string::npos);

    // Closed bodies: every overload, each once, as before.
    const std::string closed = "class A {\n    void run() {\n        a();\n    }\n    void run(int n) {\n"
                               "        b();\n    }\n}\n";
    // The lambda's ()V does not narrow the choice: run(int n) is given as well as run(). A blank
    // line separates the two overloads, and no newline follows the last brace.
    EXPECT_EQ(MethodSourceText(closed, MethodRef{"A", "lambda$run$0", "()V", 0x1000}),
              "// lambda$run$0 is synthetic: the compiler made it of a lambda expression in run. The lambda "
              "stands in:\n    void run() {\n        a();\n    }\n\n    void run(int n) {\n        b();\n    }");
}

}  // namespace
