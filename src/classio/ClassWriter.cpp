#include "classio/ClassWriter.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "ClassFile/ConstTags.h"
#include "classio/PoolShapes.h"
#include "hextext/HexBlocks.h"

namespace telmora {

namespace {

// Appends to a text through a raw pointer: one size check per piece, the
// text sized once up front and cut to what was written at the end.
class HexOut {
public:
    HexOut(std::string& text, std::size_t estimate) : text_(text) {
        // A longer buffer is written over as it stands, without clearing.
        if (text_.size() < estimate) {
            text_.resize(estimate);
        }
        p_ = text_.data();
        end_ = p_ + text_.size();
    }
    ~HexOut() { text_.resize(static_cast<std::size_t>(p_ - text_.data())); }
    HexOut(const HexOut&) = delete;
    HexOut& operator=(const HexOut&) = delete;

    template <std::size_t N>
    [[gnu::always_inline]] void Put(const HexField<N>& f) {
        Need(N);
        if (f.d[N - 1] != '\0') {
            std::memcpy(p_, f.d.data(), N);  // a filled field: no scan for its end
            p_ += N;
        } else {
            std::string_view v = f.str();
            std::memcpy(p_, v.data(), v.size());
            p_ += v.size();
        }
    }

    // AppendIntHex(v, 4): four digits, more only for a value that needs them.
    [[gnu::always_inline]] void Int4(uint32_t v) {
        if (v > 0xFFFF) {
            Slow(v, 4);
            return;
        }
        Need(4);
        p_[0] = kHexDigitChars[v >> 12];
        p_[1] = kHexDigitChars[(v >> 8) & 15];
        p_[2] = kHexDigitChars[(v >> 4) & 15];
        p_[3] = kHexDigitChars[v & 15];
        p_ += 4;
    }

    // AppendIntHex(v, 8): every 32-bit value fits in eight digits.
    [[gnu::always_inline]] void Int8(uint32_t v) {
        Need(8);
        for (int i = 7; i >= 0; --i) {
            p_[i] = kHexDigitChars[v & 15];
            v >>= 4;
        }
        p_ += 8;
    }

    [[gnu::always_inline]] void Text(const std::string& t) {
        Need(t.size());
        std::memcpy(p_, t.data(), t.size());
        p_ += t.size();
    }

private:
    [[gnu::always_inline]] void Need(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            Grow(n);
        }
    }

