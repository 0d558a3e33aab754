// Hostile class files, codes and listings: each ends cleanly, and within a
// memory limit of the process that is a small fixed slack plus a multiple of
// the input's size. The limit is an address-space limit on a child process,
// so a step that allocates by a count or length it has not checked, or whose
// texts multiply, runs out of memory there instead of passing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "classpath/ClassPath.h"
#include "frames/CodeUpdate.h"
#include "verify/Verify.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

#if defined(__SANITIZE_ADDRESS__)
#define TELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELMORA_UNDER_ASAN 1
#endif
#endif

namespace {

// What a case may take beyond the process it starts in: the allocator's own
// growth, and for the larger files the model (a fixed-size record per
// constant, about 40 times the 3 bytes the smallest constant takes) plus the
// budget of the pool texts.
constexpr std::size_t kSlack = 2u << 20;
constexpr std::size_t kPerInputByte = 64;

[[maybe_unused]] std::size_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(7))) * 1024;
        }
    }
    return 0;
}

// Runs body in a child process whose address space may grow by at most
// allowance bytes. body gives the empty text when all is well, else what
// went wrong. Under AddressSanitizer, which reserves terabytes of address
// space up front, no such limit can be set: body then runs here, unlimited,
// so that the sanitizers still watch every case.
testing::AssertionResult WithinMemory(std::size_t allowance,
                                      const std::function<std::string()>& body) {
#ifdef TELMORA_UNDER_ASAN
    (void)allowance;
    std::string problem = body();
    if (problem.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << problem;
#else
    int fds[2];
    if (pipe(fds) != 0) {
        return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return testing::AssertionFailure() << "fork: " << std::strerror(errno);
    }
    if (pid == 0) {
        close(fds[0]);
        const std::size_t limit = AddressSpaceBytes() + allowance;
        rlimit rl{limit, limit};
        std::string problem;
        int code = 0;
        if (setrlimit(RLIMIT_AS, &rl) != 0) {
            problem = "setrlimit failed";
            code = 2;
        } else {
            try {
                problem = body();
                code = problem.empty() ? 0 : 1;
            } catch (const std::bad_alloc&) {
                problem =
                    "out of memory: more than " + std::to_string(allowance) + " bytes were needed";
                code = 3;
            } catch (const std::exception& e) {
                problem = std::string("exception: ") + e.what();
                code = 4;
            }
        }
        ssize_t ignored = write(fds[1], problem.data(), problem.size());
        (void)ignored;
        _exit(code);
    }
    close(fds[1]);
    std::string problem;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        problem.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return testing::AssertionFailure() << "the case died of signal " << WTERMSIG(status) << " ("
                                           << strsignal(WTERMSIG(status)) << ")";
    }
    if (WEXITSTATUS(status) != 0) {
        return testing::AssertionFailure() << problem;
    }
    return testing::AssertionSuccess();
#endif
}

std::size_t Allowance(std::size_t inputBytes) { return kSlack + kPerInputByte * inputBytes; }

class Hostile : public testing::Test {
protected:
    static void SetUpTestSuite() { LoadOpcodeTable(OpcodeTablePath()); }
};

// What the window does with a file: load it, give the pool its texts, write
// it, and show every method's listing with its comments. Empty when the load
// ended as expected.
std::string LoadLikeTheWindow(const std::string& bytes, bool shouldLoad) {
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    Status status = ParseClassFile(s, nullptr, cf);
    if (status.ok() != shouldLoad) {
        return status.ok() ? "the file loaded" : "the load failed: " + status.text;
    }
    if (!status.ok()) {
        if (status.text.find("at byte offset") == std::string::npos ||
            status.offset > bytes.size() || !cf.constant_pool.empty()) {
            return "the failure is not clean: " + status.text;
        }
        return {};
    }
    ResolveConstPool(cf);
    std::string written;
    if (!HexToBytes(BuildClassFileHex(cf), written) ||
        bytes.compare(0, written.size(), written) != 0) {
        return "the class does not write back as read";
    }
    for (const TMethodInfo& m : cf.methods) {
        for (const TCodeAttribute& a : m.attributes) {
            if (!a.opaque) {
                DisassembleCode(a.code, true, cf);
            }
        }
    }
    return {};
}

