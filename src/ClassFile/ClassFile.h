// The in-memory picture of a JVM class file: every u1/u2/u4 as a fixed-width
// field of upper-case hex digits, every run of bytes as hex text, two digits
// per byte, in file order. Records are plain values.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "hextext/hextext.h"

namespace telmora {

// One constant-pool entry. Each tag fills only its own fields.
// Aligned to a cache line: its fields are then one line of their own, read
// and written whole, and an entry never spans three lines.
struct alignas(64) TConstPool {
    // Built member by member: the implicit one has value-initialisation
    // clear the whole record in one string instruction first, which is slow
    // to start for a record this size, and the reader makes them by the
    // thousand.
    TConstPool() {}
    std::string display_text;  // readable form, filled after loading
    std::string hex_data;      // Utf8/Unicode: the constant's bytes
    HexField<4> length;        // Utf8/Unicode byte count, as read
    HexField<2> tag;
    HexField<4> class_index;          // FieldRef, MethodRef, InterfaceMethodRef
    HexField<4> name_and_type_index;  // member refs, Dynamic, InvokeDynamic
    HexField<4> string_index;         // String
    HexField<8> bytes;                // Integer, Float
    HexField<8> high_bytes;           // Long, Double
    HexField<8> low_bytes;            // Long, Double
    HexField<4> name_index;           // Class, NameAndType, Module, Package
    HexField<4> descriptor_index;     // NameAndType, MethodType
    HexField<2> reference_kind;       // MethodHandle
    HexField<4> reference_index;      // MethodHandle
    HexField<4> bootstrap_method_attr_index;  // Dynamic, InvokeDynamic
};

// An attribute held as an opaque body.
struct TGenericAttribute {
    TGenericAttribute() {}  // member by member, as TConstPool's
    HexField<4> attribute_name_index;
    HexField<8> attribute_length;  // as read
    std::string info;              // the body, attribute_length bytes
};

struct TExceptionTableEntry {
    HexField<4> start_pc;
    HexField<4> end_pc;
    HexField<4> handler_pc;
    HexField<4> catch_type;
};

// A method attribute. Only one named "Code" whose parts add up to exactly its
// length is split into the Code layout; any other is opaque: its body is kept
// whole in info and written back as read.
struct TCodeAttribute {
    TCodeAttribute() {}  // member by member, as TConstPool's
    HexField<4> attribute_name_index;
    HexField<8> attribute_length;  // as read
    HexField<4> max_stack;
    HexField<4> max_locals;
    HexField<8> code_length;  // as read
    std::string code;         // the bytecode
    HexField<4> exception_table_length;  // as read
    std::vector<TExceptionTableEntry> exception_table;
    HexField<4> attributes_count;  // as read
    std::vector<TGenericAttribute> attributes;

    bool opaque = false;  // not a Code attribute: only info is meaningful
    std::string info;     // body of an opaque attribute
};

struct TFieldInfo {
    HexField<4> access_flags;
    HexField<4> name_index;
    HexField<4> descriptor_index;
    HexField<4> attributes_count;
    std::vector<TGenericAttribute> attributes;
};

struct TMethodInfo {
    HexField<4> access_flags;
    HexField<4> name_index;
    HexField<4> descriptor_index;
    HexField<4> attributes_count;
    std::vector<TCodeAttribute> attributes;
};

struct TClassFile {
    HexField<8> magic;
    HexField<4> minor_version;
    HexField<4> major_version;
    HexField<4> constant_pool_count;  // entries + 1, as read
    std::vector<TConstPool> constant_pool;  // element k is index k + 1
    HexField<4> access_flags;
    HexField<4> this_class;
    HexField<4> super_class;
    HexField<4> interfaces_count;
    std::string interfaces;  // 4 digits per interface index
    HexField<4> fields_count;
    std::vector<TFieldInfo> fields;
    HexField<4> methods_count;  // kept equal to methods.size() by removal
    std::vector<TMethodInfo> methods;
    HexField<4> attributes_count;
    std::vector<TGenericAttribute> attributes;
};

// Tag names for tags 1..20; an empty text for tags that have none (0, 13, 14,
// 21 and above). Never index with a tag outside 1..20: use ConstTagName.
inline constexpr std::array<std::string_view, 20> ConstTagNames = {
    "Utf8",        "Unicode",      "Integer",       "Float",     "Long",
    "Double",      "Class",        "String",        "FieldRef",  "MethodRef",
    "InterfaceMethodRef", "NameAndType", "",        "",          "MethodHandle",
    "MethodType",  "Dynamic",      "InvokeDynamic", "Module",    "Package"};

// The name of a tag value, or the empty text where ConstTagNames has none.
std::string_view ConstTagName(int tag);

// True for the tags the model can hold: 1..12 and 15..20.
bool IsKnownConstTag(int tag);

// The constant-pool entry that a 1-based index names, or nullptr for 0 or an
// index beyond the pool.
const TConstPool* ConstEntry(const TClassFile& cf, std::string_view index_hex);
// Inline: the checks look entries up by the million.
inline const TConstPool* ConstEntry(const TClassFile& cf, int index) {
    if (index < 1 || static_cast<std::size_t>(index) > cf.constant_pool.size()) {
        return nullptr;
    }
    return &cf.constant_pool[static_cast<std::size_t>(index - 1)];
}

// HexToInt of an entry's tag, without the digit loop for the two upper-case
// digits every tag the reader wrote holds. Inline: the writer and the checks
// read the tag of every entry they meet.
inline int ConstTagValue(const HexField<2>& tag) {
    const int hi = kUpperHexDigitValues.value[static_cast<unsigned char>(tag.d[0])];
    const int lo = kUpperHexDigitValues.value[static_cast<unsigned char>(tag.d[1])];
    return (hi | lo) >= 0 ? (hi << 4) | lo : HexToInt(tag);
}

// display_text of the entry that an index names; empty when it names none.
std::string_view ConstText(const TClassFile& cf, std::string_view index_hex);

// Position in attributes of the method's first attribute named "Code" that
// was decoded as such, or -1 when the method has none.
int FindCodeAttribute(const TMethodInfo& m);

// Number of the method's attributes decoded as Code attributes.
int CountCodeAttributes(const TMethodInfo& m);

}  // namespace telmora
