#include "classio/ClassReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "ClassFile/ConstTags.h"
#include "classio/PoolShapes.h"
#include "hextext/HexBlocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace telmora {

namespace {

// "Code" as the hex text of a Utf8 constant.
constexpr std::string_view kCodeNameHex = "436F6465";

// Smallest number of file bytes that one element of each array takes, so a
// count can be checked against the bytes that remain before anything is
// allocated.
constexpr uint64_t kMinPoolSlot = 3;    // tag + u2 (a Long/Double: 9 bytes for 2 slots)
constexpr uint64_t kMinMember = 8;      // field_info / method_info without attributes
constexpr uint64_t kMinAttribute = 6;   // name index + length
constexpr uint64_t kExceptionEntry = 8;

// A class is read into the record it replaces, so that a caller that reads
// class after class into one record (the corpus commands) reuses its buffers
// instead of allocating every text anew. Each element that is kept is made
// equal to a fresh one before it is read, or is overwritten whole by the read.

// An entry is filled only in its tag's fields: the rest must be fresh.
// Its texts are emptied, keeping their buffers.
void Recycle(TConstPool& e) {
    // Field by field: copying a fresh entry would assign its two texts
    // through the library, a call each, for every entry of every class.
    static_assert(sizeof(TConstPool) == 2 * sizeof(std::string) + 64,
                  "a field added to TConstPool is reset here too");
    e.display_text.clear();
    // hex_data is left to the read: a Utf8 writes over it, any other tag
    // empties it.
    e.length = {};
    e.tag = {};
    e.class_index = {};
    e.name_and_type_index = {};
    e.string_index = {};
    e.bytes = {};
    e.high_bytes = {};
    e.low_bytes = {};
    e.name_index = {};
    e.descriptor_index = {};
    e.reference_kind = {};
    e.reference_index = {};
    e.bootstrap_method_attr_index = {};
}

// Text buffers of entries that a shorter pool dropped, handed to the entries
// that a later, longer pool adds: the pool's length changes from class to
// class, and without these every change would free and allocate again.
// Bounded, so that nothing much outlives a large class.
class SpareTexts {
public:
    explicit SpareTexts(std::size_t budget) : budget_(budget) {}

    void Keep(std::string&& text) {
        std::size_t cap = text.capacity();
        if (cap <= kSmall || cap > kLargest || bytes_ + cap > budget_) {
            return;  // a short text has no buffer; a long one is let go
        }
        bytes_ += cap;
        texts_.push_back(std::move(text));
    }

    // An empty text, with a kept buffer when there is one.
    void Give(std::string& text) {
        if (texts_.empty()) {
            return;
        }
        bytes_ -= texts_.back().capacity();
        text = std::move(texts_.back());
        text.clear();
        texts_.pop_back();
    }

    // One store for the entries' hex texts, one for their display texts
    // (which a reader of the names fills after the load).
    static SpareTexts& ForThread() {
        static thread_local SpareTexts spares(4 << 20);
        return spares;
    }
    static SpareTexts& DisplayForThread() {
        static thread_local SpareTexts spares(1 << 20);
        return spares;
    }

private:
    static constexpr std::size_t kSmall = 15;  // held inside the string itself
    static constexpr std::size_t kLargest = 4096;
    std::size_t budget_;  // bytes of room kept at most
    std::vector<std::string> texts_;
    std::size_t bytes_ = 0;
};

// Pool vectors by the range of sizes they were last read at, one kept for
// each range but the one in use: from class to class the pool's length
// changes by hundreds of entries, each dropped or added entry a record torn
// down or built (and its texts passed through the spares), while classes of
// like size follow one another often enough. A class whose pool falls in
// another range than the record's trades vectors with the store; its
// entries are recycled as any kept ones.
class PoolsBySize {
public:
    void Fit(std::vector<TConstPool>& pool, std::size_t entries) {
        const std::size_t want = Range(entries);
        const std::size_t have = Range(pool.size());
        if (want == have) {
            return;
        }
        std::vector<TConstPool> old = std::move(pool);
        pool = std::move(kept_[want]);
        kept_[want] = {};
        // An empty record's vector has nothing worth keeping, and a large
        // pool is let go, so that little outlives a large class.
        if (!old.empty() && Footprint(old) <= kMostBytes) {
            kept_[have] = std::move(old);
        }
    }

    static PoolsBySize& ForThread() {
        static thread_local PoolsBySize pools;
        return pools;
    }

private:
    static constexpr std::size_t kRanges = 4;  // below 64, 128, 256 entries, and more
    static constexpr std::size_t kMostBytes = 2 << 20;  // of one kept pool, texts counted