    void Grow(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(p_ - text_.data());
        text_.resize(std::max(2 * text_.size(), used + n));
        p_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    void Slow(uint32_t v, int digits) {
        std::string t;
        AppendIntHex(t, v, digits);
        Text(t);
    }

    std::string& text_;
    char* p_;
    char* end_;
};

#if defined(TELMORA_WIDE_TARGET)

// Writes pool entries from i on while the buffer has room for the next (its
// tag, eight fixed bytes, a text's length and bytes), by the shapes of their
// tags and the wide blocks: no branch on an entry's tag or a text's length.
// Gives the first entry not written. Sets irregular for anything that is
// not whole pairs of digits.
[[gnu::target(TELMORA_WIDE_TARGET)]] std::size_t WidePool(const poolshapes::PoolShape* shapes,
                                                          const TConstPool* pool, std::size_t i,
                                                          std::size_t n, uint8_t*& cursor,
                                                          const uint8_t* end, bool& irregular) {
    uint8_t* p = cursor;
    // Nonzero once anything is not whole pairs of digits: the checks' masks
    // ORed together, with no comparison for each.
    uint64_t odd = 0;
    for (; i < n; ++i) {
        const TConstPool& e = pool[i];
        // The tag as the field-by-field writer reads it, so that both take
        // the same entries and find the same ones irregular: two upper-case
        // digits from one table (a second table would take a register the
        // loop cannot spare), anything else as ConstTagValue reads it.
        uint16_t tagDigits;
        std::memcpy(&tagDigits, e.tag.d.data(), 2);
        int tag = kHexPairValues.value[tagDigits];
        const bool lowerCase = ((tagDigits >> 1) & tagDigits & 0x2020) != 0;
        bool notDigits = false;
        if (tag < 0 || lowerCase) [[unlikely]] {
            notDigits = tag < 0;
            tag = ConstTagValue(e.tag);
        }
        if (static_cast<unsigned>(tag) > 0xFF || !shapes[tag].known) [[unlikely]] {
            continue;  // no tag (a Long's second slot) or one the model cannot hold
        }
        odd |= static_cast<uint64_t>(notDigits);
        const poolshapes::PoolShape& shape = shapes[tag];
        // Masks, not conditions: the compiler makes a branch of a condition,
        // and whether the next entry holds a text is anyone's guess.
        const std::size_t textMask = std::size_t{0} - std::size_t{shape.text};
        const std::size_t textDigits = e.hex_data.size() & textMask;
        const std::size_t pairs = textDigits / 2;
        if (static_cast<std::size_t>(end - p) < 11 + pairs) [[unlikely]] {
            break;
        }
        odd |= (textDigits & 1) | (pairs >> 16);
        // The fixed fields' digits in file order, then their bytes. (The
        // masked forms: GCC's unmasked ones warn of an unset operand.)
        const __m512i block = _mm512_loadu_si512(e.length.d.data());
        const __m512i order = _mm512_maskz_loadu_epi8(0xFFFF, shape.fromRecord);
        const __m512i c = _mm512_maskz_permutexvar_epi8(~0ull, order, block);
        __m512i v;
        const __mmask64 digits = hexblocks::WideDigitValues(c, v);
        odd |= ~digits & shape.writtenDigits;
        const __m512i pairsOf = hexblocks::WidePairValues(v);
        // The tag, and a text's length: a tag with fixed bytes writes them
        // over the length.
        p[0] = static_cast<uint8_t>(tag);
        p[1] = static_cast<uint8_t>(pairs >> 8);
        p[2] = static_cast<uint8_t>(pairs);
        _mm512_mask_storeu_epi8(p + 1, (1ull << shape.written) - 1,
                                _mm512_packus_epi16(pairsOf, pairsOf));
        odd |= hexblocks::WidePairsToBytesNonDigits(e.hex_data.data(), pairs, p + 3);
        p += 1 + shape.written + ((2 + pairs) & textMask);
    }
    cursor = p;
    irregular |= odd != 0;
    return i;
}

#endif

// Writes the bytes the hex text would decode to, straight from the model's
// texts, for the common class whose every piece is whole pairs of digits.
// Anything else (an odd or non-hex text, a short field, a count past four
// digits) only marks the output irregular: the caller then goes the long
// way through the text, which says what such a class gives.
class ByteOut {
public:
    // With length, the buffer keeps its size (at least what was written) and
    // length says how much was: a caller that writes class after class then
    // pays no filling with zeros each time the buffer grows back.
    ByteOut(std::string& bytes, std::size_t estimate, std::size_t* length = nullptr)
        : bytes_(bytes), table_(kHexPairValues.value), length_(length) {
        if (bytes_.size() < estimate) {
            bytes_.resize(estimate);
        }
        p_ = reinterpret_cast<uint8_t*>(bytes_.data());
        end_ = p_ + bytes_.size();
    }
    ~ByteOut() {
        const auto written =
            static_cast<std::size_t>(p_ - reinterpret_cast<uint8_t*>(bytes_.data()));
        if (length_ != nullptr) {
            *length_ = written;
        } else {
            bytes_.resize(written);
        }
    }
    ByteOut(const ByteOut&) = delete;
    ByteOut& operator=(const ByteOut&) = delete;

    bool regular() const { return bad_ >= 0; }

