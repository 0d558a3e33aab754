// The hex-text conversions, as tables of cases.
#include <gtest/gtest.h>

#include "hextext/hextext.h"

using namespace telmora;

// Pins the exact results of the conversions between hex text, binary text, integers and bytes,
// including what empty, malformed or oversized input gives. Table-driven tests stream the input on
// failure, so a broken row names itself. HexToInt and BinToInt give 0 for a bad digit, so their
// result alone cannot tell it from a real zero; NibbleToHexDigit and HexToBytes report failure
// separately.
TEST(HexText, HexToInt) {
    struct Case { const char* in; int32_t out; };
    // Only the low 32 bits survive: in "123456789" the leading 1 is lost, leaving 0x23456789.
    const Case cases[] = {
        {"", 0}, {"0A", 10}, {"FFFFFFFF", -1}, {"7FFFFFFF", 2147483647},
        {"80000000", INT32_MIN}, {"100000000", 0}, {"123456789", 0x23456789},
        {"0032", 50}, {"a", 0},  // lower case has no defined value: 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexToInt(c.in), c.out) << c.in;
    }
}

TEST(HexText, HexPowerAndDigitValue) {
    // The exponent is one above the second argument, so 0 gives 16 and 1 gives 256; negative
    // arguments give 1.
    EXPECT_EQ(HexPower(16, -1), 1);
    EXPECT_EQ(HexPower(16, -5), 1);
    EXPECT_EQ(HexPower(16, 0), 16);
    EXPECT_EQ(HexPower(16, 1), 256);
    EXPECT_EQ(HexPower(16, 7), 0);  // 16^8 wraps
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('f'), 0);
    EXPECT_EQ(HexDigitValue('G'), 0);
}