    static std::size_t Footprint(const std::vector<TConstPool>& pool) {
        std::size_t n = pool.capacity() * sizeof(TConstPool);
        for (const TConstPool& e : pool) {
            n += e.hex_data.capacity() + e.display_text.capacity();
        }
        return n;
    }
    static std::size_t Range(std::size_t entries) {
        std::size_t r = 0;
        while (r + 1 < kRanges && entries >= (std::size_t{64} << r)) {
            ++r;
        }
        return r;
    }
    std::array<std::vector<TConstPool>, kRanges> kept_;
};

// Bytes of text buffers that an element holds, for the bound on spares.
std::size_t Footprint(const TGenericAttribute& g) {
    return g.info.capacity();
}
std::size_t Footprint(const TCodeAttribute& a) {
    std::size_t n = a.code.capacity() + a.info.capacity() +
                    a.exception_table.capacity() * sizeof(TExceptionTableEntry);
    for (const TGenericAttribute& g : a.attributes) {
        n += sizeof g + Footprint(g);
    }
    return n;
}
std::size_t Footprint(const TFieldInfo& f) {
    std::size_t n = 0;
    for (const TGenericAttribute& g : f.attributes) {
        n += sizeof g + Footprint(g);
    }
    return n;
}
std::size_t Footprint(const TMethodInfo& m) {
    std::size_t n = 0;
    for (const TCodeAttribute& a : m.attributes) {
        n += sizeof a + Footprint(a);
    }
    return n;
}

// Fields, methods and attributes that a shorter array dropped, handed with
// their buffers to the elements that a later, longer array adds, as the
// spare texts do for the pool. Each element taken is overwritten whole by the
// read (a method's attributes are recycled one by one), like a kept one.
// Bounded in number and in bytes, so that little outlives a large class.
template <typename T>
class Spares {
public:
    // Sizes v to n elements.
    void Size(std::vector<T>& v, std::size_t n) {
        if (n < v.size()) {
            for (std::size_t i = n; i < v.size(); ++i) {
                std::size_t bytes = sizeof(T) + Footprint(v[i]);
                if (items_.size() >= kMaxItems || bytes_ + bytes > kMaxBytes) {
                    break;
                }
                bytes_ += bytes;
                items_.push_back(std::move(v[i]));
                footprints_.push_back(bytes);
            }
            v.resize(n);
            return;
        }
        if (v.capacity() < n) {
            v.reserve(n);
        }
        while (v.size() < n && !items_.empty()) {
            // Its size as kept: walking its buffers again would touch them
            // all before the read does.
            bytes_ -= footprints_.back();
            footprints_.pop_back();
            v.push_back(std::move(items_.back()));
            items_.pop_back();
        }
        v.resize(n);
    }

