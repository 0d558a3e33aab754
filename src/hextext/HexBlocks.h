// Blocks of hex conversion for the loops that convert whole texts, inline so
// that the reader and the writer, which convert every text of every class,
// pay no call for the short ones (most are a few dozen bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "hextext/hextext.h"

namespace telmora::hexblocks {

#if defined(__SSE2__)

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

#endif

// 2 * n digits at p.
inline void BytesAsHexAt(char* __restrict p, const uint8_t* __restrict d, std::size_t n) {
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
        std::memcpy(p + 2 * i, kHexBytePairs.pair[d[i]], 2);
    }
}

#if defined(__SSE2__)

// The values of sixteen digits of either case, and a mask with a bit set
// for each of the sixteen characters that is a digit.
[[gnu::always_inline]] inline int DigitMask(const unsigned char* h, __m128i& v) {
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
    return _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter));
}

// The values of sixteen digits of either case; false when any of the
// sixteen characters is not a digit.
inline bool DigitValues(const unsigned char* h, __m128i& v) {
    return DigitMask(h, v) == 0xFFFF;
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

#endif

// Pairs of digits (either case) into bytes, for a writer that only needs to
// know whether all were digits: false when any was not, and then what was
// stored is of no use.
[[gnu::always_inline]] inline bool AllPairsToBytes(const char* hex, std::size_t pairs,
                                                   uint8_t* out) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(hex);
#if defined(__SSE2__)
    if (pairs >= 8) {
        __m128i a, b;
        int ok = 0xFFFF;
        std::size_t i = 0;
        for (; i + 16 <= pairs; i += 16) {
            ok &= DigitMask(h + 2 * i, a) & DigitMask(h + 2 * i + 16, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(PairValues(a), PairValues(b)));
        }
        if (i + 8 <= pairs) {
            ok &= DigitMask(h + 2 * i, a);
            a = PairValues(a);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, a));
            i += 8;
        }
        if (i < pairs) {
            // The last eight again, overlapping what is done.
            ok &= DigitMask(h + 2 * (pairs - 8), a);
            a = PairValues(a);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pairs - 8), _mm_packus_epi16(a, a));
        }
        return ok == 0xFFFF;
    }
#endif
    const int16_t* table = kHexPairValues.value;
    int bad = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        uint16_t w;
        std::memcpy(&w, h + 2 * i, 2);
        const int v = table[w];
        bad |= v;
        out[i] = static_cast<uint8_t>(v);
    }
    return bad >= 0;
}

// Whether the wide blocks below may run: the processor has them (AVX-512
// BW, VL and VBMI, and BMI2) and nothing has turned them off. The loops that
// convert every text pick them when a pass starts.
bool UseWideBlocks();
// Turns the wide blocks off or back on (on only where the processor has
// them), so that tests check both paths on one machine.
void SetWideBlocks(bool on);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// The target of every function that uses the wide blocks.
#define TELMORA_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"

// The wide blocks read and write through masks, so a text of any length up
// to a block's takes the same instructions and no branch: the texts of a
// class are short and of every length, so a branch on the length is often
// mispredicted.

// Up to 32 bytes as 2 * n digits; nothing is read or written beyond them.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline void
UpTo32BytesAsHex(char* p, const uint8_t* d, std::size_t n) {
    const __mmask32 in = _bzhi_u32(~0u, static_cast<unsigned>(n));
    const __mmask64 out = _bzhi_u64(~0ull, static_cast<unsigned>(2 * n));
    // Each byte in a 16-bit lane, its high nibble in the lane's first byte
    // (the digit written first) and its low nibble in the second.
    const __m512i w = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(in, d));
    const __m512i nibble = _mm512_set1_epi16(0x000F);
    const __m512i x = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(w, 4), nibble),
                                      _mm512_slli_epi16(_mm512_and_si512(w, nibble), 8));
    alignas(64) static constexpr char kDigits[65] =
        "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const __m512i digits = _mm512_load_si512(kDigits);
    _mm512_mask_storeu_epi8(p, out, _mm512_shuffle_epi8(digits, x));
}

// 2 * n digits at p, as BytesAsHexAt.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline void
WideBytesAsHexAt(char* __restrict p, const uint8_t* __restrict d, std::size_t n) {
    for (; n > 32; n -= 32, d += 32, p += 64) {
        UpTo32BytesAsHex(p, d, 32);
    }
    UpTo32BytesAsHex(p, d, n);
}

// The values of 64 characters (digits of either case), and a mask with a
// bit set for each that is a digit.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline __mmask64
WideDigitValues(__m512i c, __m512i& v) {
    const __m512i t = _mm512_sub_epi8(c, _mm512_set1_epi8('0'));
    const __m512i u =
        _mm512_sub_epi8(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
    const __mmask64 isDigit = _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(9));
    const __mmask64 isLetter = _mm512_cmple_epu8_mask(u, _mm512_set1_epi8(5));
    v = _mm512_mask_blend_epi8(isDigit, _mm512_add_epi8(u, _mm512_set1_epi8(10)), t);
    return isDigit | isLetter;
}

// Digit values paired into bytes, one per 16-bit lane: each pair's first
// digit times 16 plus its second.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline __m512i WidePairValues(__m512i v) {
    return _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x0110));
}

// Up to 32 pairs into bytes at o; nothing is read or written beyond them.
// Gives a mask of the 2 * pairs characters that are not digits: 0 when all
// are.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline uint64_t
UpTo32PairsToBytes(const char* h, std::size_t pairs, uint8_t* o) {
    const __mmask64 in = _bzhi_u64(~0ull, static_cast<unsigned>(2 * pairs));
    __m512i v;
    const __mmask64 digits = WideDigitValues(_mm512_maskz_loadu_epi8(in, h), v);
    _mm256_mask_storeu_epi8(o, _bzhi_u32(~0u, static_cast<unsigned>(pairs)),
                            _mm512_maskz_cvtepi16_epi8(~0u, WidePairValues(v)));
    return in & ~digits;
}

// As AllPairsToBytes, but gives a mask that is 0 when every character is a
// digit: a caller that checks many texts ORs the masks together, with no
// comparison or branch for each.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline uint64_t
WidePairsToBytesNonDigits(const char* hex, std::size_t pairs, uint8_t* out) {
    uint64_t bad = 0;
    for (; pairs > 32; pairs -= 32, hex += 64, out += 32) {
        bad |= UpTo32PairsToBytes(hex, 32, out);
    }
    return bad | UpTo32PairsToBytes(hex, pairs, out);
}

// As AllPairsToBytes.
[[gnu::target(TELMORA_WIDE_TARGET), gnu::always_inline]] inline bool
WideAllPairsToBytes(const char* hex, std::size_t pairs, uint8_t* out) {
    return WidePairsToBytesNonDigits(hex, pairs, out) == 0;
}

// The two above as calls, for code built for every processor, which cannot
// inline them. Only where UseWideBlocks() is true.
void WideBytesAsHexCall(char* p, const uint8_t* d, std::size_t n);
bool WideAllPairsToBytesCall(const char* hex, std::size_t pairs, uint8_t* out);

#endif

}  // namespace telmora::hexblocks
