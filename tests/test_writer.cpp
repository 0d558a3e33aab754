// The writer, and method removal seen through it.
#include <gtest/gtest.h>

#include <sstream>

#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "classio/MethodRemoval.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

TClassFile Load(const std::string& bytes) {
    TClassFile cf;
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(ParseClassFile(s, nullptr, cf).ok());
    return cf;
}

std::string Written(const TClassFile& cf) {
    std::string out;
    EXPECT_TRUE(HexToBytes(BuildClassFileHex(cf), out));
    return out;
}

// Pool 1 "Code", 2 "a", 3 "b", 4 "c", 5 "()V"; methods a, b, c.
std::string ThreeMethods() {
    test::Bytes pool;
    pool.utf8("Code").utf8("a").utf8("b").utf8("c").utf8("()V");
    test::Bytes methods;
    for (uint16_t name : {2, 3, 4}) {
        methods.u2(1).u2(name).u2(5).u2(1);
        methods.u2(1).u4(13).u2(1).u2(1).u4(1).u1(0xB1).u2(0).u2(0);
    }
    return ClassBytes(6, pool, 3, methods);
}

}  // namespace

TEST(Writer, WriteHexToStream) {
    struct Case { const char* text; std::string bytes; bool ok; };
    const Case cases[] = {
        {"CAFEBABE", std::string("\xCA\xFE\xBA\xBE"), true},
        {"cafebabe", std::string("\xCA\xFE\xBA\xBE"), true},
        {"CAFEBABg", std::string("\xCA\xFE\xBA\x00", 4), false},
        {"CAFEBAB", std::string("\xCA\xFE\xBA", 3), false},
        {"", std::string(), true},
    };
    for (const Case& c : cases) {
        std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
        EXPECT_EQ(WriteHexToStream(c.text, s), c.ok) << c.text;
        EXPECT_EQ(s.str(), c.bytes) << c.text;
    }
    // The position is kept, and a longer stream is not shortened.
    std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
    s.write("0123456789", 10);
    s.seekp(7);
    EXPECT_TRUE(WriteHexToStream("4142", s));
    EXPECT_EQ(s.tellp(), 7);
    EXPECT_EQ(s.str(), "AB23456789");
}

TEST(Writer, LengthsAreRecomputedFromTheTexts) {
    std::string original = ThreeMethods();
    TClassFile cf = Load(original);
    // A longer code: code_length and attribute_length grow by the same count.
    cf.methods[1].attributes[0].code = "033B1a3cb1";  // lower-case digits as typed
    std::string grown = Written(cf);
    ASSERT_EQ(grown.size(), original.size() + 4);
    std::size_t m1 = original.find(std::string("\x00\x01\x00\x03\x00\x05", 6));
    ASSERT_NE(m1, std::string::npos);
    std::size_t attr = m1 + 8;
    EXPECT_EQ(grown.substr(0, attr + 2), original.substr(0, attr + 2));
    EXPECT_EQ(grown.substr(attr + 2, 4), std::string("\x00\x00\x00\x11", 4));  // 13 + 4
    EXPECT_EQ(grown.substr(attr + 10, 4), std::string("\x00\x00\x00\x05", 4));
    EXPECT_EQ(grown.substr(attr + 14, 5), std::string("\x03\x3B\x1A\x3C\xB1", 5));
    EXPECT_EQ(grown.substr(attr + 19), original.substr(attr + 15));
    // The stored length fields stay as read; only the written file changes.
    EXPECT_EQ(cf.methods[1].attributes[0].code_length.str(), "00000001");

    // A Utf8 is written with the length of its hex_data, whatever length holds.
    TClassFile u = Load(original);
    u.constant_pool[1].hex_data = "616263";
    std::string w = Written(u);
    EXPECT_NE(w.find(std::string("\x01\x00\x03" "abc", 6)), std::string::npos);
}

TEST(Removal, FirstLastAndOnlyMethod) {
    std::string original = ThreeMethods();
    struct Case { int index; std::vector<std::string> left; };
    const Case cases[] = {
        {0, {"0003", "0004"}}, {2, {"0002", "0003"}}, {1, {"0002", "0004"}},
    };
    for (const Case& c : cases) {
        TClassFile cf = Load(original);
        ASSERT_TRUE(RemoveMethod(cf, c.index));
        EXPECT_EQ(cf.methods_count.str(), "0002");
        ASSERT_EQ(cf.methods.size(), 2u);
        TClassFile again = Load(Written(cf));
        ASSERT_EQ(again.methods.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(again.methods[i].name_index.str(), c.left[i]) << c.index;
        }
        EXPECT_EQ(again.methods_count.str(), "0002");
        // The pool is written unchanged.
        ASSERT_EQ(again.constant_pool.size(), cf.constant_pool.size());
        for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
            EXPECT_EQ(again.constant_pool[i].hex_data, cf.constant_pool[i].hex_data);
        }
    }
    // Removing every method, one by one, down to none.
    TClassFile cf = Load(original);
    EXPECT_TRUE(RemoveMethod(cf, 0));
    EXPECT_TRUE(RemoveMethod(cf, 0));
    EXPECT_TRUE(RemoveMethod(cf, 0));
    EXPECT_EQ(cf.methods_count.str(), "0000");
    TClassFile none = Load(Written(cf));
    EXPECT_TRUE(none.methods.empty());
    EXPECT_EQ(none.methods_count.str(), "0000");
    // The stored count is decremented, not recomputed.
    TClassFile odd = Load(original);
    PutChars(odd.methods_count, "0007");
    ASSERT_TRUE(RemoveMethod(odd, 1));
    EXPECT_EQ(odd.methods_count.str(), "0006");
    // An index that names no method changes nothing.
    TClassFile same = Load(original);
    EXPECT_FALSE(RemoveMethod(same, 3));
    EXPECT_FALSE(RemoveMethod(same, -1));
    EXPECT_EQ(Written(same), original);
}