    static Spares& ForThread() {
        static thread_local Spares spares;
        return spares;
    }

private:
    static constexpr std::size_t kMaxItems = 1 << 14;
    static constexpr std::size_t kMaxBytes = 8 << 20;
    std::vector<T> items_;
    std::vector<std::size_t> footprints_;  // bytes each of items_ counted for
    std::size_t bytes_ = 0;
};

template <typename T>
void SizeArray(std::vector<T>& v, std::size_t n) {
    Spares<T>::ForThread().Size(v, n);
}

// An attribute made equal to a fresh one but for its code, which keeps its
// text's buffer for the read to write over, and its nested attributes, which
// CodeParts sizes and overwrites. A path that does not read the code empties
// it.
void Recycle(TCodeAttribute& a) {
    static_assert(sizeof(TCodeAttribute) ==
                      2 * sizeof(std::string) + 2 * sizeof(std::vector<int>) + 56,
                  "a field added to TCodeAttribute is reset here too");
    a.attribute_name_index = {};
    a.attribute_length = {};
    a.max_stack = {};
    a.max_locals = {};
    a.code_length = {};
    a.exception_table_length = {};
    a.exception_table.clear();
    a.attributes_count = {};
    a.opaque = false;
    a.info.clear();
}

// Makes out 2 * n characters long for a text's digits and gives where they
// go. Sized from empty, it is filled with zeros whole before the digits are
// written over it: cheaper than resizing what it held, which copies the old
// digits when the buffer grows and is cut or grown by turns that no branch
// predictor learns.
// Its buffer is kept unless much larger than the text needs, and anything up
// to 1 KiB counts as not much: the texts at one place in the pool or in a
// method differ from class to class, and a tighter bound had buffers of a few
// hundred bytes let go and allocated again by turns. A buffer that grows
// takes at least 128 bytes, room for most names and descriptors, for the same
// reason.
[[gnu::always_inline]] inline char* SizeHexText(std::string& out, std::size_t n) {
    if (out.capacity() > std::max<std::size_t>(4 * n + 256, 1024)) [[unlikely]] {
        std::string().swap(out);
    }
    out.clear();
    if (2 * n > out.capacity()) {
        out.reserve(std::max<std::size_t>(2 * n, 128));
    }
    out.resize(2 * n);
    return out.data();
}

[[gnu::always_inline]] inline void PutHexText(std::string& out, const uint8_t* d, std::size_t n) {
    hexblocks::BytesAsHexAt(SizeHexText(out, n), d, n);
}

// A text constant's display text: for a Utf8 when asked, its bytes as they
// stand in the file; empty otherwise.
[[gnu::always_inline]] inline void PutDisplayBytes(TConstPool& e, uint32_t tag, const uint8_t* d,
                                                   std::size_t n, bool utf8Bytes) {
    if (utf8Bytes && tag == kTagUtf8) {
        e.display_text.assign(reinterpret_cast<const char*>(d), n);
    } else {
        e.display_text.clear();
    }
}

#if defined(__x86_64__) || defined(__i386__)

// Reads pool entries from slot i on while each is whole in the bytes before
// end, and at least nine bytes remain (the eight after a tag are read as one
// block, whatever the tag takes of them). Gives the first entry not read: one
// of an unknown tag, one that runs short, or entries. Entries from kept on
// are fresh; those before it are made so here.
#define TELMORA_POOL_NAME ShuffledPool
#define TELMORA_POOL_TARGET "ssse3"
#define TELMORA_POOL_HEX_AT hexblocks::BytesAsHexAt
#include "classio/ShuffledPool.inc"
#undef TELMORA_POOL_NAME
#undef TELMORA_POOL_TARGET
#undef TELMORA_POOL_HEX_AT

#if defined(TELMORA_WIDE_TARGET)
// The same with the texts' digits written by the wide blocks.
#define TELMORA_POOL_NAME WideShuffledPool
#define TELMORA_POOL_TARGET TELMORA_WIDE_TARGET
#define TELMORA_POOL_HEX_AT hexblocks::WideBytesAsHexAt
#define TELMORA_POOL_WIDE
// The wide reader stores an entry's fields as one aligned line.
static_assert(alignof(TConstPool) == 64 && offsetof(TConstPool, length) % 64 == 0,
              "an entry's fields start a cache line");
#include "classio/ShuffledPool.inc"
#undef TELMORA_POOL_NAME
#undef TELMORA_POOL_TARGET
#undef TELMORA_POOL_HEX_AT
#undef TELMORA_POOL_WIDE
#endif

#endif

class Reader {
public:
    Reader(ClassByteStream& s, IProgressSink* progress, Utf8Texts texts)
        : s_(s), progress_(progress), end_(s.size()), utf8Bytes_(texts == Utf8Texts::Bytes),
          wide_(hexblocks::UseWideBlocks()) {}

    Status Parse(TClassFile& cf);

private:
    std::size_t remaining() const { return end_ - s_.position(); }

    [[gnu::always_inline]] void Tick() {
        if (progress_ != nullptr) [[unlikely]] {
            Report();
        }
    }

    [[gnu::noinline]] void Report() {
        progress_->SetPosition(static_cast<int64_t>(s_.position()));
        progress_->ProcessEvents();
    }

    bool Fail(Status::Code code, const std::string& what, const std::string& detail) {
        if (!status_.ok()) {
            return false;
        }
        status_.code = code;
        status_.what = what;
        status_.offset = s_.position();
        status_.text = detail + " while reading " + what + " at byte offset " +
                          std::to_string(s_.position());
        return false;
    }

    bool Truncated(const std::string& what) {
        return Fail(Status::Truncated, what, "The file ends too early");
    }

    [[gnu::noinline, gnu::cold]] bool TruncatedAt(std::string_view name) {
        return Truncated(Where(name));
    }

