// The fast paths of the hex conversions and of reading class after class
// into one record must give exactly what the plain forms give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ClassFile/ConstTags.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "classio/ConstPoolText.h"
#include "classio/ClassWriter.h"
#include "hextext/HexBlocks.h"
#include "hextext/hextext.h"
#include "support/TestSupport.h"

namespace telmora::test {
namespace {

// Goes digit by digit through a table, so it shares no code with the fast conversions it judges:
// byte 0xAF gives "AF". Reading as unsigned char matters, since a negative char would index before
// the table.
std::string ReferenceHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The wide blocks on or off for one test, as the test's parameter asks;
// skips where the processor has none.
class BlockWidth : public ::testing::TestWithParam<bool> {
protected:
    // Asks for the blocks, then reads the setting back, because asking for them does not make them
    // available. The skip happens only for the true parameter, so the narrow variant runs on every
    // processor.
    void SetUp() override {
        hexblocks::SetWideBlocks(GetParam());
        if (GetParam() && !hexblocks::UseWideBlocks()) {
            GTEST_SKIP() << "this processor has no wide blocks";
        }
    }
    // The setting outlives the test object, so it goes back to on for whatever test runs next.
    // GoogleTest calls this after a skip in SetUp as well.
    void TearDown() override { hexblocks::SetWideBlocks(true); }
};

// Becomes the last part of the test's name, as in Blocks/DirectBytes.<test>/wide. GoogleTest wants
// these names unique and made of letters, digits and underscores.
std::string BlockWidthName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "wide" : "narrow";
}

// Takes one draw per byte and keeps its low eight bits. The caller's generator moves on, so a
// fixed seed repeats the same run of texts as long as the order of calls stays the same.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

TEST(FastHex, BytesAsHexForEveryLengthAndAfterAPrefix) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 80; ++n) {
        std::string bytes = RandomBytes(rng, n);
        // The result must be added behind existing text; the six characters also keep the output
        // from starting at the very front of the string's buffer.
        std::string out = "prefix";
        AppendBytesAsHex(out, reinterpret_cast<const uint8_t*>(bytes.data()), n);
        EXPECT_EQ(out, std::string("prefix") + ReferenceHex(bytes)) << n;
    }
    std::string all;
    // Random bytes may miss some values, so this text holds each of the 256 exactly once.
    for (int c = 0; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
    }
    std::string out;
    AppendBytesAsHex(out, reinterpret_cast<const uint8_t*>(all.data()), all.size());
    EXPECT_EQ(out, ReferenceHex(all));
}

