#include "hextext/hextext.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telmora {

namespace {

// The digit helpers of hextext.h as tables, for the loops that convert long
// texts: -1 for a character that is not a digit.
struct DigitTable {
    int8_t upper[256];  // '0'..'9', 'A'..'F' only
    int8_t any[256];    // both letter cases
    char pair[256][2];  // byte -> two upper-case digits
    constexpr DigitTable() : upper(), any(), pair() {
        for (int i = 0; i < 256; ++i) {
            const char c = static_cast<char>(i);
            upper[i] = static_cast<int8_t>(UpperHexDigitOrMinus(c));
            any[i] = static_cast<int8_t>(HexDigitOrMinus(c));
            pair[i][0] = kHexDigitChars[i >> 4];
            pair[i][1] = kHexDigitChars[i & 15];
        }
    }
};

constexpr DigitTable kTable;

// Two hex digits, read as a little-endian 16-bit word, to their byte value;
// -1 where either is not a digit. One load per byte on the write path.
struct PairTable {
    int16_t value[65536];
    PairTable() {
        for (int w = 0; w < 65536; ++w) {
            int hi = kTable.any[w & 255];
            int lo = kTable.any[w >> 8];
            value[w] = static_cast<int16_t>((hi | lo) < 0 ? -1 : (hi << 4) | lo);
        }
    }
};

const PairTable& Pairs() {
    static const PairTable table;
    return table;
}

const char* const kNibbles[16] = {"0000", "0001", "0010", "0011", "0100", "0101",
                                  "0110", "0111", "1000", "1001", "1010", "1011",
                                  "1100", "1101", "1110", "1111"};

}  // namespace

int HexDigitValue(char c) {
    int v = kTable.upper[static_cast<unsigned char>(c)];
    return v < 0 ? 0 : v;
}

int32_t HexPower(int32_t base, int32_t n) {
    uint32_t r = 1;
    for (int32_t i = 0; i <= n; ++i) {
        r *= static_cast<uint32_t>(base);
    }
    return static_cast<int32_t>(r);
}

int32_t HexToInt(std::string_view s) {
    // Weights of 16^8 and above wrap to 0, so only the last eight digits count.
    if (s.size() > 8) {
        s.remove_prefix(s.size() - 8);
    }
    uint32_t v = 0;
    for (char c : s) {
        v = (v << 4) | static_cast<uint32_t>(HexDigitValue(c));
    }
    return static_cast<int32_t>(v);
}

uint32_t HexToUInt(std::string_view s) {
    return static_cast<uint32_t>(HexToInt(s));
}

char NibbleToHexDigit(std::string_view s, bool& failed) {
    for (int i = 0; i < 16; ++i) {
        if (s == kNibbles[i]) {
            return kHexDigitChars[i];
        }
    }
    failed = true;
    return '0';
}

std::string BinToHex(std::string_view s) {
    std::string padded(static_cast<std::size_t>((4 - s.size() % 4) % 4), '0');
    padded.append(s);
    std::string out;
    out.reserve(padded.size() / 4);
    bool failed = false;
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        out.push_back(NibbleToHexDigit(std::string_view(padded).substr(i, 4), failed));
    }
    return failed ? std::string("0") : out;
}

std::string HexToBin(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 4);
    for (char c : s) {
        int v = kTable.any[static_cast<unsigned char>(c)];
        if (v < 0) {
            return "0";
        }
        out.append(kNibbles[v], 4);
    }
    return out;
}

int32_t BinToInt(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        if (c != '0' && c != '1') {
            return 0;
        }
        v = (v << 1) | static_cast<uint32_t>(c - '0');
    }
    return static_cast<int32_t>(v);
}

int32_t SignedHexToInt(std::string_view s) {
    std::string b = HexToBin(s);
    if (!b.empty() && b[0] == '1') {
        for (char& c : b) {
            c = c == '1' ? '0' : '1';
        }
        // -(x + 1) in 32-bit arithmetic, so 80000000 gives -2147483648.
        return static_cast<int32_t>(~static_cast<uint32_t>(BinToInt(b)));
    }
    return BinToInt(b);
}