    // Fills the field and gives its value too, read from the bytes, so that
    // no count or length is parsed back from the digits just written.
    template <std::size_t N>
    [[gnu::always_inline]] bool Field(HexField<N>& f, std::string_view name, uint32_t& value) {
        Tick();
        constexpr std::size_t kBytes = N / 2;
        if (remaining() < kBytes) [[unlikely]] {
            return TruncatedAt(name);
        }
        const uint8_t* p = s_.current();
        uint32_t v = 0;
        for (std::size_t i = 0; i < kBytes; ++i) {
            std::memcpy(f.d.data() + 2 * i, kHexBytePairs.pair[p[i]], 2);
            v = (v << 8) | p[i];
        }
        value = v;
        s_.skip(kBytes);
        return true;
    }

    template <std::size_t N>
    [[gnu::always_inline]] bool Field(HexField<N>& f, std::string_view name) {
        uint32_t ignored;
        return Field(f, name, ignored);
    }

    // Fixed fields that lie one after another in the record as they do in
    // the file, read as one block: a header's eight bytes (or six) as its
    // sixteen digits (or twelve) in one conversion and one store, instead of
    // a lookup and a store for each byte. Eight bytes are read either way
    // (those after a header of six are its body or the next header). Only
    // without progress to report and with the eight bytes there; otherwise
    // false, and the caller reads field by field, which reports a short one
    // by its name.
    template <std::size_t Digits>
    [[gnu::always_inline]] bool Block(char* digits) {
        static_assert(Digits == 12 || Digits == 16);
#if defined(__SSE2__)
        if (progress_ != nullptr || remaining() < 8) [[unlikely]] {
            return false;
        }
        __m128i hi, lo;
        hexblocks::NibblesAsDigits(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s_.current())), hi, lo);
        const __m128i all = _mm_unpacklo_epi8(hi, lo);
        if constexpr (Digits == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), all);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(digits), all);
            const int last = _mm_cvtsi128_si32(_mm_srli_si128(all, 8));
            std::memcpy(digits + 8, &last, 4);
        }
        return true;
#else
        (void)digits;
        return false;
#endif
    }
    uint32_t U2At(std::size_t at) const {
        const uint8_t* p = s_.current() + at;
        return (uint32_t{p[0]} << 8) | p[1];
    }
    uint32_t U4At(std::size_t at) const {
        const uint8_t* p = s_.current() + at;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }

    // A field's or method's access_flags, name_index, descriptor_index and
    // attributes_count.
    template <typename Member>
    [[gnu::always_inline]] bool MemberHeader(Member& m, uint32_t& count) {
        static_assert(std::is_standard_layout_v<Member> && offsetof(Member, access_flags) == 0 &&
                          offsetof(Member, name_index) == 4 &&
                          offsetof(Member, descriptor_index) == 8 &&
                          offsetof(Member, attributes_count) == 12,
                      "the four fields lie one after another");
        if (Block<16>(m.access_flags.d.data())) {
            count = U2At(6);
            s_.skip(8);
            return true;
        }
        return Field(m.access_flags, "access_flags") && Field(m.name_index, "name_index") &&
               Field(m.descriptor_index, "descriptor_index") &&
               Field(m.attributes_count, "attributes_count", count);
    }

    // An attribute's attribute_name_index and attribute_length.
    template <typename Attribute>
    [[gnu::always_inline]] bool AttributeHeader(Attribute& a, uint32_t& nameIndex,
                                                uint32_t& length) {
        static_assert(std::is_standard_layout_v<Attribute> &&
                          offsetof(Attribute, attribute_name_index) == 0 &&
                          offsetof(Attribute, attribute_length) == 4,
                      "the two fields lie one after another");
        if (Block<12>(a.attribute_name_index.d.data())) {
            nameIndex = U2At(0);
            length = U4At(2);
            s_.skip(6);
            return true;
        }
        return Field(a.attribute_name_index, "attribute_name_index", nameIndex) &&
               Field(a.attribute_length, "attribute_length", length);
    }

    [[gnu::always_inline]] bool Bytes(std::string& out, uint64_t count, std::string_view name) {
        Tick();
        if (count > remaining()) [[unlikely]] {
            return RunsPastEnd(count, name);
        }
        const std::size_t n = static_cast<std::size_t>(count);
#if defined(TELMORA_WIDE_TARGET)
        if (wide_) {
            hexblocks::WideBytesAsHexCall(SizeHexText(out, n), s_.current(), n);
            s_.skip(n);
            return true;
        }
#endif
        PutHexText(out, s_.current(), n);
        s_.skip(n);
        return true;
    }

    [[gnu::noinline, gnu::cold]] bool RunsPastEnd(uint64_t count, std::string_view name) {
        return Fail(Status::Truncated, Where(name),
                    "A length of " + std::to_string(count) + " bytes runs past the end (" +
                        std::to_string(remaining()) + " bytes remain)");
    }

    // The count just read must leave room for count elements of minSize bytes.
    bool CheckCount(uint64_t count, uint64_t minSize, std::string_view name) {
        if (count * minSize > remaining()) [[unlikely]] {
            return TooMany(count, minSize, name);
        }
        return true;
    }

    [[gnu::noinline, gnu::cold]] bool TooMany(uint64_t count, uint64_t minSize,
                                              std::string_view name) {
        return Fail(Status::BadCount, Where(name),
                    "A count of " + std::to_string(count) + " needs at least " +
                        std::to_string(count * minSize) + " more bytes, but only " +
                        std::to_string(remaining()) + " remain");
    }

    std::string Where(std::string_view name) const {
        std::string w;
        switch (section_) {
            case Section::Header: break;
            case Section::Pool: w = "constant_pool[" + std::to_string(pool_) + "]."; break;
            case Section::Fields: w = "fields[" + std::to_string(member_) + "]."; break;
            case Section::Methods: w = "methods[" + std::to_string(member_) + "]."; break;
            case Section::ClassAttributes: w = "attributes[" + std::to_string(attr_) + "]."; break;
        }
        if ((section_ == Section::Fields || section_ == Section::Methods) && attr_ >= 0) {
            w += "attributes[" + std::to_string(attr_) + "].";
        }
        if (nested_ >= 0) {
            w += "attributes[" + std::to_string(nested_) + "].";
        }
        if (exception_ >= 0) {
            w += "exception_table[" + std::to_string(exception_) + "].";
        }
        w += name;
        return w;
    }

    bool ConstantPool(TClassFile& cf, uint32_t count);
    bool GenericAttribute(TGenericAttribute& a);
    bool MethodAttribute(const TClassFile& cf, TCodeAttribute& a);
    bool CodeParts(TCodeAttribute& a);

    enum class Section { Header, Pool, Fields, Methods, ClassAttributes };

    ClassByteStream& s_;
    IProgressSink* progress_;
    std::size_t end_;
    Status status_;
    Section section_ = Section::Header;
    long pool_ = -1, member_ = -1, attr_ = -1, nested_ = -1, exception_ = -1;
    bool utf8Bytes_;
    bool wide_;
};