    // The pool, the bulk of most classes, with the cursor in a register:
    // stores of bytes could otherwise be the cursor's own, as far as the
    // compiler knows, and every field would read it back from memory.
    void Pool(const std::vector<TConstPool>& pool) {
#if defined(TELMORA_WIDE_TARGET)
        if (wideShapes_ != nullptr) {
            bool irregular = false;
            for (std::size_t i = 0;;) {
                i = WidePool(wideShapes_, pool.data(), i, pool.size(), p_, end_, irregular);
                if (i == pool.size()) {
                    break;
                }
                Grow(11 + pool[i].hex_data.size() / 2);
            }
            if (irregular) {
                bad_ = -1;
            }
            return;
        }
#endif
        // Tag and the largest fixed fields (a Long's eight bytes).
        constexpr std::size_t kLargestFixed = 9;
        const int16_t* const table = table_;
        uint8_t* p = p_;
        int bad = 0;
        for (const TConstPool& e : pool) {
            if (static_cast<std::size_t>(end_ - p) < kLargestFixed) {
                p_ = p;
                Grow(kLargestFixed);
                p = p_;
            }
            // The tag goes out just before the first field, so an entry of
            // no known tag (the second slot of a Long or Double) writes
            // nothing. Inlined, the flag folds away.
            bool tagDue = true;
            VisitConstFields(
                ConstTagValue(e.tag), e,
                [&](const ConstFieldSpec&, const auto& f) __attribute__((always_inline)) {
                    if (tagDue) {
                        Pairs(p, e.tag, table, bad);
                        tagDue = false;
                    }
                    if constexpr (std::is_same_v<std::decay_t<decltype(f)>, std::string>) {
                        // The length is that of the bytes held, not the one read.
                        p_ = p;
                        bad_ |= bad;
                        Int4(static_cast<uint32_t>(f.size() / 2));
                        Text(f);
                        bad = bad_;
                        p = p_;
                    } else {
                        Pairs(p, f, table, bad);
                    }
                    return true;
                });
        }
        p_ = p;
        bad_ |= bad;
    }

    template <std::size_t N>
    [[gnu::always_inline]] void Put(const HexField<N>& f) {
        static_assert(N % 2 == 0);
        Need(N / 2);
        Pairs(p_, f, table_, bad_);
    }

    [[gnu::always_inline]] void Int4(uint32_t v) {
        if (v > 0xFFFF) {
            bad_ = -1;
            return;
        }
        Need(2);
        p_[0] = static_cast<uint8_t>(v >> 8);
        p_[1] = static_cast<uint8_t>(v);
        p_ += 2;
    }

    [[gnu::always_inline]] void Int8(uint32_t v) {
        Need(4);
        p_[0] = static_cast<uint8_t>(v >> 24);
        p_[1] = static_cast<uint8_t>(v >> 16);
        p_[2] = static_cast<uint8_t>(v >> 8);
        p_[3] = static_cast<uint8_t>(v);
        p_ += 4;
    }

    [[gnu::always_inline]] void Text(const std::string& t) {
        const std::size_t pairs = t.size() / 2;
        if (t.size() % 2 != 0) {
            bad_ = -1;
        }
        Need(pairs);
#if defined(TELMORA_WIDE_TARGET)
        if (wide_) {
            if (!hexblocks::WideAllPairsToBytesCall(t.data(), pairs, p_)) {
                bad_ = -1;
            }
            p_ += pairs;
            return;
        }
#endif
        if (!hexblocks::AllPairsToBytes(t.data(), pairs, p_)) {
            bad_ = -1;
        }
        p_ += pairs;
    }

private:
    // A field's pairs at p, which has room for them. A field short of its
    // width has its end marked by a zero, which no pair of digits holds.
    template <std::size_t N>
    [[gnu::always_inline]] static void Pairs(uint8_t*& p, const HexField<N>& f,
                                             const int16_t* table, int& bad) {
        for (std::size_t i = 0; i < N / 2; ++i) {
            uint16_t w;
            std::memcpy(&w, f.d.data() + 2 * i, 2);
            const int v = table[w];
            bad |= v;
            p[i] = static_cast<uint8_t>(v);
        }
        p += N / 2;
    }

