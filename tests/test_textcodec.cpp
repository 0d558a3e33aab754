// The text codec against glibc's iconv, the constant-tag table, and the
// hex-digit helpers every part of the core shares.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ClassFile/ConstTags.h"
#include "classio/ClassReader.h"
#include "hextext/TextCodec.h"
#include "hextext/hextext.h"

using namespace telmora;

namespace {

// in converted by glibc from one encoding to another, or nothing when glibc
// refuses some of it (a byte or character the target cannot hold).
std::optional<std::string> Iconv(const char* to, const char* from, std::string_view in) {
    // iconv_open takes the target encoding first and the source second, the same order as this
    // function's parameters.
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1, not as null. An encoding pair glibc lacks fails
    // the test here, because callers read a bare nullopt as "glibc refuses this input", which some
    // of them expect.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
        return std::nullopt;
    }
    // Four bytes of output for each byte of input covers the conversions used here: a code-page
    // byte needs at most three bytes of UTF-8, a UTF-32 unit at most four. In a buffer too small
    // iconv would also return -1, which would pass for refused input.
    std::string out(4 * in.size() + 16, '\0');
    // iconv wants a char** for its input but only moves the pointer, so the const_cast changes
    // nothing in the caller's text.
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    // iconv moves both pointers and counts both sizes down as it goes. On success it returns the
    // number of irreversible conversions, so only -1 means failure.
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Closed before the result is looked at, so that both returns below release the descriptor.
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // dstLeft is the unused part of the buffer. Code-page byte 88 (the euro sign) gets 4 * 1 + 16
    // = 20 bytes, leaves 17 and so ends as 3 bytes: E2 82 AC.
    out.resize(out.size() - dstLeft);
    return out;
}

// UTF-8 of one code point, by iconv rather than by the codec under test.
std::string Utf8Of(char32_t cp) {
    char unit[4];
    for (int k = 0; k < 4; ++k) {
        // Lowest byte first, whatever the host's own order: 0x1F600 becomes 00 F6 01 00. Naming
        // UTF-32LE in the call below also means that no byte order mark is expected.
        unit[k] = static_cast<char>((cp >> (8 * k)) & 0xFF);
    }
    // The length is given because the unit holds zero bytes, and a view made from a bare char*
    // would end at the first.
    std::optional<std::string> utf8 = Iconv("UTF-8", "UTF-32LE", std::string_view(unit, 4));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
    // return void. On failure the caller gets an empty string.
    EXPECT_TRUE(utf8.has_value()) << std::hex << static_cast<uint32_t>(cp);
    return utf8.value_or("");
}

