// The hex-text conversions on arbitrary bytes and text, each against a plain
// one-character-at-a-time reference, since the fast paths work in blocks of
// 4, 8 and 16 bytes with overlapping tails.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "hextext/HexBlocks.h"
#include "hextext/hextext.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int AnyCase(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// HexDigitValue's rule: upper-case digits only, anything else counts 0.
uint32_t UpperOnly(char c) {
    int v = AnyCase(c);
    return v < 0 || (c >= 'a' && c <= 'f') ? 0 : static_cast<uint32_t>(v);
}

bool ReferenceHexToBytes(std::string_view hex, std::string& out) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = AnyCase(hex[i]);
        int lo = AnyCase(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return hex.size() % 2 == 0;
}

int32_t ReferenceHexToInt(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        v = v * 16 + UpperOnly(c);
    }
    return static_cast<int32_t>(v);
}

// SignedHexToInt: the low 32 bits of the value, sign-extended from the
// digits' own width when there are at most eight; 0 for a non-digit.
int32_t ReferenceSignedHexToInt(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        int d = AnyCase(c);
        if (d < 0) {
            return 0;
        }
        v = v * 16 + static_cast<uint32_t>(d);
    }
    if (!s.empty() && s.size() < 8 && AnyCase(s[0]) >= 8) {
        v |= ~uint32_t{0} << (4 * s.size());
    }
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Bytes to hex, after whatever the text already holds.
    std::string hex = "pre";
    AppendBytesAsHex(hex, data, size);
    std::string expected = "pre";
    for (std::size_t i = 0; i < size; ++i) {
        expected += kDigits[data[i] >> 4];
        expected += kDigits[data[i] & 15];
    }
    Check(hex == expected, "AppendBytesAsHex differs from the reference");

    std::string back;
    Check(HexToBytes(std::string_view(hex).substr(3), back) && back == text,
          "HexToBytes does not undo AppendBytesAsHex");

    // Long runs of digits in mixed case, with perhaps one bad character put
    // somewhere in them, so that every block size meets its stop.
    if (size > 0) {
        std::string mixed = hex.substr(3);
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            if ((data[i % size] >> (i % 8)) & 1) {
                mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
            }
        }
        if (data[0] & 1) {
            mixed[(data[size - 1] * 7u) % mixed.size()] =
                static_cast<char>("g/:@G`\xff"[data[0] % 7]);
        }
        std::string fast = "ab";
        std::string slow = "ab";
        const bool fastOk = HexToBytes(mixed, fast);
        Check(fastOk == ReferenceHexToBytes(mixed, slow) && fast == slow,
              "HexToBytes differs from the reference on mixed-case digits");
    }

#if defined(TELMORA_WIDE_TARGET)
    // The wide blocks, where the processor has them: the same digits, and
    // the same bytes or the same refusal, with nothing written beyond.
    if (hexblocks::UseWideBlocks()) {
        std::string wide(2 * size + 2, '~');
        hexblocks::WideBytesAsHexCall(wide.data() + 1, data, size);
        Check(wide == "~" + hex.substr(3) + "~", "the wide blocks' digits differ");
        const std::size_t pairs = size / 2;
        std::string plainOut(pairs, '\0');
        std::string wideOut(pairs + 2, '~');
        const bool plainOk = hexblocks::AllPairsToBytes(text.data(), pairs,
                                                        reinterpret_cast<uint8_t*>(plainOut.data()));
        const bool wideOk = hexblocks::WideAllPairsToBytesCall(
            text.data(), pairs, reinterpret_cast<uint8_t*>(wideOut.data() + 1));
        Check(wideOk == plainOk, "the wide blocks judge the digits otherwise");
        Check(wideOut.front() == '~' && wideOut.back() == '~', "the wide blocks wrote beyond");
        Check(!plainOk || wideOut.substr(1, pairs) == plainOut, "the wide blocks' bytes differ");
    }
#endif

    // Arbitrary text to bytes: stops at the first bad pair.
    std::string got = "xy";
    std::string want = "xy";
    const bool ok = HexToBytes(text, got);
    const bool wantOk = ReferenceHexToBytes(text, want);
    Check(ok == wantOk && got == want, "HexToBytes differs from the reference");

    std::string chars = HexToChars(text);
    Check(chars.size() == size / 2, "HexToChars gives the wrong length");
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        Check(
            static_cast<uint8_t>(chars[i / 2]) == UpperOnly(text[i]) * 16 + UpperOnly(text[i + 1]),
            "HexToChars differs from the reference");
    }

    Check(HexToInt(text) == ReferenceHexToInt(text.substr(size > 8 ? size - 8 : 0)),
          "HexToInt differs from the reference");
    const std::size_t field = size < 8 ? size : 8;
    std::string_view upToZero = text.substr(0, field);
    upToZero = upToZero.substr(0, upToZero.find('\0'));
    Check(HexFieldValue(text.data(), field) == ReferenceHexToInt(upToZero),
          "HexFieldValue differs from the reference");

    Check(SignedHexToInt(text) == ReferenceSignedHexToInt(text),
          "SignedHexToInt differs from the reference");

    bool allHex = size > 0;
    for (char c : text) {
        allHex = allHex && AnyCase(c) >= 0;
    }
    if (allHex) {
        Check(BinToHex(HexToBin(text)) == UpperAscii(text), "BinToHex does not undo HexToBin");
    }
    if (size >= 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        Check(HexToInt(IntToHexText(v, 8)) == v, "HexToInt does not undo IntToHexText");
    }

    std::string_view trimmed = TrimCtl(text);
    Check(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + size,
          "TrimCtl gives text outside its input");
    Check(UpperCaseCp1251(text).size() == size, "UpperCaseCp1251 changes the length");
    return 0;
}
