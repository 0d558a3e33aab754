// Conversions between hex text, binary text, integers and single-byte text.
//
// The class-file model keeps every number as upper-case hex digits and every
// run of bytes as two digits per byte; these pure functions are the only place
// that turns such text into values and back. Bad input is reported through the
// result (the text "0", the number 0, a failure flag), never by throwing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telmora {

// A fixed-width field of hex digits (2, 4 or 8) with no terminator of its own.
// It starts all zero characters and then reads as the empty text.
template <std::size_t N>
struct HexField {
    std::array<char, N> d{};

    std::string_view str() const {
        std::size_t n = 0;
        while (n < N && d[n] != '\0') {
            ++n;
        }
        return {d.data(), n};
    }
    operator std::string_view() const { return str(); }
    std::string toString() const { return std::string(str()); }
    bool empty() const { return d[0] == '\0'; }
    static constexpr std::size_t width = N;
};

// The sixteen upper-case digits, indexed by value: the one digit table.
inline constexpr char kHexDigitChars[] = "0123456789ABCDEF";

// By byte: its two upper-case digits, for writers that store both at once.
struct HexBytePairs {
    char pair[256][2];
    constexpr HexBytePairs() : pair() {
        for (int i = 0; i < 256; ++i) {
            pair[i][0] = kHexDigitChars[i >> 4];
            pair[i][1] = kHexDigitChars[i & 15];
        }
    }
};
inline constexpr HexBytePairs kHexBytePairs;

// Value of a hex digit of either case; -1 for any other character.
constexpr int HexDigitOrMinus(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// Value of an upper-case hex digit; -1 for any other character, a
// lower-case digit included (the model's own texts are upper case).
constexpr int UpperHexDigitOrMinus(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// UpperHexDigitOrMinus by character code: 256 bytes that stay in the
// nearest cache, for loops that look up digit after digit.
struct UpperHexDigitTable {
    int8_t value[256];
    constexpr UpperHexDigitTable() : value() {
        for (int i = 0; i < 256; ++i) {
            value[i] = static_cast<int8_t>(UpperHexDigitOrMinus(static_cast<char>(i)));
        }
    }
};
inline constexpr UpperHexDigitTable kUpperHexDigitValues;

// Whether c is a hex digit of either case.
constexpr bool IsHexDigitChar(char c) {
    return HexDigitOrMinus(c) >= 0;
}

// A lower-case hex digit in upper case; any other character as it is.
constexpr char UpperHexDigitChar(char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position 0..15 of c in "0123456789ABCDEF"; 0 for any other character.
// Inline: the disassembler reads every opcode through it.
inline int HexDigitValue(char c) {
    const int v = kUpperHexDigitValues.value[static_cast<unsigned char>(c)];
    return v < 0 ? 0 : v;
}

// base raised to the power n+1 (32-bit wrap-around); 1 when n is negative.
int32_t HexPower(int32_t base, int32_t n);

// Value of the digits, modulo 2^32, read as signed; only the last 8 digits matter.
int32_t HexToInt(std::string_view s);

// Hex digit for four binary digits; sets failed (never clears it) for a bad group.
char NibbleToHexDigit(std::string_view s, bool& failed);

std::string BinToHex(std::string_view s);
std::string HexToBin(std::string_view s);
int32_t BinToInt(std::string_view s);
int32_t SignedHexToInt(std::string_view s);
std::string SignedHexToStr(std::string_view s);

// One single-byte character per digit pair, no character-set decoding.
// A lone last digit is ignored.
std::string HexToChars(std::string_view s);

// The same in place of what out held, its buffer reused.
void HexToCharsInto(std::string_view s, std::string& out);

// Upper-case hex, zero-filled to at least digits; negative values as their
// 32-bit two's complement (always 8 digits).
std::string IntToHexText(int64_t v, int digits);

// Appends IntToHexText(v, digits) to out without a temporary.
void AppendIntHex(std::string& out, uint32_t v, int digits);

// Copies s over the first s.size() characters of the field (never beyond it).
template <std::size_t N>
void PutChars(HexField<N>& field, std::string_view s) {
    for (std::size_t i = 0; i < s.size() && i < N; ++i) {
        field.d[i] = s[i];
    }
}

std::string UpperCaseCp1251(std::string_view s);
std::string FirstListItem(std::string_view s);
std::string TakeListItem(std::string& s);

// Whether a and b are equal when ASCII letters are compared without case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Leading and trailing characters of code 0x20 or less removed.
std::string_view TrimCtl(std::string_view s);

// Appends two upper-case digits per byte (table lookup).
void AppendBytesAsHex(std::string& out, const uint8_t* data, std::size_t n);

// Decodes pairs of hex digits (either case). Returns false at the first pair
// that is incomplete or not two hex digits; the bytes before it are kept.
bool HexToBytes(std::string_view hex, std::string& out);

// The same into a caller's buffer of at least pairs bytes: converts pairs
// pairs and gives how many were digits before the first that is not (pairs
// when all are).
std::size_t HexPairsToBytes(const char* hex, std::size_t pairs, uint8_t* out);

// By two characters read as a little-endian 16-bit word: the byte their
// digits (either case) make, or -1 where either is not a digit.
struct HexPairValues {
    int16_t value[65536];
    constexpr HexPairValues();
};
extern const HexPairValues kHexPairValues;

// HexToInt of the first n characters up to a zero character (a fixed field),
// a character that is no upper-case digit counting as 0. Inline: the checks
// read indexes and flags by the million.
inline int32_t HexFieldValue(const char* d, std::size_t n) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < n && d[i] != '\0'; ++i) {
        const int x = kUpperHexDigitValues.value[static_cast<unsigned char>(d[i])];
        v = (v << 4) | static_cast<uint32_t>(x < 0 ? 0 : x);
    }
    return static_cast<int32_t>(v);
}

template <std::size_t N>
[[gnu::always_inline]] inline int32_t HexToInt(const HexField<N>& f) {
    if constexpr (N == 4) {
        // Four upper-case digits, as the reader writes every index and
        // count: no loop; anything else takes the loop's rules.
        const int a = kUpperHexDigitValues.value[static_cast<unsigned char>(f.d[0])];
        const int b = kUpperHexDigitValues.value[static_cast<unsigned char>(f.d[1])];
        const int c = kUpperHexDigitValues.value[static_cast<unsigned char>(f.d[2])];
        const int e = kUpperHexDigitValues.value[static_cast<unsigned char>(f.d[3])];
        if ((a | b | c | e) >= 0) return (a << 12) | (b << 8) | (c << 4) | e;
    }
    return HexFieldValue(f.d.data(), N);
}

template <std::size_t N>
[[gnu::always_inline]] inline uint32_t HexToUInt(const HexField<N>& f) {
    return static_cast<uint32_t>(HexToInt(f));
}

// Unsigned value of up to 8 hex digits (used for counts shown in decimal).
uint32_t HexToUInt(std::string_view s);

}  // namespace telmora
