/*
 * Converts texts between code page 1251, UTF-8 and the JVM's modified UTF-8, one code point at a
 * time. Each conversion passes through a char32_t: the readers take it from DecodeOne or the code
 * page table, and AppendUtf8 or AppendModified writes it out. DecodeOne is deliberately lenient
 * about surrogates, so each caller decides what they mean in its own encoding. No conversion stops
 * at bad input; it puts in a substitute or keeps the byte and goes on.
 */
#include "hextext/TextCodec.h"

#include <array>

namespace telmora {

namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Picks the shortest form by range and does not check cp: a surrogate comes out as three bytes,
// which AppendModified relies on. U+0410 gives 0xC0 | 0x10 and 0x80 | 0x10, so D0 90.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Modified UTF-8 writes every character below U+10000 in 1 to 3 bytes, U+0000
// in two.
void AppendModified(std::string& out, char32_t cp) {
    if (cp == 0) {
        out.append("\xC0\x80");
    } else if (cp >= 0x10000) {
        // The 20 bits left after taking off 0x10000 are split in halves of ten: U+1F600 leaves
        // F600, giving D83D and DE00, six bytes in all.
        const char32_t v = cp - 0x10000;
        AppendUtf8(out, 0xD800 + (v >> 10));
        AppendUtf8(out, 0xDC00 + (v & 0x3FF));
    } else {
        AppendUtf8(out, cp);
    }
}

// Reads one UTF-8 sequence at text[i]: its code point and length, or length
// 0 when the bytes there are no valid sequence. Surrogates are taken as
// three-byte sequences here (modified UTF-8 needs them); overlong forms are
// refused except C0 80 when allowNul.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& cp, bool allowNul) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // F5 and above fall into the three-byte case here, so the next check has to refuse them by
    // value. A continuation byte (80..BF) in first place gets 0.
    std::size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (b0 >= 0xF5 || len == 0 || i + len > text.size()) {
        return 0;
    }
    char32_t v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (b & 0x3F);
    }
    // Only C0 80 decodes to zero in two bytes, so this lets through that one overlong form.
    const bool nul = len == 2 && v == 0 && allowNul;
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if ((v < least && !nul) || v > 0x10FFFF) {
        return 0;
    }
    cp = v;
    return len;
}

}  // namespace

char32_t Cp1251CodePoint(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte >= 0xC0) {
        // Capital and small letters both follow from the offset: C0 gives U+0410, E0 gives U+0430.
        return 0x0410 + (byte - 0xC0);
    }
    return kHigh[byte - 0x80];
}

std::string Cp1251ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        AppendUtf8(out, Cp1251CodePoint(static_cast<unsigned char>(c)));
    }
    return out;
}

// Bytes are kept only where they form no valid sequence. D0 90 is always read as U+0410 and
// becomes C0, even if it was meant as two code page characters.
std::string Utf8ToCp1251(std::string_view text) {
    // The reverse of the table, built once.
    static const auto reverse = [] {
        struct Pair {
            char32_t cp;
            unsigned char byte;
        };
        std::array<Pair, 128> pairs{};
        for (int b = 0x80; b <= 0xFF; ++b) {
            pairs[static_cast<std::size_t>(b - 0x80)] = {Cp1251CodePoint(static_cast<unsigned char>(b)),
                                                         static_cast<unsigned char>(b)};
        }
        return pairs;
    }();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = DecodeOne(text, i, cp, false);
        if (len == 0) {
            out.push_back(text[i]);  // not UTF-8: a byte already in code page 1251
            ++i;
            continue;
        }
        i += len;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // Stays for a character missing from the table, surrogates included, since DecodeOne
        // accepts those.
        char converted = '?';
        for (const auto& p : reverse) {
            if (p.cp == cp) {
                converted = static_cast<char>(p.byte);
                break;
            }
        }
        out.push_back(converted);
    }
    return out;
}

// Clears out before reading, so bytes must not view out's own storage.
bool ModifiedUtf8ToUtf8(std::string_view bytes, std::string& out) {
    out.clear();
    out.reserve(bytes.size());
    bool clean = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        std::size_t len = DecodeOne(bytes, i, cp, true);
        // Modified UTF-8 has neither four-byte sequences nor a raw zero byte.
        if (len == 0 || len == 4 || (len == 1 && cp == 0)) {
            AppendUtf8(out, 0xFFFD);
            clean = false;
            // Moves on one byte only, so a four-byte sequence gives four U+FFFD: its continuation
            // bytes fail in turn.
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            // Looks ahead without moving i: if no low surrogate follows, the high one is replaced
            // alone and what follows is decoded afresh in the next round.
            std::size_t next = i < bytes.size() ? DecodeOne(bytes, i, low, true) : 0;
            if (next == 3 && low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                i += next;
                continue;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form.
            AppendUtf8(out, 0xFFFD);
            clean = false;
            continue;
        }
        AppendUtf8(out, cp);
    }
    return clean;
}

// As in the other direction, text must not view out. C0 80 is refused in standard UTF-8 and gives
// two U+FFFD, while a raw zero byte is valid and becomes C0 80.
bool Utf8ToModifiedUtf8(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool clean = true;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = DecodeOne(text, i, cp, false);
        if (len == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendModified(out, 0xFFFD);
            clean = false;
            // An undecodable byte is skipped singly, a surrogate as its whole three bytes, so it
            // gives one U+FFFD.
            i += len == 0 ? 1 : len;
            continue;
        }
        AppendModified(out, cp);
        i += len;
    }
    return clean;
}

}  // namespace telmora
