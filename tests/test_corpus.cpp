// Byte-exact round trip over real classes: javac output and the JDK's own.
#include <gtest/gtest.h>

#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// Source text for javac, picked for variety in the resulting class files: close case labels
// compile to tableswitch and far apart ones to lookupswitch, lambdas need invokedynamic, and long
// and double constants take two constant pool slots.
const char* kSample = R"(package demo;
import java.util.*;
import java.util.function.*;
public class Sample implements Comparable<Sample> {
    static final long BIG = 123456789012345L;
    static final double PI = 3.14159;
    private final int value;
    public Sample(int value) { this.value = value; }
    public int compareTo(Sample o) { return Integer.compare(value, o.value); }
    interface Shape { double area(); default String name() { return "shape"; } }
    enum Color { RED, GREEN, BLUE; Color next() { return values()[(ordinal() + 1) % 3]; } }
    class Inner { int twice() { return value * 2; } }
    static String kind(int x) {
        switch (x) { case 1: return "one"; case 2: return "two"; case 3: return "three"; default: return "many"; }
    }
    static int sparse(int x) {
        switch (x) { case -1000: return 1; case 7: return 2; case 100000: return 3; default: return 0; }
    }
    static String named(String s) {
        switch (s) { case "a": return "A"; case "b": return "B"; default: return s; }
    }
    static long sum(long a, double b) throws Exception { return a + (long) b + BIG; }
    @Deprecated
    public static void main(String[] args) throws Exception {
        List<Integer> xs = new ArrayList<>(Arrays.asList(3, 1, 2));
        xs.sort((a, b) -> a - b);
        Function<Integer, String> f = i -> kind(i) + "!";
        Runnable r = () -> System.out.println("run " + PI);
        r.run();
        System.out.println(f.apply(2) + sum(1L, 2.5) + sparse(7) + named("a"));
        try { Object o = args; String[] s = (String[]) o; System.out.println(s.length); }
        catch (ClassCastException e) { throw new IllegalStateException(e); }
    }
}
)";

// Parses the file, renders the result as hex and turns that back into bytes. ASSERT leaves just
// this helper, so a caller's loop goes on to its next file.
void ExpectRoundTrip(const std::string& path) {
    std::string bytes = ReadFile(path);
    TClassFile cf;
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Status status = ParseClassFile(s, nullptr, cf);
    ASSERT_TRUE(status.ok()) << path << ": " << status.text;
    std::string written;
    ASSERT_TRUE(HexToBytes(BuildClassFileHex(cf), written));
    EXPECT_EQ(written, bytes) << path;
}

}  // namespace

TEST(Corpus, JavacClassesRoundTrip) {
    // Release 8 joins strings through StringBuilder calls, the newer default through
    // invokedynamic, so one source gives two sets of bytecode.
    for (const std::string& options : {std::string("--release 8"), std::string()}) {
        std::string out = CompileJava(options.empty() ? "corpus-default" : "corpus-8",
                                      {{"demo/Sample.java", kSample}}, options);
        std::vector<std::string> files = ClassFilesUnder(out);
        ASSERT_GE(files.size(), 4u);  // Sample, Shape, Color, Inner
        for (const std::string& f : files) {
            ExpectRoundTrip(f);
        }
    }
}

TEST(Corpus, EveryJavaBaseClassRoundTrips) {
    std::string out;
    int rc = RunCommand(std::string(TELMORA_BUILD_DIR) + "/telmora-cli roundtrip '" +
                            JavaBaseDir() + "' 2>&1",
                        &out);
    // Starting at size - 2 skips the closing newline. For "a\n5 passed, 0 failed\n" (21
    // characters) the search starts at 19, finds the newline at 1 and cuts from 2. With a single
    // line, npos + 1 wraps to 0 and the whole output is taken.
    std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(rc, 0) << out.substr(0, 2000);
    // Starts at 1 so that a count that was not read cannot pass for zero failures.
    unsigned passed = 0, failed = 1;
    ASSERT_EQ(std::sscanf(last.c_str(), "%u passed, %u failed", &passed, &failed), 2) << last;
    EXPECT_EQ(failed, 0u);
    // Compared with a separate count of the files, because skipped classes would not show up as
    // failures.
    EXPECT_EQ(passed, ClassFilesUnder(JavaBaseDir()).size());
    // A floor, since both counts would agree on a nearly empty folder too.
    EXPECT_GT(passed, 6000u);
}
