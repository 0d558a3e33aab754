// The reader over small class files built byte by byte.
#include <gtest/gtest.h>

#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// Runs the reader over bytes held in memory, which is how the tests here feed it without touching
// the disk. The stream is built on the string's own buffer and ends with this call, so a temporary
// such as bytes.substr(0, cut) lives long enough. Without a sink the reader gets a null progress
// pointer, which it must accept.
Status Parse(const std::string& bytes, TClassFile& cf, IProgressSink* progress = nullptr) {
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return ParseClassFile(s, progress, cf);
}

// The writer gives hex text, so it is decoded before being compared with the input bytes.
// Comparing the result with the input catches a field that was read wrongly or lost even where no
// other check names it.
std::string WriteBack(const TClassFile& cf) {
    std::string out;
    EXPECT_TRUE(HexToBytes(BuildClassFileHex(cf), out));
    return out;
}

// A Code attribute (name index 1 = "Code") with the given code bytes and
// nested attribute bytes.
Bytes CodeAttribute(const std::string& codeHex, uint16_t nestedCount = 0,
                    const Bytes& nested = Bytes(), int32_t lengthAdjust = 0) {
    // Only the bytecode arrives as hex text; the nested attributes come as finished bytes and are
    // appended unchanged.
    Bytes code;
    code.hex(codeHex);
    Bytes a;
    // 12 is the fixed part: max_stack 2, max_locals 2, code_length 4, exception table count 2 and
    // attribute count 2. The code "B1" alone thus gives 13.
    uint32_t length = 12 + static_cast<uint32_t>(code.size() + nested.size());
    // lengthAdjust makes the stated length disagree with the content. A negative value works too,
    // since unsigned addition wraps round to the smaller number.
    a.u2(1).u4(length + static_cast<uint32_t>(lengthAdjust)).u2(2).u2(1);
    a.u4(static_cast<uint32_t>(code.size())).raw(code.str()).u2(0).u2(nestedCount).raw(nested.str());
    return a;
}

// Pool: 1 "Code", 2 "m", 3 "()V", 4 "Exceptions".
Bytes BasePool() {
    // Four entries, so a class that uses this pool unchanged has a pool count of 5. Entries added
    // by a test start at index 5.
    Bytes p;
    p.utf8("Code").utf8("m").utf8("()V").utf8("Exceptions");
    return p;
}

// Name 2 and descriptor 3 refer to BasePool. The count is written as given, not derived from the
// bytes, so the caller has to keep the two in step.
Bytes Method(uint16_t attributesCount, const Bytes& attributes) {
    Bytes m;
    m.u2(0x0009).u2(2).u2(3).u2(attributesCount).raw(attributes.str());
    return m;
}

std::string MinimalClass() {
    Bytes sourceFile;  // one class attribute with a 2-byte body
    // Name index 2 is "m", a name with no special meaning, so the body must come back as plain
    // bytes: 0003.
    sourceFile.u2(2).u4(2).u2(3);
    return ClassBytes(5, BasePool(), 1, Method(1, CodeAttribute("B1")), sourceFile, 1);
}

}  // namespace

// Header fields are kept as upper-case hex text of fixed width, so the major version 50 reads
// "0032" and the code length 1 reads "00000001".
TEST(Reader, MinimalClassKeepsCountsAsRead) {
    std::string bytes = MinimalClass();
    TClassFile cf;
    RecordingProgress progress;
    ASSERT_TRUE(Parse(bytes, cf, &progress).ok());
    EXPECT_EQ(cf.magic.str(), "CAFEBABE");
    EXPECT_EQ(cf.minor_version.str(), "0000");
    EXPECT_EQ(cf.major_version.str(), "0032");
    EXPECT_EQ(cf.constant_pool_count.str(), "0005");
    // The vector starts at 0 while pool indexes start at 1, so pool index n is element n - 1 and a
    // count of 5 gives 4 elements.
    ASSERT_EQ(cf.constant_pool.size(), 4u);
    EXPECT_EQ(cf.constant_pool[0].hex_data, "436F6465");
    EXPECT_EQ(cf.constant_pool[0].length.str(), "0004");
    EXPECT_EQ(cf.interfaces, "");
    ASSERT_EQ(cf.methods.size(), 1u);
    const TCodeAttribute& code = cf.methods[0].attributes.at(0);
    EXPECT_FALSE(code.opaque);
    EXPECT_EQ(code.code, "B1");
    EXPECT_EQ(code.code_length.str(), "00000001");
    EXPECT_EQ(code.max_stack.str(), "0002");
    EXPECT_TRUE(code.exception_table.empty());
    ASSERT_EQ(cf.attributes.size(), 1u);
    EXPECT_EQ(cf.attributes[0].info, "0003");
    // Progress: once per field, forward only, back to 0 at the end.
    EXPECT_GT(progress.events, 30);
    EXPECT_EQ(progress.positions.back(), 0);
    // The bound leaves out the last position, which is the return to 0 and would break the rising
    // order. Equal neighbours are allowed.
    for (std::size_t i = 1; i + 1 < progress.positions.size(); ++i) {
        EXPECT_LE(progress.positions[i - 1], progress.positions[i]);
    }
    EXPECT_EQ(WriteBack(cf), bytes);
}