// The start of a class file: magic, version 52.0, the pool count.
Bytes Header(uint16_t poolCount) {
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(52).u2(poolCount);
    return b;
}

// Pool 1 "Code", 2 "m", 3 "()V", then the class header with no interfaces.
Bytes SmallPoolAndHeader() {
    Bytes b = Header(4);
    b.utf8("Code").utf8("m").utf8("()V");
    b.u2(0x21).u2(0).u2(0).u2(0);
    return b;
}

std::string Padded(Bytes b, std::size_t size) {
    while (b.size() < size) {
        b.u1(0);
    }
    return b.str();
}

// One method "m" with the given attributes, no fields, no class attributes.
std::string OneMethod(uint16_t attributeCount, const Bytes& attributes) {
    Bytes b = SmallPoolAndHeader();
    b.u2(0).u2(1).u2(9).u2(2).u2(3).u2(attributeCount).raw(attributes.str());
    b.u2(0);
    return b.str();
}

// A Code attribute around the code bytes, with the given length fields.
Bytes CodeAttribute(uint32_t attributeLength, uint32_t codeLength, const std::string& code) {
    Bytes a;
    a.u2(1).u4(attributeLength).u2(1).u2(1).u4(codeLength).raw(code);
    return a;
}

}  // namespace

TEST_F(Hostile, FilesEndCleanlyWithinMemory) {
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    };
    std::vector<Case> cases;

    Bytes hugePool = Header(65535);
    cases.push_back({"constant_pool_count 65535 over 100 bytes", Padded(hugePool, 100), false});

    Bytes longUtf8 = Header(2);
    longUtf8.u1(1).u2(0xFFFF).raw("abc");
    cases.push_back({"Utf8 length past the end", Padded(longUtf8, 100), false});

    cases.push_back({"code and attribute length past the end",
                     OneMethod(1, CodeAttribute(0x7FFFFFFF, 0x7FFFFFF0, "\xB1")), false});
    // Within its own attribute_length the Code layout does not add up, so the
    // attribute is held opaque and the file still loads.
    Bytes shortBody = CodeAttribute(12, 0x7FFFFFF0, std::string("\xB1\0\0\0", 4));
    cases.push_back({"code length past the attribute", OneMethod(1, shortBody), true});

    Bytes methodAttr;
    methodAttr.u2(1).u4(0xFFFFFFFF).u2(0);
    cases.push_back({"method attribute length FFFFFFFF", OneMethod(1, methodAttr), false});

    Bytes nested =
        CodeAttribute(19, 1, "\xB1");  // code, then a nested attribute of length FFFFFFFF
    nested.u2(0).u2(1).u2(2).u4(0xFFFFFFFF);
    cases.push_back({"nested attribute length FFFFFFFF in Code", OneMethod(1, nested), true});

    Bytes fieldAttr = SmallPoolAndHeader();
    fieldAttr.u2(1).u2(0).u2(2).u2(3).u2(1).u2(2).u4(0xFFFFFFFF).u4(0);
    cases.push_back({"field attribute length FFFFFFFF", fieldAttr.str(), false});

    Bytes classAttr = SmallPoolAndHeader();
    classAttr.u2(0).u2(0).u2(1).u2(2).u4(0xFFFFFFFF).u4(0);
    cases.push_back({"class attribute length FFFFFFFF", classAttr.str(), false});

    Bytes counts = SmallPoolAndHeader();
    counts.u2(0xFFFF);  // fields_count
    cases.push_back({"fields_count 65535", Padded(counts, 100), false});

    Bytes exceptions = CodeAttribute(17, 1, "\xB1");
    exceptions.u2(0xFFFF).raw(std::string(6, '\0'));  // exception_table_length, 6 bytes for it
    cases.push_back({"exception_table_length 65535", OneMethod(1, exceptions), true});

    for (const Case& c : cases) {
        EXPECT_TRUE(WithinMemory(Allowance(c.bytes.size()),
                                 [&] { return LoadLikeTheWindow(c.bytes, c.loads); }))
            << c.name << " (" << c.bytes.size() << " bytes)";
    }
}