bool Reader::ConstantPool(TClassFile& cf, uint32_t count) {
    if (count == 0) {
        return Fail(Status::BadCount, "constant_pool_count",
                    "constant_pool_count is 0 (at least 1 is required)");
    }
    if (!CheckCount(static_cast<uint64_t>(count - 1), kMinPoolSlot, "constant_pool_count")) {
        return false;
    }
    std::vector<TConstPool>& pool = cf.constant_pool;
    const std::size_t entries = static_cast<std::size_t>(count - 1);
    PoolsBySize::ForThread().Fit(pool, entries);
    const std::size_t kept = std::min(pool.size(), entries);
    SpareTexts& spares = SpareTexts::ForThread();
    SpareTexts& displaySpares = SpareTexts::DisplayForThread();
    for (std::size_t i = entries; i < pool.size(); ++i) {
        spares.Keep(std::move(pool[i].hex_data));
        displaySpares.Keep(std::move(pool[i].display_text));
    }
    pool.resize(entries);  // new entries are fresh as constructed; kept ones are
                           // recycled as they are read, in one walk
    for (std::size_t i = kept; i < entries; ++i) {
        spares.Give(pool[i].hex_data);
        displaySpares.Give(pool[i].display_text);
    }
    section_ = Section::Pool;
    // The cursor is kept in locals: the fields are written a character at a
    // time, and as far as the compiler knows any such write could be to the
    // stream's own position, which it would then read back after every one.
    TConstPool* const slots = pool.data();
    const uint8_t* const base = s_.current() - s_.position();
    const uint8_t* const end = base + end_;
    const uint8_t* p = s_.current();
    IProgressSink* const progress = progress_;
#if defined(__x86_64__) || defined(__i386__)
    const poolshapes::PoolShape* const shapes = progress == nullptr ? poolshapes::Shapes() : nullptr;
#if defined(TELMORA_WIDE_TARGET)
    const auto shuffledPool = wide_ ? WideShuffledPool : ShuffledPool;
#else
    const auto shuffledPool = ShuffledPool;
#endif
#endif
    for (std::size_t i = 0; i < entries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        // Entry by entry below only what the shuffles leave: an entry that
        // runs short or has an unknown tag (which the walk below reports),
        // the last few bytes, or a load that reports its progress.
        if (shapes != nullptr) {
            i = shuffledPool(shapes, slots, i, entries, kept, p, end, utf8Bytes_);
            if (i == entries) {
                break;
            }
        }
#endif
        TConstPool& e = slots[i];
        if (i < kept) {
            Recycle(e);
        }
        if (progress != nullptr) [[unlikely]] {
            s_.seek(static_cast<std::size_t>(p - base));
            Report();
        }
        // Stops with the stream at the field that does not fit.
        auto truncated = [&](std::string_view name) {
            s_.seek(static_cast<std::size_t>(p - base));
            pool_ = static_cast<long>(i);
            return Truncated(Where(name));
        };
        if (p == end) [[unlikely]] {
            return truncated("tag");
        }
        const uint32_t tag = *p;
        std::memcpy(e.tag.d.data(), kHexBytePairs.pair[tag], 2);
        ++p;
        const ConstTagSpec* layout = VisitConstFields(
            static_cast<int>(tag), e,
            [&](const ConstFieldSpec& field, auto& f) __attribute__((always_inline)) {
                if constexpr (std::is_same_v<std::decay_t<decltype(f)>, std::string>) {
                    // Utf8's u2 length, then that many bytes.
                    if (end - p < 2) [[unlikely]] {
                        return truncated("length");
                    }
                    std::memcpy(e.length.d.data(), kHexBytePairs.pair[p[0]], 2);
                    std::memcpy(e.length.d.data() + 2, kHexBytePairs.pair[p[1]], 2);
                    const uint32_t length = (uint32_t{p[0]} << 8) | p[1];
                    p += 2;
                    s_.seek(static_cast<std::size_t>(p - base));
                    pool_ = static_cast<long>(i);
                    const uint8_t* text = p;
                    const bool read = Bytes(f, length, field.name);
                    if (read) {
                        PutDisplayBytes(e, tag, text, length, utf8Bytes_);
                    }
                    p = s_.current();
                    return read;
                } else {
                    constexpr std::size_t kBytes = std::decay_t<decltype(f)>::width / 2;
                    if (static_cast<std::size_t>(end - p) < kBytes) [[unlikely]] {
                        return truncated(field.name);
                    }
                    for (std::size_t k = 0; k < kBytes; ++k) {
                        std::memcpy(f.d.data() + 2 * k, kHexBytePairs.pair[p[k]], 2);
                    }
                    p += kBytes;
                    return true;
                }
            });
        if (layout == nullptr) [[unlikely]] {
            if (FindConstTag(static_cast<int>(tag)) != nullptr) {
                return false;  // a field of a known tag failed and said why
            }
            // Its length is unknown, so nothing after it can be read
            // reliably: the load ends here.
            s_.seek(static_cast<std::size_t>(p - base));
            pool_ = static_cast<long>(i);
            std::string text = "ErroR!!!\nConstant type:" + std::to_string(tag) +
                               "\nN Const Pool:" + std::to_string(i);
            status_.code = Status::UnknownTag;
            status_.what = Where("tag");
            status_.offset = s_.position() - 1;
            status_.text = text;
            return false;
        }
        if (layout->fields[0].field != ConstField::Text) {
            e.hex_data.clear();  // recycled entries keep theirs for a Utf8 to reuse
        }
        // A Long or Double: the next element is the constant's second slot,
        // and nothing is read for it (a Long in the last element has none).
        if (layout->slots == 2 && i + 1 < entries) {
            if (i + 1 < kept) {
                Recycle(slots[i + 1]);
            }
            slots[i + 1].hex_data.clear();
        }
        i += static_cast<std::size_t>(layout->slots - 1);
    }
    s_.seek(static_cast<std::size_t>(p - base));
    pool_ = -1;
    section_ = Section::Header;
    return true;
}

