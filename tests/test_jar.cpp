// Classes inside jars: jars built by the JDK's jar tool, patched through
// telmora-cli and the session, run with java -jar; the entries not patched
// compared with the original's through libzip and unzip; hostile zips built
// here, byte by byte or with libzip.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jar/Jar.h"
#include "session/ClassSession.h"
#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

const char* const kMain =
    "public class Main {\n"
    "    static int answer() { return 7; }\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(answer() + Helper.two());\n"
    "    }\n"
    "}\n";
const char* const kHelper = "class Helper { static int two() { return 2; } }\n";

// What a zip holds for one entry, as stored.
struct StoredEntry {
    std::string name;
    std::string raw;  // the compressed bytes
    std::string data; // the bytes it gives
    uint16_t method = 0;
    uint32_t crc = 0;
    time_t mtime = 0;
    std::string comment;
    std::string extraCentral;
    std::string extraLocal;
};

std::string ExtraFields(zip_t* za, zip_uint64_t i, zip_flags_t where) {
    std::string all;
    const zip_int16_t n = zip_file_extra_fields_count(za, i, where);
    for (zip_int16_t k = 0; k < n; ++k) {
        zip_uint16_t id = 0, len = 0;
        const zip_uint8_t* d = zip_file_extra_field_get(za, i, static_cast<zip_uint16_t>(k), &id, &len, where);
        all += std::to_string(id) + ":" + std::string(reinterpret_cast<const char*>(d), len) + ";";
    }
    return all;
}

std::string ReadWhole(zip_t* za, zip_uint64_t i, zip_flags_t flags) {
    std::string out;
    zip_file_t* f = zip_fopen_index(za, i, flags);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open entry " << i << ": " << zip_strerror(za);
        return out;
    }
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    zip_fclose(f);
    return out;
}

// Every entry of the zip at path, in its order.
std::vector<StoredEntry> ReadZip(const std::string& path) {
    std::vector<StoredEntry> entries;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) {
        ADD_FAILURE() << "libzip cannot open " << path << ": error " << err;
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const zip_uint64_t at = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(za, at, 0, &st);
        StoredEntry e;
        e.name = st.name;
        e.method = st.comp_method;
        e.crc = st.crc;
        e.mtime = st.mtime;
        e.raw = ReadWhole(za, at, ZIP_FL_COMPRESSED);
        e.data = ReadWhole(za, at, 0);
        zip_uint32_t len = 0;
        const char* c = zip_file_get_comment(za, at, &len, ZIP_FL_ENC_RAW);
        e.comment = c != nullptr ? std::string(c, len) : std::string();
        e.extraCentral = ExtraFields(za, at, ZIP_FL_CENTRAL);
        e.extraLocal = ExtraFields(za, at, ZIP_FL_LOCAL);
        entries.push_back(std::move(e));
    }
    zip_discard(za);
    return entries;
}

struct NewEntry {
    std::string name;
    std::string data;
    bool stored = false;
};

