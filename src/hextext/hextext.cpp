#include "hextext/hextext.h"

#include "hextext/HexBlocks.h"

#include <atomic>
#include <cstring>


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

const char* const kNibbles[16] = {"0000", "0001", "0010", "0011", "0100", "0101",
                                  "0110", "0111", "1000", "1001", "1010", "1011",
                                  "1100", "1101", "1110", "1111"};

}  // namespace

// Built by the compiler: no guard to test on every use.
constexpr HexPairValues::HexPairValues() : value() {
    for (int w = 0; w < 65536; ++w) {
        int hi = kTable.any[w & 255];
        int lo = kTable.any[w >> 8];
        value[w] = static_cast<int16_t>((hi | lo) < 0 ? -1 : (hi << 4) | lo);
    }
}

constinit const HexPairValues kHexPairValues;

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
    HexToCharsInto(s, out);
    return out;
}

#if defined(__SSE2__)
namespace {

// Eight pairs of upper-case digits at h into eight characters at p; false
// (and nothing stored) when any is another character. Lower-case letters
// are digits to the blocks but 0 to HexToChars, so they stop it too.
bool EightUpperPairsToChars(const unsigned char* h, char* p) {
    __m128i v;
    const int digits = hexblocks::DigitMask(h, v);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    const int lower = _mm_movemask_epi8(_mm_cmpgt_epi8(c, _mm_set1_epi8('Z')));
    if (digits != 0xFFFF || lower != 0) {
        return false;
    }
    const __m128i w = hexblocks::PairValues(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    return true;
}

}  // namespace
#endif

void HexToCharsInto(std::string_view s, std::string& out) {
    const std::size_t n = s.size() / 2;
    out.resize(n);
    char* p = out.data();
    // Whole pairs of upper-case digits, as the model's texts are, go by
    // blocks; anything else keeps its value 0 for a character that is none.
    std::size_t i = 0;
#if defined(__SSE2__)
    const unsigned char* h = reinterpret_cast<const unsigned char*>(s.data());
    while (i + 8 <= n && EightUpperPairsToChars(h + 2 * i, p + i)) {
        i += 8;
    }
    // The last eight again, overlapping what is done.
    if (i < n && n >= 8 && i + 8 > n && EightUpperPairsToChars(h + 2 * (n - 8), p + n - 8)) {
        i = n;
    }
#endif
    for (; i < n; ++i) {
        p[i] = static_cast<char>((HexDigitValue(s[2 * i]) << 4) | HexDigitValue(s[2 * i + 1]));
    }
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

void AppendBytesAsHex(std::string& out, const uint8_t* data, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + 2 * n);
    hexblocks::BytesAsHexAt(out.data() + at, data, n);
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
        if (!hexblocks::SixteenPairsToBytes(h + 2 * i, p + i)) {
            break;
        }
    }
    if (i + 16 > pairs && i + 8 <= pairs && hexblocks::EightPairsToBytes(h + 2 * i, p + i)) {
        i += 8;
    }
    if (i < pairs && i + 8 > pairs && pairs >= 8 &&
        hexblocks::EightPairsToBytes(h + 2 * (pairs - 8), p + pairs - 8)) {
        i = pairs;
    }
#endif
    const int16_t* __restrict table = kHexPairValues.value;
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

namespace hexblocks {

namespace {

bool ProcessorHasWideBlocks() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The checks include the operating system's keeping of the registers.
    // Asked early (a static's initialiser), the features are read first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

std::atomic<bool>& WideFlag() {
    static std::atomic<bool> flag{ProcessorHasWideBlocks()};
    return flag;
}

}  // namespace

bool UseWideBlocks() {
    return WideFlag().load(std::memory_order_relaxed);
}

void SetWideBlocks(bool on) {
    WideFlag().store(on && ProcessorHasWideBlocks(), std::memory_order_relaxed);
}

#if defined(TELMORA_WIDE_TARGET)
[[gnu::target(TELMORA_WIDE_TARGET)]] void WideBytesAsHexCall(char* p, const uint8_t* d,
                                                             std::size_t n) {
    WideBytesAsHexAt(p, d, n);
}

[[gnu::target(TELMORA_WIDE_TARGET)]] bool WideAllPairsToBytesCall(const char* hex,
                                                                  std::size_t pairs,
                                                                  uint8_t* out) {
    return WideAllPairsToBytes(hex, pairs, out);
}
#endif

}  // namespace hexblocks

}  // namespace telmora