bool Reader::GenericAttribute(TGenericAttribute& a) {
    uint32_t nameIndex = 0;
    uint32_t length = 0;
    return AttributeHeader(a, nameIndex, length) && Bytes(a.info, length, "info");
}

bool Reader::CodeParts(TCodeAttribute& a) {
    uint32_t codeLength = 0;
    uint32_t ne = 0;
    static_assert(std::is_standard_layout_v<TCodeAttribute> &&
                      offsetof(TCodeAttribute, max_locals) == offsetof(TCodeAttribute, max_stack) + 4 &&
                      offsetof(TCodeAttribute, code_length) == offsetof(TCodeAttribute, max_stack) + 8,
                  "max_stack, max_locals and code_length lie one after another");
    if (Block<16>(a.max_stack.d.data())) {
        codeLength = U4At(4);
        s_.skip(8);
    } else if (!Field(a.max_stack, "max_stack") || !Field(a.max_locals, "max_locals") ||
               !Field(a.code_length, "code_length", codeLength)) {
        return false;
    }
    if (!Bytes(a.code, codeLength, "code") ||
        !Field(a.exception_table_length, "exception_table_length", ne)) {
        return false;
    }
    if (!CheckCount(ne, kExceptionEntry, "exception_table_length")) {
        return false;
    }
    a.exception_table.resize(ne);
    for (uint32_t k = 0; k < ne; ++k) {
        exception_ = k;
        TExceptionTableEntry& x = a.exception_table[k];
        if (!Field(x.start_pc, "start_pc") || !Field(x.end_pc, "end_pc") ||
            !Field(x.handler_pc, "handler_pc") || !Field(x.catch_type, "catch_type")) {
            return false;
        }
    }
    exception_ = -1;
    uint32_t na = 0;
    if (!Field(a.attributes_count, "attributes_count", na)) {
        return false;
    }
    if (!CheckCount(na, kMinAttribute, "attributes_count")) {
        return false;
    }
    SizeArray(a.attributes, na);
    for (uint32_t k = 0; k < na; ++k) {
        nested_ = k;
        if (!GenericAttribute(a.attributes[k])) {
            return false;
        }
    }
    nested_ = -1;
    return true;
}