TEST(HexText, BinToHexAndHexToBin) {
    struct Case { const char* in; const char* out; };
    // Digits group in fours from the right, so "10001" splits into 1 and 0001. One non-binary
    // digit turns the whole result into "0".
    const Case toHex[] = {
        {"1", "1"}, {"00000001", "01"}, {"0000", "0"}, {"102", "0"}, {"", ""},
        {"10001", "11"}, {"0", "0"}, {"1111000010100101", "F0A5"},
    };
    for (const Case& c : toHex) {
        EXPECT_EQ(BinToHex(c.in), c.out) << c.in;
    }
    // Each hex digit becomes four bits with leading zeros kept. Lower case counts here, unlike in
    // HexToInt.
    const Case toBin[] = {
        {"1f", "00011111"}, {"1G", "0"}, {"", ""}, {"0009", "0000000000001001"},
        {"A", "1010"}, {"z", "0"},
    };
    for (const Case& c : toBin) {
        EXPECT_EQ(HexToBin(c.in), c.out) << c.in;
    }
    bool failed = false;
    EXPECT_EQ(NibbleToHexDigit("1010", failed), 'A');
    EXPECT_FALSE(failed);
    // Failure is sticky, so a caller must clear the flag before starting another conversion.
    NibbleToHexDigit("10", failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(NibbleToHexDigit("0001", failed), '1');
    EXPECT_TRUE(failed) << "the flag is never reset";
}

TEST(HexText, BinToInt) {
    EXPECT_EQ(BinToInt(""), 0);
    EXPECT_EQ(BinToInt("101"), 5);
    EXPECT_EQ(BinToInt("12"), 0);
    EXPECT_EQ(BinToInt("11111111111111111111111111111111"), -1);
}

TEST(HexText, SignedHex) {
    struct Case { const char* in; int32_t value; const char* text; };
    // The text's width decides the sign: "80" is -128, but "0080" is +128.
    const Case cases[] = {
        {"80000000", INT32_MIN, "-2147483648"}, {"FFFF", -1, "-1"}, {"7FFF", 32767, "+32767"},
        {"", 0, "0"}, {"FF", -1, "-1"}, {"7F", 127, "+127"}, {"80", -128, "-128"},
        {"0080", 128, "+128"}, {"FFFE", -2, "-2"}, {"01", 1, "+1"}, {"00", 0, "0"},
        {"81", -127, "-127"}, {"XY", 0, "0"}, {"fff8", -8, "-8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignedHexToInt(c.in), c.value) << c.in;
        EXPECT_EQ(SignedHexToStr(c.in), c.text) << c.in;
    }
}

TEST(HexText, HexToCharsAndIntToHexText) {
    EXPECT_EQ(HexToChars("48656C6C6F"), "Hello");
    EXPECT_EQ(HexToChars(""), "");
    EXPECT_EQ(HexToChars("C3A9"), std::string("\xC3\xA9"));
    struct Case { int64_t v; int digits; const char* out; };
    // The digit count is a minimum: 70000 needs five digits and keeps them all. Negative values
    // take eight digits, as 32-bit two's complement.
    const Case cases[] = {
        {12345, 4, "3039"}, {70000, 4, "11170"}, {-1, 4, "FFFFFFFF"}, {0, 4, "0000"},
        {10, 2, "0A"}, {0, 0, "0"}, {255, 8, "000000FF"}, {-2, 8, "FFFFFFFE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntToHexText(c.v, c.digits), c.out) << c.v;
    }
}

TEST(HexText, PutCharsKeepsTheRestOfTheField) {
    HexField<4> f;
    EXPECT_EQ(f.str(), "");
    PutChars(f, "ABCD");
    PutChars(f, "12");
    EXPECT_EQ(f.str(), "12CD");
    HexField<2> g;
    PutChars(g, "0A");
    EXPECT_EQ(HexToInt(g), 10);
}

TEST(HexText, UpperCaseCp1251) {
    EXPECT_EQ(UpperCaseCp1251("b7aZ09,;"), "B7AZ09,;");
    // а..я (E0..FF) become А..Я (C0..DF); ё (B8) and 80..DF stay.
    EXPECT_EQ(UpperCaseCp1251("\xE0\xFF\xB8\x80\xC0\xDF"), "\xC0\xDF\xB8\x80\xC0\xDF");
}

TEST(HexText, ListItems) {
    EXPECT_EQ(FirstListItem("  aload , index"), "aload");
    EXPECT_EQ(FirstListItem("\t nop \r"), "nop");
    EXPECT_EQ(FirstListItem(""), "");
    // Each call cuts through the first comma and trims only the item it returns, so the remainder
    // keeps its leading space.
    std::string s = "a, b ,c,";
    EXPECT_EQ(TakeListItem(s), "a");
    EXPECT_EQ(s, " b ,c,");
    EXPECT_EQ(TakeListItem(s), "b");
    EXPECT_EQ(TakeListItem(s), "c");
    EXPECT_EQ(s, "");
    std::string single = " x ";
    EXPECT_EQ(TakeListItem(single), "x");
    EXPECT_EQ(single, "");
}

TEST(HexText, BytesAndHex) {
    std::string hex;
    const uint8_t data[] = {0x00, 0xCA, 0xFE, 0x7F};
    AppendBytesAsHex(hex, data, 4);
    EXPECT_EQ(hex, "00CAFE7F");
    std::string out;
    EXPECT_TRUE(HexToBytes("cafe00", out));
    // The explicit length keeps the final zero byte, which would otherwise end the literal.
    EXPECT_EQ(out, std::string("\xCA\xFE\x00", 3));
    out.clear();
    EXPECT_FALSE(HexToBytes("CAFEBABg", out));
    // Pairs decoded before the bad one stay in the output, so only the return value tells success.
    EXPECT_EQ(out, "\xCA\xFE\xBA");
    out.clear();
    EXPECT_FALSE(HexToBytes("CAFEBAB", out));
    EXPECT_EQ(out, "\xCA\xFE\xBA");
}