#if defined(TELMORA_WIDE_TARGET)
// The masked blocks touch nothing beyond the text, give the plain blocks'
// digits and bytes at every length around their block sizes, and find a
// character that is not a digit wherever it stands.
TEST(FastHex, WideBlocksForEveryLengthAndNothingBeyond) {
    // This test is no BlockWidth test, so it switches the blocks on by itself. It leaves them on,
    // the same state that fixture's TearDown restores.
    hexblocks::SetWideBlocks(true);
    if (!hexblocks::UseWideBlocks()) {
        GTEST_SKIP() << "this processor has no wide blocks";
    }
    std::mt19937 rng(11);
    // The guard is no hex digit, so a digit written past either end of the text cannot pass for
    // it.
    constexpr char kGuard = '~';
    for (std::size_t n = 0; n <= 100; ++n) {
        const std::string bytes = RandomBytes(rng, n);
        const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
        // Leaves 64 guard characters before and 64 after the 2 * n digits; the call gets a pointer
        // to the middle part.
        std::string digits(2 * n + 128, kGuard);
        hexblocks::WideBytesAsHexCall(digits.data() + 64, d, n);
        EXPECT_EQ(digits.substr(64, 2 * n), ReferenceHex(bytes)) << n;
        // Cuts the digits out and joins what stood around them: 64 + 64 characters that must still
        // be guards.
        EXPECT_EQ(digits.substr(0, 64) + digits.substr(64 + 2 * n), std::string(128, kGuard)) << n;

        // Both cases of digits back to the bytes, and nothing beyond them.
        std::string hex = ReferenceHex(bytes);
        // The odd step lands on high and low digits of a pair in turn: index 0 is a high digit, 3
        // a low one, 6 a high one. tolower leaves 0 to 9 as they are.
        for (std::size_t i = 0; i < hex.size(); i += 3) {
            hex[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
        }
        std::string back(n + 64, kGuard);
        EXPECT_TRUE(hexblocks::WideAllPairsToBytesCall(hex.data(), n, reinterpret_cast<uint8_t*>(back.data() + 32))) << n;
        EXPECT_EQ(back.substr(32, n), bytes) << n;
        EXPECT_EQ(back.substr(0, 32) + back.substr(32 + n), std::string(64, kGuard)) << n;

        // Puts a single bad character at each position in turn, so a check that skips one place in
        // a block or in the masked tail shows up. With n = 0 there is no position and the loop
        // does nothing.
        for (std::size_t at = 0; at < hex.size(); ++at) {
            // Six of these are direct neighbours of the ranges 0-9, A-F and a-f, which a bound
            // wrong by one would let through. '\xB0' is '0' with its top bit set and catches a
            // comparison that loses that bit.
            for (char bad : {'G', 'g', '/', ':', '@', '`', '\0', '\xB0'}) {
                std::string broken = hex;
                broken[at] = bad;
                std::string out(n, '\0');
                EXPECT_FALSE(hexblocks::WideAllPairsToBytesCall(broken.data(), n, reinterpret_cast<uint8_t*>(out.data())))
                    << n << " at " << at << " " << int(bad);
            }
        }
    }
}
#endif

// One character per pair, a character that is no upper-case digit counting
// as 0, into a text that held something longer or shorter before.
TEST(FastHex, HexToCharsIntoForEveryLengthAndAnyCharacters) {
    // States the rule slowly: "1G" gives 0x10 and "a1" gives 0x01, because lower case counts as 0
    // here too. The bound i + 1 < size drops a lone last digit.
    auto reference = [](const std::string& hex) {
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
        };
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<char>((digit(hex[i]) << 4) | digit(hex[i + 1])));
        }
        return out;
    };
    std::mt19937 rng(5);
    // The explicit length is needed: without it the string would end at the '\0' and lose the last
    // two characters.
    const std::string odd("ag:/@G\0\xFF", 8);
    // Kept through all rounds and never cleared: it falls from 300 characters to none at n = 0,
    // then grows by one each round. A conversion that forgot to set the size would leave '#' or
    // old characters behind.
    std::string out(300, '#');
    for (std::size_t n = 0; n <= 80; ++n) {
        std::string hex = ReferenceHex(RandomBytes(rng, n));
        EXPECT_EQ(HexToChars(hex), reference(hex)) << n;
        HexToCharsInto(hex, out);
        EXPECT_EQ(out, reference(hex)) << n;
        // An empty text has no position to damage, and the remainder by hex.size() would divide by
        // zero.
        if (n > 0) {
            // One character that is not an upper-case digit, anywhere.
            hex[rng() % hex.size()] = odd[rng() % odd.size()];
            // The added "7" makes the length odd. The expected text is built without it, so the
            // lone digit must yield no character.
            HexToCharsInto(hex + "7", out);  // and a lone last digit
            EXPECT_EQ(out, reference(hex)) << n << " " << hex;
        }
    }
}

TEST(FastHex, HexToBytesForEveryLengthInBothCases) {
    std::mt19937 rng(11);
    for (std::size_t n = 0; n <= 80; ++n) {
        std::string bytes = RandomBytes(rng, n);
        std::string hex = ReferenceHex(bytes);
        for (std::size_t i = 0; i < hex.size(); i += 3) {
            // Only letters may be shifted: 'A' + 32 is 'a', but '0' + 32 would be 'P', which is no
            // digit.
            if (hex[i] >= 'A') {
                hex[i] = static_cast<char>(hex[i] + 32);  // mixed case
            }
        }
        // HexToBytes appends, so what the text held before must still stand in front of the bytes.
        std::string out = "xy";
        EXPECT_TRUE(HexToBytes(hex, out)) << n;
        EXPECT_EQ(out, std::string("xy") + bytes) << n;
    }
}