// 65,000 member references that all name one NameAndType of a 65,535-byte
// Utf8: written out whole, their texts would take gigabytes.
TEST_F(Hostile, PoolTextsOfSharedLongNamesStayBounded) {
    Bytes b = Header(65535);
    b.utf8(std::string(65535, 'x'));  // 1
    b.u1(12).u2(1).u2(1);             // 2 NameAndType #1 #1
    b.u1(7).u2(1);                    // 3 Class #1
    for (int i = 4; i < 65535; ++i) {
        b.u1(10).u2(3).u2(2);  // MethodRef #3 #2
    }
    b.u2(0x21).u2(3).u2(0).u2(0).u2(0).u2(0).u2(0);
    const std::string bytes = b.str();
    const testing::AssertionResult bounded =
        WithinMemory(Allowance(bytes.size()), [&]() -> std::string {
            std::string problem = LoadLikeTheWindow(bytes, true);
            if (!problem.empty()) {
                return problem;
            }
            ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            TClassFile cf;
            ParseClassFile(s, nullptr, cf);
            ResolveConstPool(cf);
            std::size_t total = 0;
            for (const TConstPool& e : cf.constant_pool) {
                total += e.display_text.size();
            }
            if (total > 32 * bytes.size()) {
                return "the pool texts take " + std::to_string(total) + " bytes";
            }
            return {};
        });
    EXPECT_TRUE(bounded);
    // Indexing the pool for values, and a symbolic listing of many calls,
    // stay bounded too: keys name the long text by its index; only the first
    // of the equal references is named by value, the others by their index.
    const testing::AssertionResult symbolic =
        WithinMemory(Allowance(bytes.size()), [&]() -> std::string {
            ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            TClassFile cf;
            ParseClassFile(s, nullptr, cf);
            ResolveConstPool(cf);
            std::string code;
            for (int i = 65534; i > 45534; --i) {  // the last 20,000 references
                code += "B6" + IntToHexText(i, 4);
            }
            code += "B60004";  // and the first, the one the value names
            code += "B1";
            const std::vector<std::string> listing = DisassembleSymbolic(code, true, cf);
            if (listing.size() != 20002 || listing.front().rfind("invokevirtual, FFFE ; <xxx", 0) != 0 ||
                listing[20000].rfind("invokevirtual, <xxx", 0) != 0) {
                return "the listing is not as expected: " + listing[20000].substr(0, 40);
            }
            Result<AssembledListing> back = AssembleListing(listing, cf);
            if (!back || back->code != code || !back->added.empty()) {
                return "the listing does not reassemble";
            }
            return {};
        });
    EXPECT_TRUE(symbolic);
}

// A method that loads one 65,535-character string 30,000 times (ldc_w #4):
// each line's comment would repeat the whole string.
TEST_F(Hostile, ListingCommentsOfOneLongConstantStayBounded) {
    std::string code;
    for (int i = 0; i < 30000; ++i) {
        code += std::string("\x13\x00\x04", 3);
    }
    code += "\xB1";
    Bytes b = Header(6);
    b.utf8("Code").utf8("m").utf8("()V").u1(8).u2(5);  // 4 String #5
    b.utf8(std::string(65535, 'y'));                   // 5
    b.u2(0x21).u2(0).u2(0).u2(0).u2(0).u2(1).u2(9).u2(2).u2(3).u2(1);
    b.raw(CodeAttribute(12 + static_cast<uint32_t>(code.size()), static_cast<uint32_t>(code.size()),
                        code)
              .str());
    b.u2(0).u2(0).u2(0);
    const std::string bytes = b.str();
    const testing::AssertionResult bounded =
        WithinMemory(Allowance(bytes.size()), [&]() -> std::string {
            ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            TClassFile cf;
            if (!ParseClassFile(s, nullptr, cf).ok()) {
                return "the class does not load";
            }
            ResolveConstPool(cf);
            const std::string& hex = cf.methods.at(0).attributes.at(0).code;
            std::vector<std::string> listing = DisassembleCode(hex, true, cf);
            if (listing.size() != 30001) {
                return "the listing has " + std::to_string(listing.size()) + " lines";
            }
            // The first comments carry the whole string, and the listing still
            // reassembles: comments are never read back.
            if (listing.front() != "ldc_w, 0004 ; <" + std::string(65535, 'y') + ">") {
                return "the first comment is not whole: " + listing.front().substr(0, 40);
            }
            Result<std::string> back = AssembleCode(listing);
            if (!back || *back != hex) {
                return "the listing does not reassemble";
            }
            return {};
        });
    EXPECT_TRUE(bounded);
    // The symbolic form writes the string by value while the same budget
    // lasts, then its index; either way it reassembles exactly.
    const testing::AssertionResult symbolic =
        WithinMemory(Allowance(bytes.size()), [&]() -> std::string {
            ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            TClassFile cf;
            if (!ParseClassFile(s, nullptr, cf).ok()) {
                return "the class does not load";
            }
            ResolveConstPool(cf);
            const std::string& hex = cf.methods.at(0).attributes.at(0).code;
            const std::vector<std::string> listing = DisassembleSymbolic(hex, true, cf);
            if (listing.size() != 30001 || listing.front().rfind("ldc_w, \"yyyy", 0) != 0 ||
                listing[29999].rfind("ldc_w, 0004 ; <yyyy", 0) != 0) {
                return "the listing is not as expected: " + listing.front().substr(0, 40);
            }
            Result<AssembledListing> back = AssembleListing(listing, cf);
            if (!back || back->code != hex || !back->added.empty()) {
                return "the listing does not reassemble";
            }
            return {};
        });
    EXPECT_TRUE(symbolic);
}