std::string SignedHexToStr(std::string_view s) {
    int32_t v = SignedHexToInt(s);
    std::string text = v > 0 ? "+" : "";
    text += std::to_string(v);
    return text;
}

std::string HexToChars(std::string_view s) {
    std::string out;
    out.resize(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out[i / 2] = static_cast<char>((HexDigitValue(s[i]) << 4) | HexDigitValue(s[i + 1]));
    }
    return out;
}

void AppendIntHex(std::string& out, uint32_t v, int digits) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kHexDigitChars[v & 15];
        v >>= 4;
    } while (v != 0);
    int width = n < digits ? digits : n;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(width));
    char* p = out.data() + at;
    for (int i = 0; i < width - n; ++i) {
        *p++ = '0';
    }
    while (n > 0) {
        *p++ = buf[--n];
    }
}

std::string IntToHexText(int64_t v, int digits) {
    std::string out;
    // Values outside 32 bits wrap: the model only ever holds u1/u2/u4 fields.
    uint32_t u = static_cast<uint32_t>(v);
    if (v < 0) {
        AppendIntHex(out, u, 8);
    } else {
        AppendIntHex(out, u, digits);
    }
    return out;
}

std::string UpperCaseCp1251(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 0x61 && c <= 0x7A) || c >= 0xE0) {
            ch = static_cast<char>(c - 0x20);
        }
    }
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 32);
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string_view TrimCtl(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
        s.remove_suffix(1);
    }
    return s;
}

std::string FirstListItem(std::string_view s) {
    std::size_t comma = s.find(',');
    return std::string(TrimCtl(comma == std::string_view::npos ? s : s.substr(0, comma)));
}

std::string TakeListItem(std::string& s) {
    std::string item = FirstListItem(s);
    std::size_t comma = s.find(',');
    if (comma == std::string::npos) {
        s.clear();
    } else {
        s.erase(0, comma + 1);
    }
    return item;
}

#if defined(__SSE2__)
namespace {

// Each nibble of the bytes in b as an upper-case digit: each nibble plus
// '0', plus 7 more for A..F; hi holds the high digits, lo the low ones.
inline void NibblesAsDigits(__m128i b, __m128i& hi, __m128i& lo) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i gap = _mm_set1_epi8('A' - '0' - 10);
    hi = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
    lo = _mm_and_si128(b, nibble);
    hi = _mm_add_epi8(_mm_add_epi8(hi, zero), _mm_and_si128(_mm_cmpgt_epi8(hi, nine), gap));
    lo = _mm_add_epi8(_mm_add_epi8(lo, zero), _mm_and_si128(_mm_cmpgt_epi8(lo, nine), gap));
}

// Sixteen bytes as 32 digits.
inline void SixteenBytesAsHex(const uint8_t* d, char* p) {
    __m128i hi, lo;
    NibblesAsDigits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), hi, lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(hi, lo));
}

// Eight bytes as 16 digits.
inline void EightBytesAsHex(const uint8_t* d, char* p) {
    __m128i hi, lo;
    NibblesAsDigits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), hi, lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
}

// Four bytes as 8 digits.
inline void FourBytesAsHex(const uint8_t* d, char* p) {
    int32_t word;
    std::memcpy(&word, d, 4);
    __m128i hi, lo;
    NibblesAsDigits(_mm_cvtsi32_si128(word), hi, lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
}

}  // namespace
#endif

void AppendBytesAsHex(std::string& out, const uint8_t* data, std::size_t n) {
    std::size_t at = out.size();
    out.resize(at + 2 * n);
    char* __restrict p = out.data() + at;
    const uint8_t* __restrict d = data;
#if defined(__SSE2__)
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            SixteenBytesAsHex(d + i, p + 2 * i);
        }
        if (i < n) {
            // The last sixteen bytes again: the overlap is written twice alike.
            SixteenBytesAsHex(d + n - 16, p + 2 * (n - 16));
        }
        return;
    }
    // Shorter runs as two blocks that overlap in the middle.
    if (n >= 8) {
        EightBytesAsHex(d, p);
        EightBytesAsHex(d + n - 8, p + 2 * (n - 8));
        return;
    }
    if (n >= 4) {
        FourBytesAsHex(d, p);
        FourBytesAsHex(d + n - 4, p + 2 * (n - 4));
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(p + 2 * i, kTable.pair[d[i]], 2);
    }
}