    [[gnu::always_inline]] void Need(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            Grow(n);
        }
    }

    void Grow(std::size_t n) {
        uint8_t* base = reinterpret_cast<uint8_t*>(bytes_.data());
        std::size_t used = static_cast<std::size_t>(p_ - base);
        bytes_.resize(std::max(2 * bytes_.size(), used + n));
        base = reinterpret_cast<uint8_t*>(bytes_.data());
        p_ = base + used;
        end_ = base + bytes_.size();
    }

    std::string& bytes_;
    const int16_t* table_;
    std::size_t* length_;
    uint8_t* p_;
    uint8_t* end_;
    int bad_ = 0;
    // Whether the wide blocks write the texts, and then the shapes of the
    // pool's tags (none where the record's fields do not lie as they need).
    bool wide_ = hexblocks::UseWideBlocks();
    const poolshapes::PoolShape* wideShapes_ = wide_ ? poolshapes::Shapes() : nullptr;
};


uint32_t Half(const std::string& hex) {
    return static_cast<uint32_t>(hex.size() / 2);
}

template <typename Out>
void PutGeneric(Out& out, const TGenericAttribute& a) {
    out.Put(a.attribute_name_index);
    out.Int8(Half(a.info));
    out.Text(a.info);
}

std::size_t GenericSize(const TGenericAttribute& a) {
    return 4 + 8 + a.info.size();
}

// Digits the whole class will take, so the text is allocated once.
std::size_t EstimateDigits(const TClassFile& cf) {
    std::size_t n = 64 + cf.interfaces.size();
    for (const TConstPool& e : cf.constant_pool) {
        n += 20 + e.hex_data.size();
    }
    for (const TFieldInfo& f : cf.fields) {
        n += 16;
        for (const TGenericAttribute& a : f.attributes) {
            n += GenericSize(a);
        }
    }
    for (const TMethodInfo& m : cf.methods) {
        n += 16;
        for (const TCodeAttribute& a : m.attributes) {
            n += 12 + 24 + a.code.size() + a.info.size() + 16 * a.exception_table.size();
            for (const TGenericAttribute& g : a.attributes) {
                n += GenericSize(g);
            }
        }
    }
    for (const TGenericAttribute& a : cf.attributes) {
        n += GenericSize(a);
    }
    return n;
}

}  // namespace

uint32_t CodeAttributeLength(const TCodeAttribute& a) {
    if (a.opaque) {
        return Half(a.info);
    }
    // max_stack, max_locals, code_length, exception_table_length and
    // attributes_count take 2 + 2 + 4 + 2 + 2 bytes.
    uint64_t length = 12 + Half(a.code) + 8ull * a.exception_table.size();
    for (const TGenericAttribute& g : a.attributes) {
        length += 6 + Half(g.info);
    }
    return static_cast<uint32_t>(length);
}