// A Long or Double uses up two pool indexes, and the reader keeps an empty element for the second
// so that index n stays at element n - 1 for the entries behind it.
TEST(Reader, LongAndDoubleTakeTwoSlots) {
    // Long at index 5: elements 4 (Long), 5 (second slot), 6 (index 7).
    Bytes pool = BasePool();
    pool.u1(5).u4(0x01234567).u4(0x89ABCDEF).utf8("after");
    TClassFile cf;
    // Pool count 8 is one more than the highest index: four base entries, two slots for the Long,
    // and "after" at index 7.
    std::string bytes = ClassBytes(8, pool, 0, Bytes());
    ASSERT_TRUE(Parse(bytes, cf).ok());
    ASSERT_EQ(cf.constant_pool.size(), 7u);
    EXPECT_EQ(cf.constant_pool[4].tag.str(), "05");
    EXPECT_EQ(cf.constant_pool[4].high_bytes.str(), "01234567");
    EXPECT_EQ(cf.constant_pool[4].low_bytes.str(), "89ABCDEF");
    EXPECT_EQ(cf.constant_pool[5].tag.str(), "");
    // The empty tag of a second slot converts to 0, which is no constant tag, so code that picks
    // by tag number passes it over.
    EXPECT_EQ(HexToInt(cf.constant_pool[5].tag), 0);
    EXPECT_EQ(cf.constant_pool[6].hex_data, "6166746572");
    EXPECT_EQ(WriteBack(cf), bytes);

    // Double at index 3, Utf8 at index 5, and a Utf8 of length 0.
    Bytes pool2;
    // Indexes: "Code" 1, "x" 2, the Double 3 and 4, the empty Utf8 5, "y" 6.
    pool2.utf8("Code").utf8("x").u1(6).u4(0x3FF00000).u4(0).utf8("").utf8("y");
    std::string bytes2 = ClassBytes(7, pool2, 0, Bytes());
    // cf still holds the class parsed above; the new one has to replace it completely, or
    // WriteBack would differ.
    ASSERT_TRUE(Parse(bytes2, cf).ok());
    EXPECT_EQ(cf.constant_pool[2].tag.str(), "06");
    EXPECT_EQ(cf.constant_pool[3].tag.str(), "");
    EXPECT_EQ(cf.constant_pool[4].length.str(), "0000");
    EXPECT_EQ(cf.constant_pool[4].hex_data, "");
    EXPECT_EQ(cf.constant_pool[5].hex_data, "79");
    EXPECT_EQ(WriteBack(cf), bytes2);

    // A Long in the last element has no second slot to skip.
    Bytes pool3;
    pool3.utf8("Code").u1(5).u4(0).u4(7);
    // Count 3 allows indexes 1 and 2, and the Long at 2 would need 3 for its second slot. The
    // reader adds no element past the count.
    ASSERT_TRUE(Parse(ClassBytes(3, pool3, 0, Bytes()), cf).ok());
    EXPECT_EQ(cf.constant_pool.size(), 2u);
}

