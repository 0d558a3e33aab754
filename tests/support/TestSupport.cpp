/*
 * Runs the JDK's tools and the built executables through the shell, and builds class files in
 * memory for the tests. CompileJava, RunCli, Cli and Jvm each put together a command line and hand
 * it to RunCommand, which gives back the exit status and whatever reached standard output.
 * CompileJava works in a folder from TempDir, below a root that belongs to the process. The places
 * of the tools and fixtures are macros fixed at build time.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "classpath/ClassPath.h"

namespace telmora::test {

namespace fs = std::filesystem;

namespace {
// Tests that type code through frames alone look classes up as the
// program does: the JDK and class paths through the classpath part.
const bool kClassSourcesInstalled = (classpath::Install(), true);
}  // namespace

// The cast keeps the low eight bits, so the wider writers need no masks: u1(0x1234) appends 0x34.
Bytes& Bytes::u1(uint32_t v) {
    data.push_back(static_cast<uint8_t>(v));
    return *this;
}
// High byte first: 0xCAFE goes out as CA, then FE. u4 does the same by halves.
Bytes& Bytes::u2(uint32_t v) { return u1(v >> 8).u1(v); }
Bytes& Bytes::u4(uint32_t v) { return u2(v >> 16).u2(v); }
Bytes& Bytes::raw(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
}
// Blanks go first, so a pair may straddle one: "C AFE" gives CA FE. Only whole pairs are read, and
// stoul throws on a pair that starts with no hex digit.
Bytes& Bytes::hex(const std::string& h) {
    std::string digits;
    for (char c : h) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        u1(static_cast<uint32_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return *this;
}
// The length has two bytes, so s may hold at most 65535. The bytes must already be in the class
// file's encoding.
Bytes& Bytes::utf8(const std::string& s) {
    return u1(1).u2(static_cast<uint32_t>(s.size())).raw(s);
}

// The counts are written as given, not derived from the bytes, so the caller keeps the two in
// step.
std::string ClassBytes(uint16_t poolCount, const Bytes& pool, uint16_t methodsCount,
                       const Bytes& methods, const Bytes& classAttributes,
                       uint16_t classAttributesCount) {
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(50).u2(poolCount);
    b.data.insert(b.data.end(), pool.data.begin(), pool.data.end());
    // This class is pool index 1 and the superclass index 0, so the pool's first entry has to be
    // the class's own.
    b.u2(0x0021).u2(1).u2(0).u2(0).u2(0).u2(methodsCount);
    b.data.insert(b.data.end(), methods.data.begin(), methods.data.end());
    b.u2(classAttributesCount);
    b.data.insert(b.data.end(), classAttributes.data.begin(), classAttributes.data.end());
    return b.str();
}

namespace {

// This process's folder for the tests' files, removed when it ends: ctest
// runs the tests of one suite in processes side by side, and with one
// folder for all, each would clear and fill the others' (javac failing in
// one suite's set-up under another's, and its tests then reported skipped).
struct ProcessTempRoot {
    fs::path path = fs::path(TELMORA_BUILD_DIR) / "test-tmp" / ("pid-" + std::to_string(getpid()));
    ~ProcessTempRoot() {
        // With an error code remove_all does not throw for a file it cannot delete, which would
        // end the process from a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

std::string TempDir(const std::string& name) {
    // Built on the first call and destroyed at normal exit, so the folders outlast every test of
    // the process.
    static ProcessTempRoot root;
    fs::path p = root.path / name;
    std::error_code ec;
    // A name used twice gives the same path emptied again, so the files of the earlier call are
    // gone.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output is appended to what the string already holds. Standard error is captured only if the
// command redirects it; -1 means no pipe or no normal exit.
int RunCommand(const std::string& command, std::string* output) {
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::array<char, 4096> buf;
    std::size_t n;
    // Reads to the end even when nobody wants the output, or a talkative command could block on a
    // full pipe.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        if (output != nullptr) {
            output->append(buf.data(), n);
        }
    }
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q.push_back(c);
        }
    }
    return q + "'";
}

// Needs a path that ends in exactly "javac", as does JarProgram.
std::string JavaProgram() {
    std::string javac = TELMORA_JAVAC;
    return javac.substr(0, javac.size() - 1);  // ".../javac" -> ".../java"
}

std::string JarProgram() {
    std::string javac = TELMORA_JAVAC;
    return javac.substr(0, javac.size() - 5) + "jar";  // ".../javac" -> ".../jar"
}

CliResult RunCli(const std::string& dir, const std::vector<std::string>& args) {
    std::string cmd = "cd " + ShellQuote(dir) + " && " +
                      ShellQuote(std::string(TELMORA_BUILD_DIR) + "/telmora-cli");
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    // RunCommand captures one stream, so the other goes through a file, removed before returning.
    // The redirection opens after the cd, so dir should be absolute.
    std::string errFile = dir + "/.stderr";
    cmd += " 2>" + ShellQuote(errFile);
    CliResult r;
    r.status = RunCommand(cmd, &r.out);
    r.err = ReadFile(errFile);
    fs::remove(errFile);
    return r;
}

std::string CompileJava(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& sources,
                        const std::string& options) {
    std::string dir = TempDir("javac-" + name);
    std::string src = dir + "/src";
    std::string out = dir + "/classes";
    fs::create_directories(src);
    fs::create_directories(out);
    std::string files;
    for (const auto& [file, text] : sources) {
        fs::path p = fs::path(src) / file;
        // A file name may carry its package's folders, such as p/Base.java.
        fs::create_directories(p.parent_path());
        WriteFile(p.string(), text);
        files += " '" + p.string() + "'";
    }
    std::string log;
    // The options go in unquoted, so the shell splits one string into several.
    int rc = RunCommand(std::string(TELMORA_JAVAC) + " -nowarn -g " + options + " -d '" + out +
                            "'" + files + " 2>&1",
                        &log);
    EXPECT_EQ(rc, 0) << "javac failed:\n" << log;
    return rc == 0 ? out : std::string();
}

std::vector<std::string> ClassFilesUnder(const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty() || !fs::exists(dir)) {
        return files;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".class") {
            files.push_back(e.path().string());
        }
    }
    // Directory iteration has no fixed order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string JavaBaseDir() { return TELMORA_JAVA_BASE_DIR; }

std::string FixtureClassesDir() { return TELMORA_FIXTURE_CLASSES; }

std::string OpcodeTablePath() { return std::string(TELMORA_BUILD_DIR) + "/opcode2.TXT"; }

const TOpcodeTable& ShippedOpcodeTable() {
    static const TOpcodeTable table = [] {
        TOpcodeTable t;
        LoadOpcodeTable(OpcodeTablePath(), t);
        return t;
    }();
    return table;
}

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

// Sharing is off so that classes are loaded from their files, not from the JDK's prepared archive.
Outcome Jvm(const std::string& dir, const std::string& name) {
    Outcome r;
    r.status = RunCommand(ShellQuote(JavaProgram()) + " -Xverify:all -Xshare:off -cp " + ShellQuote(dir) + " " +
                              ShellQuote(name) + " 2>&1",
                          &r.out);
    return r;
}

// Both signs are needed: a program that merely prints VerifyError and exits with 0 does not count,
// nor does a failure such as NoClassDefFoundError alone.
bool JvmRefuses(const Outcome& r) {
    return r.status != 0 && (r.out.find("VerifyError") != std::string::npos ||
                             r.out.find("ClassFormatError") != std::string::npos);
}

}  // namespace telmora::test
