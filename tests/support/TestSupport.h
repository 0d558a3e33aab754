// Helpers shared by the tests: recording sinks, a byte-by-byte class-file
// builder, javac at test time, the Java fixtures compiled at build time and
// the JDK's own classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Sinks.h"

namespace telmora::test {

class RecordingMessages : public IMessageSink {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class RecordingProgress : public IProgressSink {
public:
    void SetMax(int64_t m) override { max = m; }
    void SetPosition(int64_t p) override {
        positions.push_back(p);
    }
    void ProcessEvents() override { ++events; }
    int64_t max = -1;
    std::vector<int64_t> positions;
    int events = 0;
};

// Appends big-endian values; builds class files byte by byte.
class Bytes {
public:
    Bytes& u1(uint32_t v);
    Bytes& u2(uint32_t v);
    Bytes& u4(uint32_t v);
    Bytes& raw(const std::string& s);  // the bytes of s as they stand
    Bytes& hex(const std::string& h);  // "CAFE BABE" (blanks ignored)
    Bytes& utf8(const std::string& s); // tag 1, length, bytes
    std::size_t size() const { return data.size(); }
    std::string str() const { return std::string(data.begin(), data.end()); }
    std::vector<uint8_t> data;
};

// A small valid class: magic, version 0.50, the given pool bytes (count is
// entries + 1), then access flags, this/super, no interfaces, no fields, the
// given methods bytes (with count), and no class attributes.
std::string ClassBytes(uint16_t poolCount, const Bytes& pool, uint16_t methodsCount,
                       const Bytes& methods, const Bytes& classAttributes = Bytes(),
                       uint16_t classAttributesCount = 0);

// A fresh empty folder under the build tree for one test.
std::string TempDir(const std::string& name);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Compiles the given Java sources (name -> text) with javac and extra options
// into a fresh folder; returns the folder ("" and a gtest failure on error).
std::string CompileJava(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& sources,
                        const std::string& options = "");

// Every .class file under a folder, sorted.
std::vector<std::string> ClassFilesUnder(const std::string& dir);

// The folder of java.base classes extracted at build time.
std::string JavaBaseDir();

// The folder of tests/data/*.java compiled at build time. Shared by every
// test process: copy a class out before writing beside it.
std::string FixtureClassesDir();

// Path of the shipped opcode table beside the built executables.
std::string OpcodeTablePath();

// The shipped opcode table, loaded once.
const TOpcodeTable& ShippedOpcodeTable();

// Runs a shell command, returning its exit status and capturing stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

// s as one word for the shell, in single quotes.
std::string ShellQuote(const std::string& s);

// The JDK's java and jar beside the javac the fixtures are compiled with.
std::string JavaProgram();
std::string JarProgram();

// A command's exit status, its standard output and error together.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs the built telmora-cli in dir, its two streams together.
Outcome Cli(const std::string& dir, const std::vector<std::string>& args);

// The JVM with every class verified, running main of the class name (dotted
// or not) with dir as its class path.
Outcome Jvm(const std::string& dir, const std::string& name);

// Whether a run of the JVM ended in its refusal of a class as malformed or
// unverifiable.
bool JvmRefuses(const Outcome& r);

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built telmora-cli in dir, with stdout and stderr apart.
CliResult RunCli(const std::string& dir, const std::vector<std::string>& args);

}  // namespace telmora::test