// Tags 15 to 20 hold other fields than the older ones, so each needs its own reading and writing.
// The class has no BootstrapMethods attribute although two entries refer to one: the reader keeps
// indexes as read and does not follow them.
TEST(Reader, NewerConstantTagsAreHeldAndWritten) {
    Bytes pool = BasePool();
    pool.u1(15).u1(6).u2(9)    // 5 MethodHandle REF_invokeStatic #9
        .u1(16).u2(3)          // 6 MethodType ()V
        .u1(17).u2(0).u2(10)   // 7 Dynamic
        .u1(18).u2(1).u2(10)   // 8 InvokeDynamic
        .u1(10).u2(11).u2(10)  // 9 MethodRef
        .u1(12).u2(2).u2(3)    // 10 NameAndType m ()V
        .u1(7).u2(2)           // 11 Class
        .u1(19).u2(2)          // 12 Module
        .u1(20).u2(2);         // 13 Package
    std::string bytes = ClassBytes(14, pool, 0, Bytes());
    TClassFile cf;
    ASSERT_TRUE(Parse(bytes, cf).ok());
    // The element is one below the index noted beside each entry: p[4] is index 5, the
    // MethodHandle.
    const auto& p = cf.constant_pool;
    EXPECT_EQ(p[4].reference_kind.str(), "06");
    EXPECT_EQ(p[4].reference_index.str(), "0009");
    EXPECT_EQ(p[5].descriptor_index.str(), "0003");
    EXPECT_EQ(p[6].bootstrap_method_attr_index.str(), "0000");
    EXPECT_EQ(p[7].bootstrap_method_attr_index.str(), "0001");
    EXPECT_EQ(p[7].name_and_type_index.str(), "000A");
    EXPECT_EQ(p[11].name_index.str(), "0002");
    EXPECT_EQ(p[12].name_index.str(), "0002");
    EXPECT_EQ(WriteBack(cf), bytes);
    for (int tag = 15; tag <= 20; ++tag) {
        EXPECT_FALSE(ConstTagName(tag).empty()) << tag;
    }
    EXPECT_EQ(ConstTagName(12), "NameAndType");
    EXPECT_EQ(ConstTagName(15), "MethodHandle");
    EXPECT_EQ(ConstTagName(18), "InvokeDynamic");
    EXPECT_EQ(ConstTagName(20), "Package");
    EXPECT_EQ(ConstTagName(0), "");
    // 13 is a gap inside the range of tags, 21 lies just past its end, and 0 is what a second slot
    // converts to. None of them has a name.
    EXPECT_EQ(ConstTagName(13), "");
    EXPECT_EQ(ConstTagName(21), "");
}

// The size of an entry depends on its tag, so after an unknown tag the reader cannot find the next
// entry and has to give up.
TEST(Reader, UnknownTagShowsTheMessageAndInstallsNothing) {
    struct Case { uint8_t tag; const char* message; };
    const Case cases[] = {
        {13, "ErroR!!!\nConstant type:13\nN Const Pool:4"},
        {0, "ErroR!!!\nConstant type:0\nN Const Pool:4"},
        {21, "ErroR!!!\nConstant type:21\nN Const Pool:4"},
    };
    for (const Case& c : cases) {
        Bytes pool = BasePool();
        // The good entry "z" behind the bad one brings the pool to six entries, hence the count of
        // 7 below.
        pool.u1(c.tag).u2(0).utf8("z");
        TClassFile cf;
        cf.constant_pool.resize(3);  // something earlier that must be replaced by nothing
        Status status = Parse(ClassBytes(7, pool, 0, Bytes()), cf);
        EXPECT_EQ(status.code, Status::UnknownTag);
        EXPECT_EQ(status.text, c.message);
        // Both the message and this path give the element number, 4, which is pool index 5.
        EXPECT_EQ(status.what, "constant_pool[4].tag");
        EXPECT_TRUE(cf.constant_pool.empty());
        EXPECT_TRUE(cf.magic.empty());
    }
}