bool Reader::MethodAttribute(const TClassFile& cf, TCodeAttribute& a) {
    Recycle(a);
    uint32_t nameIndex = 0;
    uint32_t length = 0;
    if (!AttributeHeader(a, nameIndex, length)) {
        return false;
    }
    if (length > remaining()) {
        return Fail(Status::Truncated, Where("attribute_length"),
                    "An attribute_length of " + std::to_string(length) +
                        " bytes runs past the end (" + std::to_string(remaining()) +
                        " bytes remain)");
    }
    const std::size_t start = s_.position();
    const TConstPool* name = ConstEntry(cf, static_cast<int>(nameIndex));
    if (name != nullptr && name->tag.d[0] == '0' && name->tag.d[1] == '1' &&
        name->hex_data == kCodeNameHex) {
        // Decode as Code only within the attribute's own length; parts that do
        // not add up to exactly that length leave the attribute opaque.
        const std::size_t savedEnd = end_;
        end_ = start + length;
        bool ok = CodeParts(a);
        bool exact = ok && s_.position() == end_;
        end_ = savedEnd;
        if (exact) {
            return true;
        }
        status_ = Status();
        exception_ = -1;
        nested_ = -1;
        s_.seek(start);
        TCodeAttribute reset;
        reset.attribute_name_index = a.attribute_name_index;
        reset.attribute_length = a.attribute_length;
        a = std::move(reset);
    }
    a.opaque = true;
    a.code.clear();
    SizeArray(a.attributes, 0);
    return Bytes(a.info, length, "info");
}