TEST_F(Hostile, SwitchCountsBeyondTheCodeStayBounded) {
    struct Case {
        const char* name;
        std::string code;
        std::string lineStart;
    };
    const Case cases[] = {
        // lookupswitch at 0: 3 pad bytes, default, a pair count of 7FFFFFFF, one pair.
        {"lookupswitch pair count 7FFFFFFF",
         "AB000000"
         "00000010"
         "7FFFFFFF"
         "00000001"
         "00000020",
         "lookupswitch, def:00000010, count:7FFFFFFF, 00000001: 00000020"},
        // tableswitch from 80000000 to 7FFFFFFF with two offsets present.
        {"tableswitch 80000000..7FFFFFFF",
         "AA000000"
         "00000010"
         "80000000"
         "7FFFFFFF"
         "00000011"
         "00000012",
         "tableswitch, def:00000010, with:80000000, to:7FFFFFFF, -2147483648: 00000011, "
         "-2147483647: 00000012"},
    };
    TClassFile none;
    for (const Case& c : cases) {
        const testing::AssertionResult bounded =
            WithinMemory(Allowance(c.code.size()), [&]() -> std::string {
                std::vector<std::string> listing = DisassembleCode(c.code, true, none);
                if (listing.size() != 1 || listing[0].rfind(c.lineStart, 0) != 0) {
                    return "unexpected listing: " + (listing.empty() ? "" : listing[0]);
                }
                return {};
            });
        EXPECT_TRUE(bounded) << c.name;
    }
    // The assembler recomputes the upper bound from the offsets present, so a
    // listing cannot ask for a range it does not spell out.
    const std::vector<std::string> listing = {
        "tableswitch, def:00000010, with:80000000, to:7FFFFFFF, 0: 00000011"};
    const testing::AssertionResult assembled =
        WithinMemory(Allowance(listing[0].size()), [&]() -> std::string {
            Result<std::string> code = AssembleCode(listing);
            if (code.value_or("(none)") !=
                "AA000000"
                "00000010"
                "80000000"
                "80000000"
                "00000011") {
                return "unexpected code: " + code.value_or("(none)");
            }
            return {};
        });
    EXPECT_TRUE(assembled);
}