// Texts are compared as hex so that a failure message shows the exact bytes, zeros and invalid
// UTF-8 included.
std::string Hex(std::string_view bytes) {
    std::string out;
    AppendBytesAsHex(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

// The decoders below put this in place of what they cannot convert, and return false when they
// have done so.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// --- code page 1251 ---

TEST(TextCodec, Cp1251AgreesWithIconvOnEveryByte) {
    std::string all;
    std::string allDefined;
    for (int b = 0; b < 256; ++b) {
        // The count-and-character constructor keeps byte 0 as a string of length one.
        const std::string one(1, static_cast<char>(b));
        all += one;
        if (b == 0x98) {
            // glibc leaves the byte undefined; the codec keeps it as U+0098.
            EXPECT_FALSE(Iconv("UTF-8", "CP1251", one).has_value());
            EXPECT_EQ(Cp1251ToUtf8(one), "\xC2\x98");
            EXPECT_EQ(Utf8ToCp1251("\xC2\x98"), one);
            EXPECT_EQ(Cp1251CodePoint(0x98), U'\u0098');
            continue;
        }
        // Reached only for bytes other than 98. With 98 in the text iconv would refuse all of it,
        // and the whole-text comparison below would run against an empty string.
        allDefined += one;
        std::optional<std::string> utf8 = Iconv("UTF-8", "CP1251", one);
        ASSERT_TRUE(utf8.has_value()) << "byte " << b;
        EXPECT_EQ(Hex(Cp1251ToUtf8(one)), Hex(*utf8)) << "byte " << b;
        EXPECT_EQ(Hex(Utf8ToCp1251(*utf8)), Hex(one)) << "byte " << b;
        // A third route to the same character: the codec's code point, encoded by iconv, must
        // match the codec's own UTF-8.
        EXPECT_EQ(Cp1251ToUtf8(one), Utf8Of(Cp1251CodePoint(static_cast<unsigned char>(b))))
            << "byte " << b;
    }
    // Whole texts too, not only single bytes.
    EXPECT_EQ(Hex(Cp1251ToUtf8(allDefined)),
              Hex(Iconv("UTF-8", "CP1251", allDefined).value_or("")));
    // Here 98 can take part, because both directions are the codec's and it maps that byte to
    // U+0098 and back.
    EXPECT_EQ(Hex(Utf8ToCp1251(Cp1251ToUtf8(all))), Hex(all));
}

TEST(TextCodec, Utf8ToCp1251MarksWhatTheCodePageLacksAndKeepsWhatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool unmappable;  // valid UTF-8 that code page 1251 has no byte for
    };
    // Literals are split before "b" because a hex escape takes in every hex digit that follows,
    // and b is one. In the mixed case C3 A9 gives one "?", E2 82 AC gives the byte 88, and the
    // letters stay.
    const Case cases[] = {
        {"Latin e acute", "\xC3\xA9", "?", true},
        {"y diaeresis", "\xC3\xBF", "?", true},
        {"CJK ideograph", "\xE4\xB8\xAD", "?", true},
        {"four-byte character, one mark", "\xF0\x9F\x98\x80", "?", true},
        {"mixed with mappable text", "a\xC3\xA9\xE2\x82\xAC" "b", "a?\x88" "b", false},
        {"a lone code-page byte", "\xE9", "\xE9", false},
        {"a text already in code page 1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2",
         false},
        {"a stray continuation byte", "x\x80y", "x\x80y", false},
        {"a sequence cut short", "\xE2\x82", "\xE2\x82", false},
        {"overlong zero", std::string("\xC0\x80", 2), std::string("\xC0\x80", 2), false},
        {"a byte UTF-8 never uses", "\xFF", "\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Utf8ToCp1251(c.in)), Hex(c.out)) << c.name;
        if (c.unmappable) {
            EXPECT_FALSE(Iconv("CP1251", "UTF-8", c.in).has_value())
                << c.name << ": glibc maps it, so \"?\" would lose it";
        }
    }
}

// --- modified UTF-8 ---

TEST(TextCodec, ModifiedUtf8ToUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        // The expected return value: true when nothing had to be replaced.
        bool clean;
    };
    const std::string r = kReplacement;
    // The pair ED A0 BD, ED B8 80 is D83D, DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone
    // surrogate costs one mark for its three bytes, while other malformed input costs one mark per
    // byte, so E2 82 gives two. Texts with a raw zero need an explicit length, or the constructor
    // would stop there.
    const Case cases[] = {
        {"empty", "", "", true},
        {"ASCII", "Code", "Code", true},
        {"C0 80 is U+0000", std::string("a\xC0\x80" "b", 4), std::string("a\0b", 3), true},
        {"two- and three-byte characters", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", true},
        {"surrogate pair is one character", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", true},
        {"highest pair", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
        {"a raw zero byte", std::string("a\0b", 3), "a" + r + "b", false},
        {"a four-byte sequence", "\xF0\x9F\x98\x80", r + r + r + r, false},
        {"a lone high surrogate", "\xED\xA0\xBDx", r + "x", false},
        {"a lone low surrogate", "\xED\xB8\x80", r, false},
        {"low before high", "\xED\xB8\x80\xED\xA0\xBD", r + r, false},
        {"a sequence cut short", "\xE2\x82", r + r, false},
        {"an overlong form", "\xC1\x81", r + r, false},
        {"a byte UTF-8 never uses", "A\xFF", "A" + r, false},
    };
    for (const Case& c : cases) {
        // The old content shows that the codec replaces the output rather than appending to it,
        // even for empty input.
        std::string out = "stale";
        EXPECT_EQ(ModifiedUtf8ToUtf8(c.in, out), c.clean) << c.name;
        EXPECT_EQ(Hex(out), Hex(c.out)) << c.name;
    }
}

TEST(TextCodec, Utf8ToModifiedUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool clean;
    };
    const std::string r = kReplacement;
    // C0 80 is what this function writes for U+0000, yet as input it is an overlong form in
    // standard UTF-8 and gives two marks. An encoded surrogate is likewise refused here, with a
    // single mark for its three bytes.
    const Case cases[] = {
        {"empty", "", "", true},
        {"ASCII", "Code", "Code", true},
        {"U+0000 is C0 80", std::string("a\0b", 3), std::string("a\xC0\x80" "b", 4), true},
        {"two- and three-byte characters", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", true},
        {"a supplementary character is a surrogate pair", "\xF0\x9F\x98\x80",
         "\xED\xA0\xBD\xED\xB8\x80", true},
        {"highest character", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF", true},
        {"a byte UTF-8 never uses", "A\xFF", "A" + r, false},
        {"an encoded surrogate", "\xED\xA0\x80", r, false},
        {"overlong zero", std::string("\xC0\x80", 2), r + r, false},
        {"a sequence cut short", "\xF0\x9F", r + r, false},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(Utf8ToModifiedUtf8(c.in, out), c.clean) << c.name;
        EXPECT_EQ(Hex(out), Hex(c.out)) << c.name;
    }
}

TEST(TextCodec, ModifiedUtf8RoundTripsEveryKindOfCharacter) {
    // Each boundary of the encodings, made into UTF-8 by iconv.
    const char32_t points[] = {0x0,    0x1,    0x41,   0x7F,    0x80,    0x7FF,   0x800,
                               0xD7FF, 0xE000, 0xFFFD, 0xFFFF,  0x10000, 0x1F600, 0x10FFFF};
    std::string text;
    for (char32_t cp : points) {
        const std::string utf8 = Utf8Of(cp);
        text += utf8;
        std::string modified;
        ASSERT_TRUE(Utf8ToModifiedUtf8(utf8, modified)) << std::hex << static_cast<uint32_t>(cp);
        // Only two kinds of character change size: U+0000 takes two bytes instead of one, and
        // those from U+10000 up take two three-byte surrogates instead of four bytes.
        const std::size_t size = cp == 0 ? 2 : cp >= 0x10000 ? 6 : utf8.size();
        EXPECT_EQ(modified.size(), size) << std::hex << static_cast<uint32_t>(cp);
        std::string back;
        ASSERT_TRUE(ModifiedUtf8ToUtf8(modified, back)) << std::hex << static_cast<uint32_t>(cp);
        EXPECT_EQ(Hex(back), Hex(utf8)) << std::hex << static_cast<uint32_t>(cp);
    }
    std::string modified;
    ASSERT_TRUE(Utf8ToModifiedUtf8(text, modified));
    // Modified UTF-8 has neither a zero byte nor a four-byte lead.
    for (char c : modified) {
        EXPECT_NE(c, '\0');
        // The cast matters where char is signed: a byte such as F0 would be negative there and
        // pass the comparison.
        EXPECT_LT(static_cast<unsigned char>(c), 0xF0);
    }
    std::string back;
    ASSERT_TRUE(ModifiedUtf8ToUtf8(modified, back));
    EXPECT_EQ(Hex(back), Hex(text));
}

// --- the constant-tag table ---

TEST(ConstTags, TableHoldsExactlyTheFormatsTags) {
    for (int tag = -1; tag <= 22; ++tag) {
        // The loop also covers the gap at 13 and 14 and two values beyond each end, where the
        // lookup must give null.
        const bool known = (tag >= 1 && tag <= 12) || (tag >= 15 && tag <= 20);
        const ConstTagSpec* layout = FindConstTag(tag);
        EXPECT_EQ(layout != nullptr, known) << tag;
        EXPECT_EQ(IsKnownConstTag(tag), known) << tag;
        if (layout == nullptr) {
            continue;
        }
        EXPECT_EQ(layout->tag, tag);
        EXPECT_EQ(layout->name, ConstTagName(tag));
        EXPECT_FALSE(layout->name.empty()) << tag;
        EXPECT_EQ(layout->slots, tag == kTagLong || tag == kTagDouble ? 2 : 1) << tag;
        // The field count is checked with ASSERT because it bounds the loop that indexes the
        // fields array.
        ASSERT_GE(layout->fieldCount, 1) << tag;
        ASSERT_LE(layout->fieldCount, 2) << tag;
        for (int k = 0; k < layout->fieldCount; ++k) {
            const ConstFieldSpec& f = layout->fields[static_cast<std::size_t>(k)];
            EXPECT_FALSE(f.name.empty()) << tag;
            // The width that sizes take from the table is the model field's own.
            TConstPool e;
            // The visitor hands the lambda the entry's member for this field, and the width is
            // read from that member's type. A std::string has no width member, so its branch gives
            // 0, and if constexpr keeps the other branch from being compiled for it.
            const int width = VisitConstField(e, f.field, [](auto& field) {
                if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
                    return 0;
                } else {
                    return static_cast<int>(std::decay_t<decltype(field)>::width);
                }
            });
            EXPECT_EQ(ConstFieldWidth(f.field), width) << tag << " " << f.name;
        }
    }
    EXPECT_EQ(FindConstTag(255), nullptr);
}

TEST(ConstTags, ReaderNamesTheFieldWhereAnEntryStops) {
    // A pool whose last entry is cut short: the reader walks the tag's fields
    // from the table and names the one it could not finish.
    struct Case {
        int count;         // constant_pool_count
        const char* pool;  // the pool's bytes as hex
        std::string what;
    };
    // Tag 03 and its four bytes fill constant_pool[0], so the entry cut short is constant_pool[1].
    // The count is one more than the number of slots, hence 3 for two entries.
    const std::string integer = "0300000001";  // a whole first entry
    // Each pool ends inside the field named. 01000541 announces five bytes of text and holds one;
    // 0B000100 has a whole class_index, 0001, and then half of the next index.
    const Case cases[] = {
        {3, "01", "constant_pool[1].length"},
        {3, "01000541", "constant_pool[1].bytes"},
        {3, "0300", "constant_pool[1].bytes"},
        {3, "050000", "constant_pool[1].high_bytes"},
        {3, "05000000000000", "constant_pool[1].low_bytes"},
        {3, "0700", "constant_pool[1].name_index"},
        {3, "0800", "constant_pool[1].string_index"},
        {3, "0900", "constant_pool[1].class_index"},
        {3, "0B000100", "constant_pool[1].name_and_type_index"},
        {3, "0C000100", "constant_pool[1].descriptor_index"},
        {3, "0F", "constant_pool[1].reference_kind"},
        {3, "0F0100", "constant_pool[1].reference_index"},
        {3, "1000", "constant_pool[1].descriptor_index"},
        {3, "1200", "constant_pool[1].bootstrap_method_attr_index"},
        {3, "11000000", "constant_pool[1].name_and_type_index"},
        {3, "1400", "constant_pool[1].name_index"},
        // A Double takes two slots: the entry after it is the third.
        {4, "060000000000000001" "0100", "constant_pool[2].length"},
    };
    for (const Case& c : cases) {
        // The case with count 4 brings its own first entry, the Double, which fills
        // constant_pool[0] and [1].
        const std::string pool = (c.count == 3 ? integer : "") + c.pool;
        std::string bytes;
        // The magic number, minor version 0 and major version 0x34 (52, Java 8) come before the
        // count, so the reader gets as far as the pool.
        ASSERT_TRUE(HexToBytes("CAFEBABE00000034" + IntToHexText(c.count, 4) + pool, bytes));
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TClassFile cf;
        Status status = ParseClassFile(stream, nullptr, cf);
        EXPECT_EQ(status.code, Status::Truncated) << c.pool << ": " << status.text;
        EXPECT_EQ(status.what, c.what) << c.pool;
        EXPECT_NE(status.text.find(" while reading " + c.what + " at byte offset "),
                  std::string::npos)
            << status.text;
    }
}

// --- hex digits ---

TEST(HexDigits, HelpersAgreeOnEveryCharacter) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        // strchr also finds the terminating zero, so '\0' would otherwise count as a digit of
        // value 16.
        const char* up = c == '\0' ? nullptr : std::strchr(kUpper, c);
        const char* low = c == '\0' ? nullptr : std::strchr(kLower, c);
        const int upper = up != nullptr ? static_cast<int>(up - kUpper) : -1;
        // For 'a' upper is -1 and any is 10; for 'A' both are 10; for 'g' both are -1.
        const int any = upper >= 0 ? upper : low != nullptr ? static_cast<int>(low - kLower) : -1;
        EXPECT_EQ(HexDigitOrMinus(c), any) << i;
        EXPECT_EQ(UpperHexDigitOrMinus(c), upper) << i;
        EXPECT_EQ(IsHexDigitChar(c), any >= 0) << i;
        EXPECT_EQ(UpperHexDigitChar(c), any >= 0 ? kUpper[any] : c) << i;
        // Unchanged: upper case only, and 0 rather than a mark for the rest.
        EXPECT_EQ(HexDigitValue(c), upper < 0 ? 0 : upper) << i;
    }
    EXPECT_STREQ(kHexDigitChars, kUpper);
}