Status Reader::Parse(TClassFile& cf) {
    uint32_t poolCount = 0;
    if (!Field(cf.magic, "magic") || !Field(cf.minor_version, "minor_version") ||
        !Field(cf.major_version, "major_version") ||
        !Field(cf.constant_pool_count, "constant_pool_count", poolCount) ||
        !ConstantPool(cf, poolCount)) {
        return status_;
    }
    uint32_t ni = 0;
    if (!Field(cf.access_flags, "access_flags") || !Field(cf.this_class, "this_class") ||
        !Field(cf.super_class, "super_class") ||
        !Field(cf.interfaces_count, "interfaces_count", ni)) {
        return status_;
    }
    if (!CheckCount(ni, 2, "interfaces_count") || !Bytes(cf.interfaces, 2ull * ni, "interfaces")) {
        return status_;
    }

    uint32_t nf = 0;
    if (!Field(cf.fields_count, "fields_count", nf)) {
        return status_;
    }
    if (!CheckCount(nf, kMinMember, "fields_count")) {
        return status_;
    }
    SizeArray(cf.fields, nf);
    section_ = Section::Fields;
    for (uint32_t i = 0; i < nf; ++i) {
        member_ = i;
        TFieldInfo& f = cf.fields[i];
        uint32_t na = 0;
        if (!MemberHeader(f, na)) {
            return status_;
        }
        if (!CheckCount(na, kMinAttribute, "attributes_count")) {
            return status_;
        }
        SizeArray(f.attributes, na);
        for (uint32_t k = 0; k < na; ++k) {
            attr_ = k;
            if (!GenericAttribute(f.attributes[k])) {
                return status_;
            }
        }
        attr_ = -1;
    }
    section_ = Section::Header;
    member_ = -1;

    uint32_t nm = 0;
    if (!Field(cf.methods_count, "methods_count", nm)) {
        return status_;
    }
    if (!CheckCount(nm, kMinMember, "methods_count")) {
        return status_;
    }
    SizeArray(cf.methods, nm);
    section_ = Section::Methods;
    for (uint32_t i = 0; i < nm; ++i) {
        member_ = i;
        TMethodInfo& m = cf.methods[i];
        uint32_t na = 0;
        if (!MemberHeader(m, na)) {
            return status_;
        }
        if (!CheckCount(na, kMinAttribute, "attributes_count")) {
            return status_;
        }
        SizeArray(m.attributes, na);
        for (uint32_t k = 0; k < na; ++k) {
            attr_ = k;
            if (!MethodAttribute(cf, m.attributes[k])) {
                return status_;
            }
        }
        attr_ = -1;
    }
    section_ = Section::Header;
    member_ = -1;

    uint32_t nc = 0;
    if (!Field(cf.attributes_count, "attributes_count", nc)) {
        return status_;
    }
    if (!CheckCount(nc, kMinAttribute, "attributes_count")) {
        return status_;
    }
    SizeArray(cf.attributes, nc);
    section_ = Section::ClassAttributes;
    for (uint32_t k = 0; k < nc; ++k) {
        attr_ = k;
        if (!GenericAttribute(cf.attributes[k])) {
            return status_;
        }
    }
    // Trailing bytes after the class attributes are not read.
    if (progress_ != nullptr) {
        progress_->SetPosition(0);
    }
    return status_;
}

}  // namespace

bool ReadHexBytes(ClassByteStream& stream, IProgressSink* progress, std::size_t digits,
                  std::string& out) {
    if (progress != nullptr) {
        progress->SetPosition(static_cast<int64_t>(stream.position()));
        progress->ProcessEvents();
    }
    std::size_t n = digits / 2;
    out.clear();
    if (n > stream.remaining()) {
        return false;
    }
    AppendBytesAsHex(out, stream.current(), n);
    stream.skip(n);
    return true;
}

Status ParseClassFile(ClassByteStream& stream, IProgressSink* progress, TClassFile& result) {
    return ParseClassFile(stream, progress, result, Utf8Texts::None);
}

Status ParseClassFile(ClassByteStream& stream, IProgressSink* progress, TClassFile& result,
                      Utf8Texts texts) {
    // Read in place: what result held is overwritten or recycled, never left.
    Reader reader(stream, progress, texts);
    Status status = reader.Parse(result);
    if (!status.ok()) {
        result = TClassFile();
        if (progress != nullptr) {
            progress->SetPosition(0);
        }
    }
    return status;
}

Status ReadFileBytes(const std::string& path, std::string& bytes) {
    // Opened for reading only: a read-only class file loads like any other.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        Status s = Status::Fail(errno == ENOENT ? Status::NotFound : Status::OpenFailed,
                                std::strerror(errno));
        s.path = path;
        return s;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        Status s = Status::Fail(Status::OpenFailed, S_ISDIR(st.st_mode)
                                                        ? "it is a folder, not a file"
                                                        : "it is not a regular file");
        s.path = path;
        return s;
    }
    bytes.clear();
    Status status;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        std::size_t got = std::fread(buf, 1, sizeof buf, f);
        bytes.append(buf, got);
        if (got < sizeof buf) {
            if (std::ferror(f)) {
                status = Status::Fail(Status::OpenFailed, std::strerror(errno));
                status.path = path;
            }
            break;
        }
    }
    std::fclose(f);
    return status;
}

Status LoadClassFile(const std::string& path, IProgressSink* progress, TClassFile& result) {
    std::string bytes;
    if (Status read = ReadFileBytes(path, bytes); !read) {
        return read;
    }
    if (progress != nullptr) {
        progress->SetMax(static_cast<int64_t>(bytes.size()));
    }
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    Status status = ParseClassFile(stream, progress, cf);
    status.path = path;
    if (status.ok()) {
        result = std::move(cf);
    }
    return status;
}

}  // namespace telmora