// A zip made with libzip, the entries in the given order.
void MakeZip(const std::string& path, const std::vector<NewEntry>& entries) {
    fs::remove(path);
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    ASSERT_NE(za, nullptr) << "error " << err;
    for (const NewEntry& e : entries) {
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        ASSERT_NE(src, nullptr);
        zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

void PutU32(std::string& bytes, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
}

// Changes the uncompressed size both headers declare for the zip's only
// entry (a libzip zip: local header at 0, one central header).
std::string WithDeclaredSize(std::string zip, uint32_t size) {
    PutU32(zip, 22, size);
    const std::size_t central = zip.find(std::string("PK\x01\x02", 4));
    EXPECT_NE(central, std::string::npos);
    PutU32(zip, central + 24, size);
    return zip;
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class JarTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string classes =
            CompileJava("jar-" + name, {{"Main.java", kMain}, {"Helper.java", kHelper}}, "--release 8");
        ASSERT_FALSE(classes.empty());
        dir = TempDir("jar-" + name + "-work");
        WriteFile(classes + "/res.txt", "a resource, kept as it is\n");
        WriteFile(dir + "/manifest.txt", "Main-Class: Main\n");
        std::string log;
        ASSERT_EQ(RunCommand(ShellQuote(JarProgram()) + " cfm " + ShellQuote(dir + "/app.jar") + " " +
                                 ShellQuote(dir + "/manifest.txt") + " -C " + ShellQuote(classes) +
                                 " . 2>&1",
                             &log),
                  0)
            << log;
        fs::remove(dir + "/manifest.txt");
        jar = dir + "/app.jar";
        original = ReadFile(jar);
    }

    std::string Run(const std::string& jarPath) {
        std::string out;
        int rc = RunCommand(ShellQuote(JavaProgram()) + " -Xverify:all -jar " + ShellQuote(jarPath) + " 2>&1",
                            &out);
        return std::to_string(rc) + ": " + out;
    }

    std::string dir, jar, original;
};

TEST(JarNames, OutputNamesAndUnsafeEntryNames) {
    struct Out {
        std::string in, out;
    };
    for (const Out& c : std::vector<Out>{{"app.jar", "app_res.jar"},
                                         {"/x/APP.JAR", "/x/APP_res.JAR"},
                                         {"lib.jar/app", "lib.jar/app_res.jar"},
                                         {"/x/.jar", "/x/.jar_res.jar"}}) {
        EXPECT_EQ(JarOutputName(c.in), c.out) << c.in;
    }
    struct Name {
        std::string name;
        bool safe;
    };
    for (const Name& c : std::vector<Name>{{"a/B.class", true},
                                           {"a..b/..c", true},
                                           {"META-INF/", true},
                                           {"../B.class", false},
                                           {"a/../../B.class", false},
                                           {"a\\..\\B.class", false},
                                           {"a/..", false},
                                           {"/etc/B.class", false},
                                           {"\\B.class", false},
                                           {"C:B.class", false},
                                           {"", false}}) {
        EXPECT_EQ(UnsafeEntryName(c.name).empty(), c.safe) << c.name;
    }
}

// A zip may hold one name twice (the JDK's tools refuse to write one, a
// zip library or a hand need not). The JDK's zip reader finds the last of
// them, so the jar lists the name once, as that entry, and reading the name
// gives exactly the entry listed.
TEST(JarDuplicates, ANameHeldTwiceIsListedOnceAsTheLastEntry) {
    const std::string dir = TempDir("jar-duplicates");
    const std::string path = dir + "/twice.jar";
    MakeZip(path, {{"p/A.class", "the first, longer bytes", true},
                   {"p/M.class", "between", false},
                   {"p/B.class", "the last", false}});
    // The last entry renamed to the first's name, in its local and central
    // headers alike (the names are as long, so nothing moves).
    std::string zip = ReadFile(path);
    for (std::size_t at = zip.find("p/B.class"); at != std::string::npos; at = zip.find("p/B.class", at)) {
        zip.replace(at, 9, "p/A.class");
    }
    WriteFile(path, zip);

    std::unique_ptr<Jar> jar;
    ASSERT_TRUE(Jar::Open(path, jar).ok());
    std::vector<std::string> names;
    for (const JarEntry& e : jar->Entries()) {
        names.push_back(e.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p/A.class", "p/M.class"}));
    const JarEntry* a = jar->Find("p/A.class");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 8u);
    std::string bytes;
    ASSERT_TRUE(jar->Read("p/A.class", bytes).ok());
    EXPECT_EQ(bytes, "the last");
    ASSERT_TRUE(jar->Read("p/M.class", bytes).ok());
    EXPECT_EQ(bytes, "between");
}

TEST(JarSignature, SignatureFilesDirectlyUnderMetaInf) {
    const std::string dir = TempDir("jar-signature");
    struct Case {
        std::string entry;
        bool signedJar;
    };
    for (const Case& c : std::vector<Case>{{"META-INF/APP.SF", true},
                                           {"META-INF/app.rsa", true},
                                           {"META-INF/K.DSA", true},
                                           {"META-INF/K.EC", true},
                                           {"META-INF/INDEX.LIST", false},
                                           {"META-INF/sub/APP.SF", false},
                                           {"APP.SF", false}}) {
        const std::string path = dir + "/s.jar";
        MakeZip(path, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {c.entry, "x"}});
        std::unique_ptr<Jar> jar;
        ASSERT_TRUE(Jar::Open(path, jar).ok());
        EXPECT_EQ(jar->SignatureFile(), c.signedJar ? c.entry : std::string()) << c.entry;
    }
}

// The everyday case: a jar from the jar tool, one class patched from the
// command line, run with java -jar; every other entry as it was stored.
TEST_F(JarTest, ApplyInsideAJarWritesARunnableJarKeepingEveryOtherEntry) {
    EXPECT_EQ(Run(jar), "0: 9\n");
    CliResult listing = RunCli(dir, {"disasm", "app.jar!/Main.class", "1"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out, "== 1 answer ()I\nbipush, 07\nireturn\n");
    std::string edited = listing.out;
    edited.replace(edited.find("bipush, 07"), 10, "bipush, 2A");
    WriteFile(dir + "/answer.asm", edited);

    CliResult applied = RunCli(dir, {"apply", "app.jar!/Main.class", "1", "answer.asm"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "app_res.jar\n");
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(Run(dir + "/app_res.jar"), "0: 44\n");
    EXPECT_EQ(ReadFile(jar), original) << "the loaded jar is never written";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"answer.asm", "app.jar", "app_res.jar"}));

    // Every entry but the patched one: the same compressed bytes, name,
    // order, time, method, comment and extra fields.
    const std::vector<StoredEntry> before = ReadZip(jar);
    const std::vector<StoredEntry> after = ReadZip(dir + "/app_res.jar");
    ASSERT_EQ(before.size(), 5u);  // META-INF/, the manifest, two classes, res.txt
    ASSERT_EQ(after.size(), before.size());
    bool patchedSeen = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const StoredEntry& b = before[i];
        const StoredEntry& a = after[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.mtime, b.mtime) << b.name;
        EXPECT_EQ(a.method, b.method) << b.name;
        EXPECT_EQ(a.comment, b.comment) << b.name;
        EXPECT_EQ(a.extraCentral, b.extraCentral) << b.name;
        EXPECT_EQ(a.extraLocal, b.extraLocal) << b.name;
        if (b.name == "Main.class") {
            patchedSeen = true;
            EXPECT_NE(a.data, b.data);
            EXPECT_EQ(a.data.size(), b.data.size());
            continue;
        }
        EXPECT_EQ(a.raw, b.raw) << b.name;
        EXPECT_EQ(a.crc, b.crc) << b.name;
        EXPECT_EQ(a.data, b.data) << b.name;
    }
    EXPECT_TRUE(patchedSeen);
    // And as unzip, a peer, gives them.
    for (const std::string entry : {"META-INF/MANIFEST.MF", "Helper.class", "res.txt"}) {
        std::string was, is;
        ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(jar) + " " + ShellQuote(entry), &was), 0);
        ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(dir + "/app_res.jar") + " " + ShellQuote(entry), &is), 0);
        EXPECT_EQ(is, was) << entry;
        EXPECT_FALSE(was.empty()) << entry;
    }
}

