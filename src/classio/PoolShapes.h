// The fixed fields of a pool entry read into the record in one go: the
// record's fields from length to bootstrap_method_attr_index lie together in
// 64 bytes, so for each tag a byte shuffle places the digits of the bytes
// after the tag into all four 16-byte blocks at once, the fields of other
// tags coming out empty. The reader walks every entry of every pool: this
// takes the tag switch, the field-by-field stores and the clearing of a
// reused entry off that walk.
#pragma once

#include <cstdint>

namespace telmora::poolshapes {

struct PoolShape {
    bool known = false;  // a tag the model holds
    bool text = false;   // a u2 length and that many bytes (hex_data)
    uint8_t fixed = 0;   // bytes after the tag, a text's length counted
    uint8_t slots = 1;   // indexes the entry takes
    // Block k of the record's fields: the digits of the 8 bytes after the
    // tag shuffled by toRecord[k] (0x80: an empty character).
    alignas(16) uint8_t toRecord[4][16] = {};
    // For a writer: the fixed bytes it writes from the record's fields (a
    // text's length is that of its bytes, not a field: none), where in the
    // 64 bytes from length on each of their digits stands, in file order,
    // and a mask of those digits.
    uint8_t written = 0;
    alignas(16) uint8_t fromRecord[16] = {};
    uint16_t writtenDigits = 0;
};

// By tag byte, 256 rows; nullptr where the shuffles cannot be used (no
// SSSE3, or a record whose fields do not lie as described).
const PoolShape* Shapes();

}  // namespace telmora::poolshapes