#if defined(__SSE2__)
namespace {

// The values of sixteen digits of either case; false when any of the
// sixteen characters is not a digit.
inline bool DigitValues(const unsigned char* h, __m128i& v) {
    const __m128i digitBase = _mm_set1_epi8('0');
    const __m128i letterBase = _mm_set1_epi8('a');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i five = _mm_set1_epi8(5);
    const __m128i ten = _mm_set1_epi8(10);
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i t = _mm_sub_epi8(c, digitBase);
    __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(t, nine), t);
    __m128i u = _mm_sub_epi8(_mm_or_si128(c, caseBit), letterBase);
    __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(u, five), u);
    v = _mm_or_si128(_mm_and_si128(isDigit, t), _mm_andnot_si128(isDigit, _mm_add_epi8(u, ten)));
    return _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) == 0xFFFF;
}

// Digit values paired into bytes, one per 16-bit lane: little-endian lanes
// hold the high digit in their low byte.
inline __m128i PairValues(__m128i v) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
}

// Eight pairs into eight bytes; false (and nothing stored) for a non-digit.
inline bool EightPairsToBytes(const unsigned char* h, unsigned char* p) {
    __m128i v;
    if (!DigitValues(h, v)) {
        return false;
    }
    __m128i w = PairValues(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    return true;
}

// Sixteen pairs into sixteen bytes; false (and nothing stored) for a non-digit.
inline bool SixteenPairsToBytes(const unsigned char* h, unsigned char* p) {
    __m128i a, b;
    bool ok = DigitValues(h, a);
    ok = DigitValues(h + 16, b) && ok;
    if (!ok) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(PairValues(a), PairValues(b)));
    return true;
}

}  // namespace
#endif

const int16_t* HexPairTable() {
    return Pairs().value;
}

std::size_t HexPairsToBytes(const char* hex, std::size_t pairs, uint8_t* out) {
    const unsigned char* __restrict h = reinterpret_cast<const unsigned char*>(hex);
    unsigned char* __restrict p = out;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pairs at a time while every character is a digit, then eight,
    // then the last eight again (overlapping what is done); the first block
    // that holds anything else is left to the loop below, which finds where
    // the text stops.
    for (; i + 16 <= pairs; i += 16) {
        if (!SixteenPairsToBytes(h + 2 * i, p + i)) {
            break;
        }
    }
    if (i + 16 > pairs && i + 8 <= pairs && EightPairsToBytes(h + 2 * i, p + i)) {
        i += 8;
    }
    if (i < pairs && i + 8 > pairs && pairs >= 8 &&
        EightPairsToBytes(h + 2 * (pairs - 8), p + pairs - 8)) {
        i = pairs;
    }
#endif
    const int16_t* __restrict table = Pairs().value;
    // No branch per byte: a bad pair sets the sign bit of bad, and only then
    // is the text walked again to find where it stops.
    const std::size_t from = i;
    int bad = 0;
    for (; i < pairs; ++i) {
        int v = table[h[2 * i] | (h[2 * i + 1] << 8)];
        bad |= v;
        p[i] = static_cast<unsigned char>(v);
    }
    if (bad < 0) {
        for (i = from; i < pairs; ++i) {
            if (table[h[2 * i] | (h[2 * i + 1] << 8)] < 0) {
                return i;
            }
        }
    }
    return pairs;
}

bool HexToBytes(std::string_view hex, std::string& out) {
    const std::size_t pairs = hex.size() / 2;
    const std::size_t at = out.size();
    out.resize(at + pairs);
    const std::size_t good =
        HexPairsToBytes(hex.data(), pairs, reinterpret_cast<uint8_t*>(out.data() + at));
    if (good < pairs) {
        out.resize(at + good);
        return false;
    }
    return hex.size() % 2 == 0;
}

}  // namespace telmora