namespace {

// A class T (version 52) whose pool holds 1 "Code", 2 "m", 3 "()Ljava/lang/String;",
// 4 "T", 5 Class T, 6 "java/lang/Object", 7 Class Object, 8 a Class whose
// name_index is classNameIndex, 9 "<init>", 10 "()V", 11 NameAndType <init>()V,
// 12 Methodref 8.11, and one static method m()Ljava/lang/String; with the code.
std::string ClassWithCode(uint16_t classNameIndex, const std::string& code, uint16_t maxStack = 2) {
    Bytes b = Header(13);
    b.utf8("Code").utf8("m").utf8("()Ljava/lang/String;").utf8("T").u1(7).u2(4);
    b.utf8("java/lang/Object").u1(7).u2(6).u1(7).u2(classNameIndex);
    b.utf8("<init>").utf8("()V").u1(12).u2(9).u2(10).u1(10).u2(8).u2(11);
    b.u2(0x21).u2(5).u2(7).u2(0).u2(0);
    b.u2(1).u2(9).u2(2).u2(3).u2(1);
    b.u2(1).u4(12 + static_cast<uint32_t>(code.size())).u2(maxStack).u2(0).u4(static_cast<uint32_t>(code.size()));
    b.raw(code).u2(0).u2(0);
    b.u2(0);
    return b.str();
}

std::string Hex(const std::string& h) {
    Bytes b;
    b.hex(h);
    return b.str();
}

// What the verifier, the frame check and a code update make of a class:
// the verifier's errors joined by newlines, or what went wrong.
std::string CheckLikeTheCli(const std::string& bytes, std::string& errors) {
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    if (!ParseClassFile(s, nullptr, cf).ok()) {
        return "the class does not load";
    }
    for (const Finding& f : verify::VerifyClass(cf)) {
        if (f.severity == Finding::Error) {
            errors += f.text + "\n";
        }
    }
    frames::Hierarchy h = frames::HierarchyOf(cf);
    for (std::size_t m = 0; m < cf.methods.size(); ++m) {
        (void)frames::CheckFrames(cf, m, h);
        for (const TCodeAttribute& a : cf.methods[m].attributes) {
            if (a.opaque) {
                continue;
            }
            TCodeAttribute out;
            frames::PoolAdditions pool(cf);
            frames::UpdateReport report;
            (void)frames::UpdateCode(cf, m, a, a.code, h, out, pool, report);
        }
    }
    return {};
}

}  // namespace

// Code whose constants are broken in ways the pool's format check reports:
// the verifier names the constant as an error, and neither it, the frame
// check nor a code update reads past what the class holds.
TEST_F(Hostile, BrokenConstantsInCodeAreFindingsNotCrashes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // a part of one of the verifier's errors
    };
    const Case cases[] = {
        // new #8; dup; invokespecial #12; areturn, with #8's name past the pool.
        {"new of a Class whose name is past the pool", ClassWithCode(99, Hex("BB0008 59 B7000C B0")),
         "constant 8 (Class) has name_index 99"},
        // The same with #8's name a Class constant instead of a Utf8.
        {"new of a Class whose name is a Class", ClassWithCode(5, Hex("BB0008 59 B7000C B0")),
         "constant 8 (Class) has name_index 5"},
    };
    for (const Case& c : cases) {
        const testing::AssertionResult ended = WithinMemory(Allowance(c.bytes.size()) + (64u << 20), [&] {
            std::string errors;
            if (std::string problem = CheckLikeTheCli(c.bytes, errors); !problem.empty()) {
                return problem;
            }
            return errors.find(c.error) == std::string::npos ? "no error names the constant:\n" + errors
                                                             : std::string();
        });
        EXPECT_TRUE(ended) << c.name;
    }
    // A method without code, or one past the class, has no frames to check.
    Bytes b = Header(4);
    b.utf8("m").utf8("()V").utf8("java/lang/Object").u2(0x421).u2(0).u2(0).u2(0).u2(0);
    b.u2(1).u2(0x401).u2(1).u2(2).u2(0).u2(0);
    const std::string bytes = b.str();
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    ASSERT_TRUE(ParseClassFile(s, nullptr, cf).ok());
    frames::Hierarchy h = frames::HierarchyOf(cf);
    EXPECT_EQ(frames::CheckFrames(cf, 0, h).code, Status::NoCode);
    EXPECT_EQ(frames::CheckFrames(cf, 1, h).code, Status::NoSuchMethod);
}

// One broken class in a jar stops neither verify nor its workers: the
// other classes are reported, and the broken one fails.
TEST_F(Hostile, VerifyOfAJarReportsEveryClassBesideABrokenOne) {
    const std::string dir = TempDir("hostile-jar");
    const std::string good = CompileJava("hostile-good", {{"Good.java", "class Good { int f() { return 1; } }"}});
    ASSERT_FALSE(good.empty());
    std::filesystem::copy_file(good + "/Good.class", dir + "/Good.class");
    WriteFile(dir + "/T.class", ClassWithCode(99, Hex("BB0008 59 B7000C B0")));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(JarProgram()) + " cf both.jar Good.class T.class"),
              0);
    for (const char* jobs : {"1", "2"}) {
        const CliResult r = RunCli(dir, {"verify", "-j", jobs, "both.jar"});
        EXPECT_EQ(r.status, 1) << jobs << "\n" << r.err;
        EXPECT_NE(r.out.find("both.jar!/T.class: constant 8 (Class) has name_index 99"), std::string::npos)
            << jobs << "\n" << r.out;
        EXPECT_NE(r.out.find("\n1 passed, 1 failed\n"), std::string::npos) << jobs << "\n" << r.out;
        EXPECT_EQ(r.err, "") << jobs;
    }
}