TEST(FastHex, HexToBytesStopsAtTheFirstBadPairWhereverItStands) {
    // Characters just outside the digit ranges, and high bytes.
    const std::string bad = {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xC1', '\xFF'};
    std::mt19937 rng(13);
    // Lengths just below, at and just above 8, 16 and 32, where work in blocks would pass over to
    // a shorter tail, and a few others.
    for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u}) {
        std::string bytes = RandomBytes(rng, n);
        const std::string good = ReferenceHex(bytes);
        for (std::size_t at = 0; at < good.size(); ++at) {
            std::string hex = good;
            // Cycles through the eleven bad characters as the position moves, so the longer texts
            // meet all of them and the one-byte text only the first two.
            hex[at] = bad[at % bad.size()];
            std::string out = "p";
            EXPECT_FALSE(HexToBytes(hex, out)) << n << " at " << at;
            std::string expected = "p";
            // Only the pairs before the bad one count. With at = 4 or at = 5 the third pair is
            // broken, so two bytes are kept whichever of its digits is wrong.
            expected.append(bytes, 0, at / 2);
            EXPECT_EQ(out, expected) << n << " at " << at;
        }
        // A lone last digit: every whole pair is kept, the result is false.
        std::string out;
        EXPECT_FALSE(HexToBytes(good + "A", out));
        EXPECT_EQ(out, bytes);
    }
}

// Compares the stored characters, not the number they spell: "2a" and "2A" differ here, and so do
// an unset field and one of zeros.
template <std::size_t N>
bool Same(const HexField<N>& a, const HexField<N>& b) {
    return a.d == b.d;
}

bool SameGeneric(const TGenericAttribute& a, const TGenericAttribute& b) {
    return Same(a.attribute_name_index, b.attribute_name_index) &&
           Same(a.attribute_length, b.attribute_length) && a.info == b.info;
}