TEST_F(JarTest, EveryCommandTakesAClassInAJarAndOutputNamesTheJar) {
    CliResult info = RunCli(dir, {"info", "app.jar!/Helper.class"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("This class: Helper\n"), std::string::npos) << info.out;
    CliResult methods = RunCli(dir, {"methods", "app.jar!/Main.class"});
    EXPECT_EQ(methods.out, "0 <init> ()V 0x0001h\n1 answer ()I 0x0008h\n2 main ([Ljava/lang/String;)V 0x0009h\n");
    CliResult pool = RunCli(dir, {"pool", "app.jar!/Main.class"});
    EXPECT_EQ(pool.status, 0) << pool.err;
    EXPECT_NE(pool.out.find("Utf8: answer"), std::string::npos) << pool.out;

    CliResult flags = RunCli(dir, {"flags", "app.jar!/Helper.class", "1", "0x0009", "-o", "flags.jar"});
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_EQ(flags.out, "flags.jar\n");
    CliResult changed = RunCli(dir, {"methods", "flags.jar!/Helper.class"});
    EXPECT_EQ(changed.out, "0 <init> ()V 0x0000h\n1 two ()I 0x0009h\n");
    EXPECT_EQ(Run(dir + "/flags.jar"), "0: 9\n");

    CliResult removed = RunCli(dir, {"remove", "app.jar!/Helper.class", "0"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "app_res.jar\n");
    EXPECT_EQ(RunCli(dir, {"methods", "app_res.jar!/Helper.class"}).out, "0 two ()I 0x0008h\n");

    CliResult same = RunCli(dir, {"remove", "app.jar!/Helper.class", "0", "-o", "app.jar"});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("would overwrite the loaded file"), std::string::npos) << same.err;
    EXPECT_EQ(ReadFile(jar), original);
}

// Several classes of one jar patched before one save, each change kept while
// another class of the jar is loaded.
TEST_F(JarTest, SessionPatchesSeveralClassesOfOneJarBeforeOneSave) {
    ClassSession s;
    ASSERT_TRUE(s.LoadOpcodeTable(OpcodeTablePath()).ok());
    ASSERT_TRUE(s.Load(jar + "!/Main.class").ok());
    EXPECT_TRUE(s.InJar());
    EXPECT_EQ(s.JarPath(), jar);
    EXPECT_EQ(s.Entry(), "Main.class");
    EXPECT_EQ(s.Path(), jar + "!/Main.class");
    EXPECT_EQ(s.JarClasses(), (std::vector<std::string>{"Helper.class", "Main.class"}));
    const std::vector<std::string> answer = {"bipush, 28", "ireturn"};
    ASSERT_TRUE(s.Apply(1, &answer, std::nullopt).ok());

    ASSERT_TRUE(s.LoadEntry("Helper.class").ok());
    EXPECT_EQ(s.ThisClassName(), "Helper");
    const std::vector<std::string> two = {"iconst_5", "ireturn"};
    ASSERT_TRUE(s.Apply(1, &two, std::nullopt).ok());
    EXPECT_EQ(s.PatchedEntries(), (std::vector<std::string>{"Helper.class", "Main.class"}));

    // Back to Main: it is loaded as patched.
    ASSERT_TRUE(s.Load(jar + "!/Main.class").ok());
    EXPECT_EQ(s.ViewMethod(1)->code, "1028AC");
    EXPECT_EQ(s.OutputName(), dir + "/app_res.jar");

    std::string warning = "stale";
    ASSERT_TRUE(s.Save({}, &warning).ok());
    EXPECT_EQ(warning, "");
    EXPECT_EQ(Run(dir + "/app_res.jar"), "0: 45\n");
    EXPECT_EQ(ReadFile(jar), original);

    // A loose class drops the jar and its patches.
    const std::string loose = dir + "/Helper.class";
    WriteFile(loose, ReadZip(jar)[2].data);
    ASSERT_TRUE(s.Load(loose).ok());
    EXPECT_FALSE(s.InJar());
    EXPECT_TRUE(s.PatchedEntries().empty());
    EXPECT_EQ(s.OutputName(), dir + "/Helper_res.class");
}

TEST_F(JarTest, ASignedJarIsSavedWithAWarning) {
    std::vector<StoredEntry> entries = ReadZip(jar);
    std::vector<NewEntry> again;
    for (const StoredEntry& e : entries) {
        again.push_back({e.name, e.data});
    }
    again.push_back({"META-INF/APP.SF", "Signature-Version: 1.0\n"});
    MakeZip(dir + "/signed.jar", again);
    CliResult r = RunCli(dir, {"flags", "signed.jar!/Helper.class", "1", "0x0009"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signed_res.jar\n");
    EXPECT_EQ(r.err,
              "telmora-cli flags: signed_res.jar: warning: the jar is signed (META-INF/APP.SF): "
              "its signature no longer holds for the patched classes\n");
    EXPECT_TRUE(fs::exists(dir + "/signed_res.jar"));
}

// Hostile and broken jars: each refused with its reason and the entry it
// concerns, memory bounded, and nothing written.
TEST_F(JarTest, BadJarsAndEntriesAreRefusedNamingTheEntry) {
    const std::string classBytes = ReadZip(jar)[2].data;
    ASSERT_EQ(classBytes.substr(0, 4), "\xCA\xFE\xBA\xBE");
    // A truncated jar, and one whose entry's compressed bytes are damaged.
    WriteFile(dir + "/truncated.jar", original.substr(0, original.size() / 2));
    MakeZip(dir + "/damaged.jar", {{"Main.class", classBytes}});
    {
        std::string z = ReadFile(dir + "/damaged.jar");
        for (std::size_t i = 40; i < 60; ++i) {
            z[i] = static_cast<char>(z[i] ^ 0x5A);
        }
        WriteFile(dir + "/damaged.jar", z);
    }
    // A bomb: 32 MiB of zeros deflate to about 32 KiB.
    MakeZip(dir + "/bomb.jar", {{"Bomb.class", std::string(32u << 20, '\0')}});
    // Entries that declare what they are not: 3 GiB, and fewer bytes than
    // the data inflates to.
    MakeZip(dir + "/small.jar", {{"Huge.class", classBytes, true}});
    WriteFile(dir + "/huge.jar", WithDeclaredSize(ReadFile(dir + "/small.jar"), 3u << 30));
    MakeZip(dir + "/liar.jar", {{"Liar.class", classBytes + std::string(4096, 'x')}});
    WriteFile(dir + "/liar.jar", WithDeclaredSize(ReadFile(dir + "/liar.jar"), 100));
    MakeZip(dir + "/dotdot.jar", {{"Main.class", classBytes}, {"../Evil.class", classBytes}});
    MakeZip(dir + "/absolute.jar", {{"/tmp/Evil.class", classBytes}});
    MakeZip(dir + "/resource.jar", {{"Fake.class", "not a class at all"}});
    WriteFile(dir + "/listing.asm", "bipush, 2A\nireturn\n");

    struct Case {
        std::string target;  // what apply is given
        std::string named;   // the path the error names
        std::string why;     // a part of the reason
    };
    const std::vector<Case> cases = {
        {"truncated.jar!/Main.class", "truncated.jar", "cannot read the jar: Not a zip archive"},
        {"damaged.jar!/Main.class", "damaged.jar!/Main.class", "cannot read the entry"},
        {"bomb.jar!/Bomb.class", "bomb.jar!/Bomb.class", "a ratio beyond 100:1"},
        {"huge.jar!/Huge.class", "huge.jar!/Huge.class",
         "declares 3221225472 bytes, more than the 64 MiB an entry may hold"},
        {"liar.jar!/Liar.class", "liar.jar!/Liar.class", "more than the 100 bytes it declares"},
        {"dotdot.jar!/Main.class", "dotdot.jar!/../Evil.class", "its name has a \"..\" part"},
        {"absolute.jar!//tmp/Evil.class", "absolute.jar!//tmp/Evil.class", "its name is an absolute path"},
        {"app.jar!/../Main.class", "app.jar!/../Main.class", "its name has a \"..\" part"},
        {"app.jar!/res.txt", "app.jar!/res.txt", "the entry is not a class file"},
        {"resource.jar!/Fake.class", "resource.jar!/Fake.class", "the entry is not a class file"},
        {"app.jar!/Missing.class", "app.jar!/Missing.class", "the jar has no such entry"},
        {"app.jar!/META-INF/", "app.jar!/META-INF/", "it is a folder, not a file"},
    };
    const std::vector<std::string> files = FilesIn(dir);
    for (const Case& c : cases) {
        CliResult r = RunCli(dir, {"apply", c.target, "1", "listing.asm"});
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.out, "") << c.target;
        EXPECT_EQ(r.err.rfind("telmora-cli apply: " + c.named + ": ", 0), 0u) << c.target << "\n" << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.target << "\n" << r.err;
    }
    EXPECT_EQ(FilesIn(dir), files) << "nothing is written";
}

// roundtrip and relist take a jar as they take a folder, and the jars in a
// folder; broken jars and entries are failures that name them.
TEST_F(JarTest, RoundtripAndRelistWalkJarsAndTheJarsInFolders) {
    const std::string asmJar = "/usr/share/java/asm.jar";
    ASSERT_TRUE(fs::exists(asmJar)) << "libasm-java is a test package";
    std::string listed;
    ASSERT_EQ(RunCommand("unzip -Z1 " + ShellQuote(asmJar) + " | grep -c '\\.class$'", &listed), 0);
    const int classes = std::stoi(listed);
    ASSERT_GT(classes, 20);
    CliResult asmRound = RunCli(dir, {"roundtrip", asmJar});
    EXPECT_EQ(asmRound.status, 0) << asmRound.out << asmRound.err;
    EXPECT_EQ(asmRound.out, std::to_string(classes) + " passed, 0 failed\n");

    // A folder: a loose class, a jar, a jar in a subfolder, a broken jar and
    // a jar with an entry that is not a class.
    const std::string corpus = dir + "/corpus";
    fs::create_directories(corpus + "/sub");
    fs::copy_file(jar, corpus + "/sub/app.jar");
    fs::copy_file(jar, corpus + "/a.jar");
    WriteFile(corpus + "/Helper.class", ReadZip(jar)[2].data);
    WriteFile(corpus + "/broken.jar", "PK not really");
    MakeZip(corpus + "/fake.jar", {{"Fake.class", "text"}});
    CliResult r = RunCli(dir, {"roundtrip", "corpus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "FAIL corpus/broken.jar: cannot read the jar: Not a zip archive\n"
              "FAIL corpus/fake.jar!/Fake.class: the entry is not a class file (it does not start "
              "with CAFEBABE)\n"
              "5 passed, 2 failed\n");

    CliResult relist = RunCli(dir, {"relist", "app.jar", "app.jar!/Main.class"});
    EXPECT_EQ(relist.status, 0) << relist.out << relist.err;
    EXPECT_EQ(relist.out, "8 passed, 0 failed\n");  // Helper's 2 and Main's 3, then Main's again
}

}  // namespace
}  // namespace telmora::test