namespace {

template <typename Out>
void PutClass(Out& out, const TClassFile& cf) {
    out.Put(cf.magic);
    out.Put(cf.minor_version);
    out.Put(cf.major_version);
    out.Int4(static_cast<uint32_t>(cf.constant_pool.size() + 1));
    if constexpr (std::is_same_v<Out, ByteOut>) {
        out.Pool(cf.constant_pool);
    } else {
        for (const TConstPool& e : cf.constant_pool) {
            // The tag goes out just before the first field, so an entry of no
            // known tag (the second slot of a Long or Double) is counted but
            // writes nothing. Inlined, the flag folds away.
            bool tagDue = true;
            VisitConstFields(
                ConstTagValue(e.tag), e,
                [&](const ConstFieldSpec&, const auto& f) __attribute__((always_inline)) {
                    if (tagDue) {
                        out.Put(e.tag);
                        tagDue = false;
                    }
                    if constexpr (std::is_same_v<std::decay_t<decltype(f)>, std::string>) {
                        // The length is that of the bytes held, not the one read.
                        out.Int4(Half(f));
                        out.Text(f);
                    } else {
                        out.Put(f);
                    }
                    return true;
                });
        }
    }
    out.Put(cf.access_flags);
    out.Put(cf.this_class);
    out.Put(cf.super_class);
    out.Int4(static_cast<uint32_t>(cf.interfaces.size() / 4));
    out.Text(cf.interfaces);

    out.Int4(static_cast<uint32_t>(cf.fields.size()));
    for (const TFieldInfo& f : cf.fields) {
        out.Put(f.access_flags);
        out.Put(f.name_index);
        out.Put(f.descriptor_index);
        out.Int4(static_cast<uint32_t>(f.attributes.size()));
        for (const TGenericAttribute& a : f.attributes) {
            PutGeneric(out, a);
        }
    }

    out.Int4(static_cast<uint32_t>(cf.methods.size()));
    for (const TMethodInfo& m : cf.methods) {
        out.Put(m.access_flags);
        out.Put(m.name_index);
        out.Put(m.descriptor_index);
        out.Int4(static_cast<uint32_t>(m.attributes.size()));
        for (const TCodeAttribute& a : m.attributes) {
            out.Put(a.attribute_name_index);
            out.Int8(CodeAttributeLength(a));
            if (a.opaque) {
                out.Text(a.info);
                continue;
            }
            out.Put(a.max_stack);
            out.Put(a.max_locals);
            out.Int8(Half(a.code));
            out.Text(a.code);
            out.Int4(static_cast<uint32_t>(a.exception_table.size()));
            for (const TExceptionTableEntry& x : a.exception_table) {
                out.Put(x.start_pc);
                out.Put(x.end_pc);
                out.Put(x.handler_pc);
                out.Put(x.catch_type);
            }
            out.Int4(static_cast<uint32_t>(a.attributes.size()));
            for (const TGenericAttribute& g : a.attributes) {
                PutGeneric(out, g);
            }
        }
    }

    out.Int4(static_cast<uint32_t>(cf.attributes.size()));
    for (const TGenericAttribute& a : cf.attributes) {
        PutGeneric(out, a);
    }
}

}  // namespace

void BuildClassFileHex(const TClassFile& cf, std::string& text) {
    HexOut out(text, EstimateDigits(cf));
    PutClass(out, cf);
}  // out's end cuts the text to what was written

bool BuildClassFileBytes(const TClassFile& cf, std::string& bytes, std::size_t sizeHint) {
    // A caller that knows about how long the class is spares a walk over it.
    ByteOut out(bytes, sizeHint != 0 ? sizeHint + 64 : EstimateDigits(cf) / 2);
    PutClass(out, cf);
    return out.regular();
}

bool BuildClassFileBytesInto(const TClassFile& cf, std::string& buffer, std::size_t sizeHint,
                             std::size_t& length) {
    ByteOut out(buffer, sizeHint + 64, &length);
    PutClass(out, cf);
    return out.regular();
}

std::string BuildClassFileHex(const TClassFile& cf) {
    std::string text;
    BuildClassFileHex(cf, text);
    return text;
}

bool WriteHexToStream(std::string_view text, std::iostream& stream) {
    const std::streampos saved = stream.tellp();
    stream.seekp(0, std::ios::end);
    const std::streamoff oldSize = stream.tellp();
    std::string bytes;
    bool complete = HexToBytes(text, bytes);
    stream.seekp(0);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is first sized to the text's byte count (a longer stream is
    // not shortened), so a stop leaves zero bytes up to that size.
    const std::streamoff half = static_cast<std::streamoff>(text.size() / 2);
    const std::streamoff written = static_cast<std::streamoff>(bytes.size());
    if (half > oldSize && half > written) {
        std::streamoff from = written > oldSize ? written : oldSize;
        stream.seekp(from);
        std::string zeros(static_cast<std::size_t>(half - from), '\0');
        stream.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    bool ok = static_cast<bool>(stream);
    stream.seekp(saved);
    return complete && ok;
}

}  // namespace telmora
