// Saving beside the loaded class: the output name and the safe write.
#include <gtest/gtest.h>

#include <filesystem>

#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

TEST(Save, OutputFileName) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/tmp/Main.class", "/tmp/Main_res.class"},
        {"/tmp/Main.CLASS", "/tmp/Main_res.CLASS"},
        {"/a.class/b/Main.class", "/a.class/b/Main_res.class"},
        {"/a.class/b/Main", "/a.class/b/Main_res.class"},
        {"Main.class", "Main_res.class"},
        {"/tmp/Main.class.bak", "/tmp/Main.class.bak_res.class"},
        {"/tmp/.class", "/tmp/.class_res.class"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFileName(c.in), c.out) << c.in;
    }
}

TEST(Save, WritesWholeFilesOnly) {
    std::string dir = TempDir("save");
    Bytes pool;
    pool.utf8("Code").utf8("m").utf8("()V");
    Bytes methods;
    methods.u2(9).u2(2).u2(3).u2(1).u2(1).u4(13).u2(1).u2(1).u4(1).u1(0xB1).u2(0).u2(0);
    std::string original = ClassBytes(4, pool, 1, methods);
    std::string in = dir + "/M.class";
    WriteFile(in, original);
    TClassFile cf;
    ASSERT_TRUE(LoadClassFile(in, nullptr, cf).ok());

    std::string out = OutputFileName(in);
    Status ok = SaveClassFile(cf, out);
    ASSERT_TRUE(ok.ok()) << ok.text;
    EXPECT_EQ(ReadFile(out), original);
    EXPECT_EQ(ReadFile(in), original);

    // A code of odd length or with a non-hex character is never written, and
    // the earlier output stays as it was.
    for (const char* code : {"B", "B1G0", "0xB1"}) {
        TClassFile bad = cf;
        bad.methods[0].attributes[0].code = code;
        Status s = SaveClassFile(bad, out);
        EXPECT_EQ(s.code, Status::BadText) << code;
        EXPECT_FALSE(s.text.empty());
        EXPECT_EQ(ReadFile(out), original) << code;
    }
    // A folder that does not exist: a reason, and no file appears.
    Status missing = SaveClassFile(cf, dir + "/no/such/M_res.class");
    EXPECT_EQ(missing.code, Status::WriteFailed);
    EXPECT_NE(missing.text.find("No such file"), std::string::npos) << missing.text;
    // No temporary files are left behind.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u);
}
