#include "classio/PoolShapes.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "ClassFile/ConstTags.h"

namespace telmora::poolshapes {

namespace {

constexpr std::size_t kBlock = 64;

// Where a field starts in the block that begins at the entry's length.
std::ptrdiff_t OffsetOf(const TConstPool& e, const char* field) {
    return field - e.length.d.data();
}

struct Table {
    std::array<PoolShape, 256> rows{};
    bool usable = false;

    Table() {
#if defined(__x86_64__) || defined(__i386__)
        if (!__builtin_cpu_supports("ssse3")) {
            return;
        }
        const TConstPool e;
        // Every fixed field must lie within the 64 bytes from length on (each
        // is checked below), and those bytes within the record (the writes
        // cover all 64).
        const std::ptrdiff_t recordEnd =
            reinterpret_cast<const char*>(&e + 1) - e.length.d.data();
        if (recordEnd < static_cast<std::ptrdiff_t>(kBlock) || OffsetOf(e, e.tag.d.data()) < 0 ||
            OffsetOf(e, e.tag.d.data()) + 2 > static_cast<std::ptrdiff_t>(kBlock)) {
            return;
        }
        for (const ConstTagSpec& spec : kConstTags) {
            if (spec.tag == 0) {
                continue;
            }
            PoolShape& row = rows[static_cast<std::size_t>(spec.tag)];
            std::memset(row.toRecord, 0x80, sizeof row.toRecord);
            row.known = true;
            row.slots = static_cast<uint8_t>(spec.slots);
            int digit = 0;  // of the file's digits after the tag
            for (int k = 0; k < spec.fieldCount; ++k) {
                const ConstField field = spec.fields[static_cast<std::size_t>(k)].field;
                // A text's fixed part is its u2 length, held in length.
                const int width = field == ConstField::Text ? 4 : ConstFieldWidth(field);
                row.text = row.text || field == ConstField::Text;
                const char* at = field == ConstField::Text
                                     ? e.length.d.data()
                                     : VisitConstField(e, field, [](const auto& f) {
                                           if constexpr (requires { f.d; }) {
                                               return f.d.data();
                                           } else {
                                               return static_cast<const char*>(nullptr);
                                           }
                                       });
                const std::ptrdiff_t offset = OffsetOf(e, at);
                if (offset < 0 || offset + width > static_cast<std::ptrdiff_t>(kBlock)) {
                    return;  // a field outside the block: no shuffles
                }
                for (int c = 0; c < width; ++c, ++digit) {
                    const std::size_t place = static_cast<std::size_t>(offset + c);
                    row.toRecord[place / 16][place % 16] = static_cast<uint8_t>(digit);
                    row.fromRecord[digit] = static_cast<uint8_t>(place);
                }
            }
            row.fixed = static_cast<uint8_t>(digit / 2);
            if (!row.text) {
                row.written = row.fixed;
                row.writtenDigits = static_cast<uint16_t>((1u << digit) - 1);
            }
        }
        usable = true;
#endif
    }
};

}  // namespace

const PoolShape* Shapes() {
    static const Table table;
    return table.usable ? table.rows.data() : nullptr;
}

}  // namespace telmora::poolshapes
