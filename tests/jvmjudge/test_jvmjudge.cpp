// The two halves of the differential run that the run itself cannot check:
// the JVM's judge links a class without initializing it and tells a refusal
// from a missing dependency, and a mutant is the same bytes for the same
// class and seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = TELMORA_BUILD_DIR;

// The judge's line for each class: "ID \t VERDICT [\t ERROR \t MESSAGE]".
std::vector<std::string> Judge(const std::string& dir,
                               const std::vector<std::pair<std::string, std::string>>& classes) {
    const std::string list = dir + "/list.tsv";
    std::string text;
    for (std::size_t k = 0; k < classes.size(); ++k) {
        text += std::to_string(k) + "\t" + dir + "/" + classes[k].first + ".class\t" + classes[k].first + "\t" +
                classes[k].second + "\n";
    }
    WriteFile(list, text);
    std::string out;
    EXPECT_EQ(RunCommand(ShellQuote(JavaProgram()) + " -Xverify:all -cp " + ShellQuote(kBuild + "/jvmjudge") +
                             " JvmJudge " + ShellQuote(list),
                         &out),
              0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

// A class whose static initializer throws and whose f() returns 12345; Bad
// has the same code with aconst_null for the constant, in a method nothing
// calls; Orphan's superclass is gone.
TEST(DifferentialJudge, LinksWithoutInitializingAndTellsRefusalsFromMissingClasses) {
    const std::string dir = CompileJava(
        "jvmjudge-verdicts",
        {{"Good.java", "public class Good { static int f() { return 12345; }\n"
                       "  static { if (Integer.getInteger(\"x\", 0) == 0) throw new RuntimeException(); } }\n"},
         {"Bad.java", "public class Bad { static int f() { return 12345; } }\n"},
         {"Orphan.java", "public class Orphan extends Gone { }\n"},
         {"Gone.java", "public class Gone { }\n"}});
    ASSERT_FALSE(dir.empty());
    std::string bad = ReadFile(dir + "/Bad.class");
    const std::string push = std::string("\x11\x30\x39\xAC", 4);  // sipush 12345, ireturn
    const std::size_t at = bad.find(push);
    ASSERT_NE(at, std::string::npos);
    bad.replace(at, 4, std::string("\x01\x00\x00\xAC", 4));  // aconst_null, nop, nop, ireturn
    WriteFile(dir + "/Bad.class", bad);
    fs::remove(dir + "/Gone.class");

    const std::vector<std::string> lines = Judge(dir, {{"Good", "-"}, {"Bad", "-"}, {"Orphan", dir}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "0\tLOADED");
    EXPECT_EQ(lines[1].rfind("1\tREFUSED\tjava.lang.VerifyError\t", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("Bad.f()I @3: ireturn"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("2\tUNDECIDED\tjava.lang.NoClassDefFoundError\tGone", 0), 0u) << lines[2];
}

// A class of the class path's package is loaded beside the mutant, so a
// package-private superclass stays in reach.
TEST(DifferentialJudge, TheClassPathGivesTheMutantsPackage) {
    const std::string dir = CompileJava(
        "jvmjudge-package", {{"p/Base.java", "package p; abstract class Base { abstract int f(); }\n"},
                             {"p/Leaf.java", "package p; public class Leaf extends Base { int f() { return 1; } }\n"}});
    ASSERT_FALSE(dir.empty());
    fs::copy_file(dir + "/p/Leaf.class", dir + "/Leaf.class");
    // Alone under the name p/Leaf it has no Base, with its folder it has.
    const std::string list = dir + "/list.tsv";
    WriteFile(list, "0\t" + dir + "/Leaf.class\tp/Leaf\t-\n1\t" + dir + "/Leaf.class\tp/Leaf\t" + dir + "\n");
    std::string out;
    ASSERT_EQ(RunCommand(ShellQuote(JavaProgram()) + " -Xverify:all -cp " + ShellQuote(kBuild + "/jvmjudge") +
                             " JvmJudge " + ShellQuote(list),
                         &out),
              0);
    EXPECT_EQ(out.substr(0, out.find('\n')).rfind("0\tUNDECIDED\tjava.lang.NoClassDefFoundError", 0), 0u) << out;
    EXPECT_NE(out.find("\n1\tLOADED\n"), std::string::npos) << out;
}

std::string Mutate(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string cmd = ShellQuote(kBuild + "/telmora-mutate");
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    std::string text;
    const int status = RunCommand(cmd + " 2>&1", &text);
    if (out != nullptr) {
        *out = text;
    }
    if (status == 0) {
        return "ok";
    }
    std::string failed = "status ";
    failed += std::to_string(status);
    failed += ": ";
    failed += text;
    return failed;
}

// Two runs of one seed make the same files; each mutant comes back from
// its class (a file or JAR!/ENTRY) and the seed its manifest row gives, and
// differs from the class.
TEST(DifferentialJudge, MutantsComeBackFromClassAndSeed) {
    const std::string a = TempDir("jvmjudge-a"), b = TempDir("jvmjudge-b"), c = TempDir("jvmjudge-c");
    const std::string fixtures = kBuild + "/fixtures/jvmjudge";
    const std::string jar = TempDir("jvmjudge-jar") + "/judged8.jar";
    ASSERT_EQ(RunCommand(ShellQuote(JarProgram()) + " cf " + ShellQuote(jar) + " -C " +
                         ShellQuote(kBuild + "/fixtures/jvmjudge8") + " ."),
              0);
    ASSERT_EQ(Mutate({"make", "--count", "40", "--seed", "5", "--out", a, fixtures, jar}), "ok");
    ASSERT_EQ(Mutate({"make", "--count", "40", "--seed", "5", "--out", b, fixtures, jar}), "ok");
    ASSERT_EQ(Mutate({"make", "--count", "40", "--seed", "6", "--out", c, fixtures, jar}), "ok");
    std::istringstream manifest(ReadFile(a + "/manifest.tsv"));
    std::string row;
    std::getline(manifest, row);  // the heading
    int rows = 0, differentSeed = 0, jars = 0;
    std::set<std::string> kinds;
    while (std::getline(manifest, row)) {
        std::vector<std::string> f;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            f.push_back(cell);
        }
        ASSERT_EQ(f.size(), 10u) << row;
        const std::string name = fs::path(f[1]).filename().string();
        const std::string mutant = ReadFile(f[1]);
        EXPECT_EQ(mutant, ReadFile(b + "/" + name)) << row;
        differentSeed += mutant != ReadFile(c + "/" + name) ? 1 : 0;
        const bool fromJar = f[3].find(".jar!/") != std::string::npos;
        if (!fromJar) {
            EXPECT_NE(mutant, ReadFile(f[3])) << row;
        }
        jars += fromJar ? 1 : 0;
        const std::string again = TempDir("jvmjudge-one") + "/m.class";
        std::string said;
        ASSERT_EQ(Mutate({"one", f[3], f[5], "-o", again}, &said), "ok");
        EXPECT_EQ(ReadFile(again), mutant) << row;
        EXPECT_EQ(said, f[2] + "\t" + f[6] + "\t" + f[7] + "\t" + f[8] + "\t" + f[9] + "\n") << row;
        kinds.insert(f[6]);
        ++rows;
    }
    EXPECT_EQ(rows, 40);
    EXPECT_GT(jars, 5);  // about half: the jar is a group of its own
    EXPECT_GT(differentSeed, 30);
    EXPECT_GE(kinds.size(), 8u);
}

// A class of java/ moves to jvmjudge/java/ with every descriptor naming it,
// so that javap reads the same class under its new name.
TEST(DifferentialJudge, JavaClassesAreRenamedWhole) {
    const std::string dir = TempDir("jvmjudge-rename");
    const std::string out = dir + "/m.class";
    std::string said;
    ASSERT_EQ(Mutate({"one", JavaBaseDir() + "/java/util/ArrayList.class", "3", "-o", out}, &said), "ok");
    EXPECT_EQ(said.rfind("jvmjudge/java/util/ArrayList\t", 0), 0u) << said;
    std::string javap;
    ASSERT_EQ(RunCommand(ShellQuote(JavaProgram() + "p") + " -v " + ShellQuote(out) + " 2>&1", &javap), 0) << javap;
    EXPECT_NE(javap.find("this_class: #"), std::string::npos);
    EXPECT_NE(javap.find("jvmjudge/java/util/ArrayList"), std::string::npos);
    EXPECT_EQ(javap.find("Ljava/util/ArrayList;"), std::string::npos) << "a descriptor still names the old class";
}

}  // namespace
}  // namespace telmora::test