TEST(Reader, MethodAttributesByName) {
    // Exceptions before and after the Code attribute: held opaque, written as read.
    Bytes exceptions;
    // Name 4 is "Exceptions", the length is 4, and the body is a count of 1 and the index 2, which
    // comes back as "00010002".
    exceptions.u2(4).u4(4).u2(1).u2(2);
    Bytes attrs;
    attrs.raw(exceptions.str()).raw(CodeAttribute("2AB7").str()).raw(exceptions.str());
    std::string bytes = ClassBytes(5, BasePool(), 1, Method(3, attrs));
    TClassFile cf;
    ASSERT_TRUE(Parse(bytes, cf).ok());
    const TMethodInfo& m = cf.methods.at(0);
    ASSERT_EQ(m.attributes.size(), 3u);
    EXPECT_TRUE(m.attributes[0].opaque);
    EXPECT_EQ(m.attributes[0].info, "00010002");
    EXPECT_FALSE(m.attributes[1].opaque);
    EXPECT_EQ(m.attributes[1].code, "2AB7");
    EXPECT_TRUE(m.attributes[2].opaque);
    // This 1 is a position, the second of three attributes; the 1 on the next line is a count.
    EXPECT_EQ(FindCodeAttribute(m), 1);
    EXPECT_EQ(CountCodeAttributes(m), 1);
    EXPECT_EQ(WriteBack(cf), bytes);

    // Two Code-shaped attributes are read as two Code attributes.
    Bytes two;
    two.raw(CodeAttribute("B1").str()).raw(CodeAttribute("00B1").str());
    std::string bytes2 = ClassBytes(5, BasePool(), 1, Method(2, two));
    ASSERT_TRUE(Parse(bytes2, cf).ok());
    EXPECT_EQ(CountCodeAttributes(cf.methods[0]), 2);
    EXPECT_EQ(cf.methods[0].attributes[1].code, "00B1");
    EXPECT_EQ(WriteBack(cf), bytes2);

    // A "Code" attribute whose parts do not add up to its length stays opaque.
    Bytes odd = CodeAttribute("B1", 0, Bytes(), 2);
    odd.u2(0xBEEF);  // the two extra bytes its length claims
    std::string bytes3 = ClassBytes(5, BasePool(), 1, Method(1, odd));
    ASSERT_TRUE(Parse(bytes3, cf).ok());
    EXPECT_TRUE(cf.methods[0].attributes[0].opaque);
    // The search passes over an opaque attribute even when its name is "Code", so callers never
    // get one without parsed code.
    EXPECT_EQ(FindCodeAttribute(cf.methods[0]), -1);
    EXPECT_EQ(WriteBack(cf), bytes3);

    // A method without attributes (abstract) has no Code attribute.
    ASSERT_TRUE(Parse(ClassBytes(5, BasePool(), 1, Method(0, Bytes())), cf).ok());
    EXPECT_EQ(FindCodeAttribute(cf.methods[0]), -1);
}

TEST(Reader, TrailingBytesAreIgnored) {
    std::string bytes = MinimalClass();
    TClassFile cf;
    // The length is passed along so that exactly these three bytes are added. They are not kept,
    // so writing gives back the class without them.
    ASSERT_TRUE(Parse(bytes + std::string("\x01\x02\x03", 3), cf).ok());
    EXPECT_EQ(WriteBack(cf), bytes);
}

// The sample holds a two-slot constant, a MethodHandle, a nested attribute and a class attribute,
// so that cuts fall inside many kinds of structure.
TEST(Reader, TruncationAtEveryOffsetIsAClearError) {
    Bytes pool = BasePool();
    pool.u1(5).u4(1).u4(2).u1(15).u1(6).u2(2);
    Bytes nested;
    nested.u2(4).u4(2).u2(7);
    Bytes sourceFile;
    sourceFile.u2(2).u4(2).u2(3);
    std::string bytes =
        ClassBytes(8, pool, 1, Method(1, CodeAttribute("2A1B", 1, nested)), sourceFile, 1);
    // Stops before the full size, because the uncut class is valid.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        TClassFile cf;
        Status status = Parse(bytes.substr(0, cut), cf);
        ASSERT_FALSE(status.ok()) << cut;
        // BadCount appears beside Truncated because the pool count is compared with the bytes that
        // are left; a cut soon after it makes the count impossible before any entry is read.
        EXPECT_TRUE(status.code == Status::Truncated || status.code == Status::BadCount)
            << cut;
        // The reported position must lie inside the data that was there, and the message must name
        // that same position.
        EXPECT_LE(status.offset, cut) << cut;
        EXPECT_NE(status.text.find("at byte offset " + std::to_string(status.offset)),
                  std::string::npos)
            << status.text;
        EXPECT_FALSE(status.what.empty());
        EXPECT_TRUE(cf.constant_pool.empty() && cf.methods.empty()) << cut;
    }
}