bool SameGenerics(const std::vector<TGenericAttribute>& a, const std::vector<TGenericAttribute>& b) {
    // The sizes must agree first, since the loop indexes b by the length of a.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameGeneric(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Every field of the model, the ones the writer never reads included.
void ExpectSameModel(const TClassFile& a, const TClassFile& b, const std::string& where) {
    // One expectation covers the whole header, so a failure names the class but not the field that
    // differs.
    EXPECT_TRUE(Same(a.magic, b.magic) && Same(a.minor_version, b.minor_version) &&
                Same(a.major_version, b.major_version) &&
                Same(a.constant_pool_count, b.constant_pool_count) &&
                Same(a.access_flags, b.access_flags) && Same(a.this_class, b.this_class) &&
                Same(a.super_class, b.super_class) && Same(a.interfaces_count, b.interfaces_count) &&
                a.interfaces == b.interfaces && Same(a.fields_count, b.fields_count) &&
                Same(a.methods_count, b.methods_count) &&
                Same(a.attributes_count, b.attributes_count))
        << where;
    // An ASSERT, because the loop below indexes b by the size of a. It leaves only this function;
    // the caller goes on and has to look for failures itself.
    ASSERT_EQ(a.constant_pool.size(), b.constant_pool.size()) << where;
    for (std::size_t i = 0; i < a.constant_pool.size(); ++i) {
        const TConstPool& x = a.constant_pool[i];
        const TConstPool& y = b.constant_pool[i];
        EXPECT_TRUE(x.display_text == y.display_text && x.hex_data == y.hex_data &&
                    Same(x.length, y.length) && Same(x.tag, y.tag) &&
                    Same(x.class_index, y.class_index) &&
                    Same(x.name_and_type_index, y.name_and_type_index) &&
                    Same(x.string_index, y.string_index) && Same(x.bytes, y.bytes) &&
                    Same(x.high_bytes, y.high_bytes) && Same(x.low_bytes, y.low_bytes) &&
                    Same(x.name_index, y.name_index) && Same(x.descriptor_index, y.descriptor_index) &&
                    Same(x.reference_kind, y.reference_kind) &&
                    Same(x.reference_index, y.reference_index) &&
                    Same(x.bootstrap_method_attr_index, y.bootstrap_method_attr_index))
            << where << " constant_pool[" << i << "]";
    }
    ASSERT_EQ(a.fields.size(), b.fields.size()) << where;
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const TFieldInfo& x = a.fields[i];
        const TFieldInfo& y = b.fields[i];
        EXPECT_TRUE(Same(x.access_flags, y.access_flags) && Same(x.name_index, y.name_index) &&
                    Same(x.descriptor_index, y.descriptor_index) &&
                    Same(x.attributes_count, y.attributes_count) &&
                    SameGenerics(x.attributes, y.attributes))
            << where << " fields[" << i << "]";
    }
    ASSERT_EQ(a.methods.size(), b.methods.size()) << where;
    for (std::size_t i = 0; i < a.methods.size(); ++i) {
        const TMethodInfo& x = a.methods[i];
        const TMethodInfo& y = b.methods[i];
        EXPECT_TRUE(Same(x.access_flags, y.access_flags) && Same(x.name_index, y.name_index) &&
                    Same(x.descriptor_index, y.descriptor_index) &&
                    Same(x.attributes_count, y.attributes_count))
            << where << " methods[" << i << "]";
        ASSERT_EQ(x.attributes.size(), y.attributes.size()) << where << " methods[" << i << "]";
        for (std::size_t k = 0; k < x.attributes.size(); ++k) {
            const TCodeAttribute& p = x.attributes[k];
            const TCodeAttribute& q = y.attributes[k];
            // Starts from the sizes and is tested before each step, so tables of different length
            // are never indexed, and the first difference ends the loop.
            bool sameTable = p.exception_table.size() == q.exception_table.size();
            for (std::size_t e = 0; sameTable && e < p.exception_table.size(); ++e) {
                sameTable = Same(p.exception_table[e].start_pc, q.exception_table[e].start_pc) &&
                            Same(p.exception_table[e].end_pc, q.exception_table[e].end_pc) &&
                            Same(p.exception_table[e].handler_pc, q.exception_table[e].handler_pc) &&
                            Same(p.exception_table[e].catch_type, q.exception_table[e].catch_type);
            }
            // Compares the decoded members and the raw info alike, whatever opaque says. Something
            // left over from an earlier class in a member that this attribute does not use
            // therefore shows as a difference.
            EXPECT_TRUE(Same(p.attribute_name_index, q.attribute_name_index) &&
                        Same(p.attribute_length, q.attribute_length) &&
                        Same(p.max_stack, q.max_stack) && Same(p.max_locals, q.max_locals) &&
                        Same(p.code_length, q.code_length) && p.code == q.code &&
                        Same(p.exception_table_length, q.exception_table_length) && sameTable &&
                        Same(p.attributes_count, q.attributes_count) &&
                        SameGenerics(p.attributes, q.attributes) && p.opaque == q.opaque &&
                        p.info == q.info)
                << where << " methods[" << i << "].attributes[" << k << "]";
        }
    }
    EXPECT_TRUE(SameGenerics(a.attributes, b.attributes)) << where;
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a failed
// parse the record comes back as the reader left it, with the failure already noted.
TClassFile ReadFresh(const std::string& bytes, IProgressSink* progress = nullptr) {
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile cf;
    EXPECT_TRUE(ParseClassFile(stream, progress, cf).ok());
    return cf;
}

// Progress that goes nowhere: with it the reader takes every field on its
// own, the way that reports each one, instead of a header's as one block.
class NoProgress : public IProgressSink {
public:
    void SetMax(int64_t) override {}
    void SetPosition(int64_t) override {}
    void ProcessEvents() override {}
};

// count of java.base's classes in a mixed order, so that pools, methods and
// attributes grow and shrink between one class and the next.
std::vector<std::string> MixedJavaBaseClasses(unsigned seed, std::size_t count) {
    std::vector<std::string> files = ClassFilesUnder(JavaBaseDir());
    // Guards against a missing or partly unpacked directory, which would otherwise leave the tests
    // with too few classes to mix.
    EXPECT_GT(files.size(), 6000u);
    std::mt19937 rng(seed);
    // The order repeats for the same seed, file list and standard library. How std::shuffle uses
    // the generator is not fixed by the standard, so another library may pick other classes.
    std::shuffle(files.begin(), files.end(), rng);
    // Never grows the list; callers assert the exact count, so a shortage fails there.
    files.resize(std::min(count, files.size()));
    return files;
}

using ReusedRecordBlocks = BlockWidth;

// Each class read into the record of the one before, by the fast paths,
// holds what a fresh record read field by field holds.
TEST_P(ReusedRecordBlocks, ClassAfterClassReadsAsIfFresh) {
    const std::vector<std::string> files = MixedJavaBaseClasses(17, 400);
    ASSERT_EQ(files.size(), 400u);

    // These three live outside the loop on purpose: each class meets the record and the buffers
    // just as the class before left them.
    TClassFile reused;
    std::string text;
    std::string kept;  // written class after class, never cut
    for (const std::string& f : files) {
        std::string bytes = ReadFile(f);
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Without a progress sink the header may be read as one block; the fresh record below goes
        // the other way, so the two ways are held against each other.
        ASSERT_TRUE(ParseClassFile(stream, nullptr, reused).ok()) << f;
        ResolveConstPool(reused);
        NoProgress fieldByField;
        TClassFile fresh = ReadFresh(bytes, &fieldByField);
        // Both records are resolved before the comparison, so the display texts are checked along
        // with the raw fields.
        ResolveConstPool(fresh);
        ExpectSameModel(reused, fresh, f);
        // The buffer-reusing writers give the same text and bytes as the plain ones.
        BuildClassFileHex(reused, text);
        EXPECT_EQ(text, BuildClassFileHex(fresh)) << f;
        std::size_t length = 0;
        // The buffer may stay longer than this class, with the tail of a longer one behind it.
        // Only the first length bytes count, so the comparison below uses a view of that part.
        ASSERT_TRUE(BuildClassFileBytesInto(reused, kept, bytes.size(), length)) << f;
        EXPECT_GE(kept.size(), length) << f;
        EXPECT_EQ(std::string_view(kept.data(), length), bytes) << f;
        // Stops at the first class that differs, so that one fault does not repeat itself for
        // hundreds of files.
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// One constant of every tag, with distinct bytes, in the order given; each
// entry's expected digits field by field (an empty text for every field its
// tag does not hold).
struct PoolOfEveryTag {
    Bytes pool;
    // Starts at 1 because a class file's constant_pool_count is one more than the number of slots,
    // index 0 being unused.
    uint16_t count = 1;
    std::vector<std::vector<std::pair<ConstField, std::string>>> fields;  // by element
};

// Builds the raw pool and the expected digits side by side from the tag's specification. Each tag
// given must have one, as the result of the lookup is used without a check.
PoolOfEveryTag EveryTag(const std::vector<int>& order) {
    PoolOfEveryTag p;
    uint32_t next = 0x1234;
    for (int tag : order) {
        const ConstTagSpec* spec = FindConstTag(tag);
        p.pool.u1(static_cast<uint32_t>(tag));
        std::vector<std::pair<ConstField, std::string>> expect;
        for (int k = 0; k < spec->fieldCount; ++k) {
            const ConstField f = spec->fields[static_cast<std::size_t>(k)].field;
            if (f == ConstField::Text) {
                // A length of 3, then the bytes 61 01 7A. The letter after \x01 must not be a hex
                // digit, or the compiler would read it as part of the escape.
                p.pool.u2(3).raw("a\x01z");
                expect.push_back({f, "61017A"});
                continue;
            }
            // The width counts hex digits, so 2, 4 and 8 stand for one, two and four bytes.
            const int width = ConstFieldWidth(f);
            // The mask cuts the running value to what the field can hold; the counter itself moves
            // on by one per field, whatever its width.
            const uint32_t v = next++ & (width == 2 ? 0xFF : width == 4 ? 0xFFFF : 0xFFFFFFFF);
            if (width == 2) p.pool.u1(v);
            if (width == 4) p.pool.u2(v);
            // Repeats the low half in the high half, so all four bytes are filled: 0x1234 becomes
            // 0x12341234. The expected digits below use the same product, and v stays small enough
            // that neither overflows.
            if (width == 8) p.pool.u4(v * 0x10001u);
            expect.push_back({f, IntToHexText(width == 8 ? int64_t{v} * 0x10001 : v, width)});
        }
        p.fields.push_back(expect);
        p.count = static_cast<uint16_t>(p.count + spec->slots);
        if (spec->slots == 2) {
            // Keeps the list in step with constant_pool, where a two-slot constant takes two
            // elements: the element after it must exist and be empty in all its fields.
            p.fields.push_back({});  // the second slot holds nothing
        }
    }
    return p;
}

TEST_P(ReusedRecordBlocks, EachTagFillsOnlyItsOwnFields) {
    const std::vector<int> tags = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20};
    // Read first with every element holding some other tag, then each tag
    // where another stood, both ways round.
    std::vector<int> rotated(tags.begin() + 5, tags.end());
    // Gives 6, 7 and so on to 20, then 1 to 5.
    rotated.insert(rotated.end(), tags.begin(), tags.begin() + 5);
    std::vector<int> reversed(tags.rbegin(), tags.rend());
    // One record for all four rounds. Element 0, for instance, holds tag 6, then 1, then 20, then
    // 1 again, and the fields of the former tag must be empty each time.
    TClassFile cf;
    for (const std::vector<int>* order : std::vector<const std::vector<int>*>{&rotated, &tags, &reversed, &tags}) {
        const PoolOfEveryTag p = EveryTag(*order);
        const std::string bytes = ClassBytes(p.count, p.pool, 0, Bytes());
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ASSERT_TRUE(ParseClassFile(stream, nullptr, cf).ok());
        ASSERT_EQ(cf.constant_pool.size(), p.fields.size());
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            const TConstPool& e = cf.constant_pool[i];
            SCOPED_TRACE("element " + std::to_string(i) + ", tag " + e.tag.toString());
            // Walks the enum by number up to BootstrapMethodAttrIndex. A field added after that
            // one would not be checked until this bound moves.
            for (int f = 0; f <= static_cast<int>(ConstField::BootstrapMethodAttrIndex); ++f) {
                // Stays empty unless the tag lists the field, so a value left from another tag
                // fails the comparison.
                std::string want;
                for (const auto& [field, digits] : p.fields[i]) {
                    if (static_cast<int>(field) == f) want = digits;
                }
                const std::string have = VisitConstField(e, static_cast<ConstField>(f), [](const auto& v) {
                    return std::string(std::string_view(v));
                });
                EXPECT_EQ(have, want) << "field " << f;
            }
            // The length of a text is not among the fields walked above, so it is checked apart.
            // The test for an empty list comes first because a second slot has no first field to
            // look at.
            const bool text = !p.fields[i].empty() && p.fields[i][0].first == ConstField::Text;
            EXPECT_EQ(e.length.str(), text ? "0003" : "");
            EXPECT_TRUE(e.display_text.empty());
        }
        std::size_t length = 0;
        std::string written;
        // Writing the record back must give the bytes it was read from, so nothing was lost even
        // where both field lists might agree by mistake.
        ASSERT_TRUE(BuildClassFileBytesInto(cf, written, bytes.size(), length));
        EXPECT_EQ(std::string_view(written.data(), length), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReusedRecordBlocks, ::testing::Bool(), BlockWidthName);

// Utf8 texts copied from the file as the pool is read: each the single-byte
// characters of its hex, every other entry's text empty; entry by entry too
// (a load that reports progress), class after class into one record.
TEST(ReusedRecord, Utf8TextsFromTheFileAreThoseOfTheirHex) {
    const std::vector<std::string> files = MixedJavaBaseClasses(23, 120);
    ASSERT_EQ(files.size(), 120u);
    TClassFile reused;
    // Shared by all loads that report progress; those are the files at 0, 3, 6 and so on, by the
    // counter below.
    RecordingProgress progress;
    int n = 0;
    for (const std::string& f : files) {
        const std::string bytes = ReadFile(f);
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // The counter is raised here, so the check at the end of the loop already sees the number
        // of files read, and acts after the fifth, tenth and so on.
        IProgressSink* sink = n++ % 3 == 0 ? &progress : nullptr;
        ASSERT_TRUE(ParseClassFile(stream, sink, reused, Utf8Texts::Bytes).ok()) << f;
        for (const TConstPool& e : reused.constant_pool) {
            if (e.tag.str() == "01") {
                ASSERT_EQ(e.display_text, HexToChars(e.hex_data)) << f;
            } else {
                ASSERT_EQ(e.display_text, "") << f << " tag " << e.tag.str();
            }
        }
        // A plain read after it leaves no text behind.
        if (n % 5 == 0) {
            // A second stream over the same bytes, as the first has been read to its end. The
            // record still holds the texts of that read, which the plain one has to empty.
            ClassByteStream again(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ASSERT_TRUE(ParseClassFile(again, nullptr, reused).ok()) << f;
            for (const TConstPool& e : reused.constant_pool) {
                ASSERT_EQ(e.display_text, "") << f;
            }
        }
    }
}

TEST(ReusedRecord, FailedReadLeavesItEmptyAndTheNextReadIsWhole) {
    std::vector<std::string> files = ClassFilesUnder(JavaBaseDir());
    ASSERT_FALSE(files.empty());
    std::string big = ReadFile(JavaBaseDir() + "/java/lang/Character.class");
    std::string small = ReadFile(JavaBaseDir() + "/java/lang/Void.class");
    ASSERT_FALSE(big.empty());
    ASSERT_FALSE(small.empty());

    TClassFile cf;
    ClassByteStream whole(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    ASSERT_TRUE(ParseClassFile(whole, nullptr, cf).ok());
    // Half a class cannot be complete, so the read fails after the record has been full once and
    // may have been partly filled again.
    std::string cut = big.substr(0, big.size() / 2);
    ClassByteStream half(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    EXPECT_FALSE(ParseClassFile(half, nullptr, cf).ok());
    // Empty, not merely marked as failed: neither the constants of the whole read nor those of the
    // cut one may remain.
    EXPECT_TRUE(cf.constant_pool.empty());
    EXPECT_TRUE(cf.methods.empty());
    EXPECT_TRUE(cf.magic.empty());

    ClassByteStream next(reinterpret_cast<const uint8_t*>(small.data()), small.size());
    ASSERT_TRUE(ParseClassFile(next, nullptr, cf).ok());
    ExpectSameModel(cf, ReadFresh(small), "Void after a failed Character");
}

TEST(ReusedRecord, WriterOverwritesALongerBuffer) {
    std::string bytes = ReadFile(JavaBaseDir() + "/java/lang/Void.class");
    TClassFile cf = ReadFresh(bytes);
    // Much longer than this class's text. A writer that did not cut the buffer would leave 'Z's,
    // which break the comparison and are no hex digits for the way back either.
    std::string text(200000, 'Z');
    BuildClassFileHex(cf, text);
    EXPECT_EQ(text, BuildClassFileHex(cf));
    std::string back;
    ASSERT_TRUE(HexToBytes(text, back));
    EXPECT_EQ(back, bytes);
}

// The first pool entry of the tag; the test fails when there is none.
TConstPool& EntryTagged(TClassFile& cf, std::string_view tag) {
    for (TConstPool& e : cf.constant_pool) {
        // Compares the digits as text, so a tag written "0a" is not found by "0A".
        if (e.tag.str() == tag) return e;
    }
    // Records the failure without leaving the function; the entry returned after it only keeps the
    // reference valid, and needs a pool that is not empty.
    ADD_FAILURE() << "no entry tagged " << tag;
    return cf.constant_pool[0];
}

// What a save writes, the long way: the text, then its bytes.
Status BytesThroughText(const TClassFile& cf, std::string& bytes) {
    // HexToBytes appends, so without this the bytes would follow whatever the caller's text held.
    bytes.clear();
    if (!HexToBytes(BuildClassFileHex(cf), bytes)) {
        return Status::Fail(Status::BadText, "not hex");
    }
    return {};
}

using DirectBytes = BlockWidth;

TEST_P(DirectBytes, SameBytesAsTheTextForRegularAndIrregularClasses) {
    const std::string file = ReadFile(JavaBaseDir() + "/java/lang/Void.class");
    ASSERT_FALSE(file.empty());
    // Skips opaque attributes, whose code text is not the one to damage. The reference points into
    // cf and holds only while its methods and attributes keep their places.
    auto firstCode = [](TClassFile& cf) -> TCodeAttribute& {
        for (TMethodInfo& m : cf.methods) {
            for (TCodeAttribute& a : m.attributes) {
                if (!a.opaque) return a;
            }
        }
        ADD_FAILURE() << "no code";
        return cf.methods[0].attributes[0];
    };
    // Asks for at least four digits, two bytes, because one of the edits below writes to
    // hex_data[2].
    auto firstUtf8 = [](TClassFile& cf) -> TConstPool& {
        for (TConstPool& e : cf.constant_pool) {
            if (e.tag.str() == "01" && e.hex_data.size() >= 4) return e;
        }
        return cf.constant_pool[0];
    };
    struct Case {
        const char* name;
        // A plain function pointer is enough as the edits capture nothing. Each gets the same
        // three arguments and uses the ones it needs.
        void (*edit)(TClassFile&, TCodeAttribute&, TConstPool&);
        bool regular;  // whether the direct path takes it
    };
    // Irregular means the digits cannot become bytes one for one: a field too short, a character
    // that is no digit, an odd length, or a count or length above 65535. Lower-case digits and the
    // tag 0D are still whole pairs of digits, so the direct path takes them.
    const Case cases[] = {
        {"as read", [](TClassFile&, TCodeAttribute&, TConstPool&) {}, true},
        {"lower-case digits", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { cf.access_flags = HexField<4>{{'0', '0', '2', 'a'}}; }, true},
        {"short field", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { cf.this_class = HexField<4>{{'0', '1', '2', '\0'}}; }, false},
        {"letter in a field", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { cf.super_class = HexField<4>{{'0', 'G', '0', '1'}}; }, false},
        {"odd code text", [](TClassFile&, TCodeAttribute& a, TConstPool&) { a.code += "B"; }, false},
        {"code text not hex", [](TClassFile&, TCodeAttribute& a, TConstPool&) { a.code[1] = 'x'; }, false},
        {"utf8 bytes not hex", [](TClassFile&, TCodeAttribute&, TConstPool& e) { e.hex_data[2] = '?'; }, false},
        {"odd utf8 bytes", [](TClassFile&, TCodeAttribute&, TConstPool& e) { e.hex_data.pop_back(); }, false},
        {"more than 65535 interfaces' digits",
         [](TClassFile& cf, TCodeAttribute&, TConstPool&) { cf.interfaces.assign(4 * 70000, '0'); }, false},
        {"lower-case tag", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { EntryTagged(cf, "0A").tag = HexField<2>{{'0', 'a'}}; }, true},
        {"tag the model cannot hold", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { EntryTagged(cf, "07").tag = HexField<2>{{'0', 'D'}}; }, true},
        {"tag not a pair of digits", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { EntryTagged(cf, "07").tag = HexField<2>{{'1', 'G'}}; }, false},
        {"short pool field", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { EntryTagged(cf, "0A").class_index = HexField<4>{{'0', '1', '\0', '\0'}}; }, false},
        {"letter in a pool field", [](TClassFile& cf, TCodeAttribute&, TConstPool&) { EntryTagged(cf, "0C").descriptor_index = HexField<4>{{'0', '0', 'G', '1'}}; }, false},
        {"long utf8 bytes not hex at the end",
         [](TClassFile& cf, TCodeAttribute&, TConstPool&) {
             // Only the last of 200 digits is wrong, so a check that works in blocks has to look
             // at the end as well.
             TConstPool& e = EntryTagged(cf, "01");
             e.hex_data.assign(200, 'A');
             e.hex_data.back() = 'Z';
         }, false},
        {"a utf8 of 65536 bytes", [](TClassFile&, TCodeAttribute&, TConstPool& e) { e.hex_data.assign(2 * 65536, '4'); }, false},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that one edit does not carry over into the next.
        TClassFile cf = ReadFresh(file);
        c.edit(cf, firstCode(cf), firstUtf8(cf));
        std::string direct = "left over from before";
        // The return value alone says whether the direct path took the class; its bytes are
        // compared only where it did.
        EXPECT_EQ(BuildClassFileBytes(cf, direct), c.regular) << c.name;
        std::string viaText;
        const Status expected = BytesThroughText(cf, viaText);
        if (c.regular) {
            EXPECT_EQ(direct, viaText) << c.name;
        }
        // A save gives what the text gives, either way.
        std::string saved;
        const Status got = ClassFileBytes(cf, saved);
        // A save must succeed just where the text path does, except that the two cases with
        // damaged code text must fail in any event. They are picked by name, so renaming one of
        // them in the table changes what is expected here.
        EXPECT_EQ(got.ok(), expected.ok() && (std::string(c.name) != "odd code text" &&
                                              std::string(c.name) != "code text not hex")) << c.name;
        if (got.ok()) {
            EXPECT_EQ(saved, viaText) << c.name;
        }
    }
    std::string again;
    // The cases compare one path with the other; this compares the unedited class with the file
    // itself, which would reveal an error common to both.
    ASSERT_TRUE(BuildClassFileBytes(ReadFresh(file), again));
    EXPECT_EQ(again, file);
}

INSTANTIATE_TEST_SUITE_P(Blocks, DirectBytes, ::testing::Bool(), BlockWidthName);

}  // namespace
}  // namespace telmora::test