// A class whose typing by inference would keep a frame of 65535 locals at
// each of 60,000 instructions runs the check out of memory under a limit:
// it fails alone, and the corpus run goes on to the next class.
TEST_F(Hostile, ACorpusRunGoesOnPastAClassThatRunsOutOfMemory) {
#ifdef TELMORA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    const std::string dir = TempDir("hostile-memory");
    std::filesystem::create_directories(dir + "/c");
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(49).u2(8);
    b.utf8("Code").utf8("m").utf8("()V").utf8("Big").u1(7).u2(4).utf8("java/lang/Object").u1(7).u2(6);
    b.u2(0x21).u2(5).u2(7).u2(0).u2(0);
    // iconst_0; wide istore 65000; 60,000 nops; return.
    std::string code = Hex("03 C436FDE8") + std::string(60000, '\0') + Hex("B1");
    b.u2(1).u2(9).u2(2).u2(3).u2(1);
    b.u2(1).u4(12 + static_cast<uint32_t>(code.size())).u2(1).u2(65535).u4(static_cast<uint32_t>(code.size()));
    b.raw(code).u2(0).u2(0);
    b.u2(0);
    WriteFile(dir + "/c/Big.class", b.str());
    WriteFile(dir + "/c/T.class", ClassWithCode(99, Hex("BB0008 59 B7000C B0")));
    for (const char* jobs : {"1", "2"}) {
        std::string out;
        const int status = RunCommand("cd " + ShellQuote(dir) + " && ulimit -v 800000 && " +
                                          ShellQuote(std::string(TELMORA_BUILD_DIR) + "/telmora-cli") +
                                          " verify -j " + jobs + " c 2>&1",
                                      &out);
        EXPECT_EQ(status, 1) << jobs << "\n" << out;
        EXPECT_NE(out.find("FAIL c/Big.class: the check ran out of memory\n"), std::string::npos) << jobs << "\n" << out;
        EXPECT_NE(out.find("c/T.class: constant 8 (Class) has name_index 99"), std::string::npos) << jobs << "\n" << out;
        EXPECT_NE(out.find("\n0 passed, 2 failed\n"), std::string::npos) << jobs << "\n" << out;
    }
}

// The class lookup reads only a class file's header, from any bytes: cut
// anywhere, or with a super class whose name is past the pool, it gives
// nothing; and no name leads it out of a class path's folder.
TEST_F(Hostile, ClassLookupReadsHeadersOfAnyBytesAndStaysInItsFolders) {
    const std::string whole = ClassWithCode(99, Hex("BB0008 59 B7000C B0"));
    std::optional<frames::ClassFacts> facts = classpath::ReadFacts(whole);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->super, "java/lang/Object");
    EXPECT_FALSE(facts->isInterface);
    // The flags, this_class and super_class after the pool are all it reads.
    const std::size_t header = whole.find(std::string("\x00\x21\x00\x05\x00\x07", 6));
    ASSERT_NE(header, std::string::npos);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        EXPECT_EQ(classpath::ReadFacts(std::string_view(whole).substr(0, cut)).has_value(), cut >= header + 6)
            << cut;
    }
    // super_class 8, whose name_index is 99.
    std::string broken = whole;
    broken[header + 5] = 8;
    EXPECT_FALSE(classpath::ReadFacts(broken).has_value());

    const std::string dir = TempDir("hostile-lookup");
    std::filesystem::create_directories(dir + "/path");
    WriteFile(dir + "/Outside.class", whole);
    WriteFile(dir + "/path/Inside.class", whole);
    Result<std::shared_ptr<classpath::ClassPath>> path = classpath::ClassPath::Open({dir + "/path"});
    ASSERT_TRUE(path.ok()) << path.status().text;
    EXPECT_TRUE((*path)->Find("Inside").has_value());
    EXPECT_FALSE((*path)->Find("../Outside").has_value());
    EXPECT_FALSE((*path)->Find(dir + "/Outside").has_value());
}