TEST(Reader, BadCountsAndLengths) {
    struct Case {
        const char* name;
        std::string bytes;
        Status::Code code;
        std::string what;
        std::size_t offset;
    };
    // Eight bytes; the pool count follows at 8 and 9, so 10 is the position right after it.
    Bytes header;
    header.u4(0xCAFEBABE).u2(0).u2(50);
    Bytes zeroPool = header;
    zeroPool.u2(0).u2(0x21);
    Bytes hugePool = header;
    hugePool.u2(65535);
    // Ninety bytes cannot hold 65534 entries, so the count is refused at once and no tag is
    // blamed.
    hugePool.raw(std::string(90, '\x01'));
    Bytes longUtf8 = header;
    // The tag is at 10 and the length at 11 and 12, so the missing text should begin at 13.
    longUtf8.u2(2).u1(1).u2(0xFFFF).raw("abc");
    Bytes attr;
    attr.u2(1).u4(0xFFFFFFFF);
    Bytes hugeCode;  // its code_length runs far past the attribute's own length
    // The attribute length 10 covers max_stack 2, max_locals 2, code_length 4 and the last two
    // bytes exactly, so the attribute can be skipped as a whole.
    hugeCode.u2(1).u4(10).u2(1).u2(1).u4(0x7FFFFFF0).u2(0xB1);
    // Offsets point just behind the count or length that cannot be met. 66 is 10 bytes up to the
    // pool count, 30 of pool, 12 from the access flags to the method count, 8 of method header,
    // and 6 of attribute name and length.
    const Case cases[] = {
        {"pool count 0", zeroPool.str(), Status::BadCount, "constant_pool_count", 10},
        {"pool count 65535", hugePool.str(), Status::BadCount, "constant_pool_count", 10},
        {"Utf8 length past the end", longUtf8.str(), Status::Truncated,
         "constant_pool[0].bytes", 13},
        {"attribute length FFFFFFFF", ClassBytes(5, BasePool(), 1, Method(1, attr)),
         Status::Truncated, "methods[0].attributes[0].attribute_length", 66},
    };
    for (const Case& c : cases) {
        TClassFile cf;
        Status status = Parse(c.bytes, cf);
        EXPECT_EQ(status.code, c.code) << c.name;
        EXPECT_EQ(status.what, c.what) << c.name << ": " << status.text;
        EXPECT_EQ(status.offset, c.offset) << c.name;
        EXPECT_TRUE(cf.constant_pool.empty()) << c.name;
    }
    // Bounded by its attribute_length, such a "Code" attribute is held opaque.
    TClassFile cf;
    std::string bytes = ClassBytes(5, BasePool(), 1, Method(1, hugeCode));
    ASSERT_TRUE(Parse(bytes, cf).ok());
    EXPECT_TRUE(cf.methods[0].attributes[0].opaque);
    EXPECT_EQ(WriteBack(cf), bytes);
}

// LoadClassFile differs from ParseClassFile on failure: the parser empties the class it was given,
// while this keeps the earlier one.
TEST(Reader, LoadClassFileFromDisk) {
    std::string dir = TempDir("reader-load");
    std::string path = dir + "/M.class";
    WriteFile(path, MinimalClass());
    TClassFile cf;
    RecordingProgress progress;
    ASSERT_TRUE(LoadClassFile(path, &progress, cf).ok());
    // The sink is told the file size as its maximum, so positions can be shown as a share of it.
    EXPECT_EQ(progress.max, static_cast<int64_t>(MinimalClass().size()));
    EXPECT_EQ(cf.methods.size(), 1u);

    // A missing file is not found; a folder or a device is found but cannot
    // be read as a class. Either way the earlier class stays.
    const struct {
        std::string path;
        Status::Code code;
    } bad[] = {{dir + "/missing.class", Status::NotFound},
               {dir, Status::OpenFailed},
               {"/dev/null", Status::OpenFailed}};
    for (const auto& b : bad) {
        Status status = LoadClassFile(b.path, nullptr, cf);
        EXPECT_EQ(status.code, b.code) << b.path;
        EXPECT_EQ(status.path, b.path);
        EXPECT_FALSE(status.text.empty());
        // The method of the class loaded first is still there after each failure.
        EXPECT_EQ(cf.methods.size(), 1u);
    }
    // A truncated file leaves the earlier class untouched too.
    WriteFile(path, MinimalClass().substr(0, 20));
    EXPECT_FALSE(LoadClassFile(path, nullptr, cf).ok());
    EXPECT_EQ(cf.methods.size(), 1u);
}
