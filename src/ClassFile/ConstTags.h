// The constant-pool tags in one table: each tag's name, the fields it holds in
// file order (with their widths) and how the constant view captions them. The
// reader, the writer, the pool texts and the constant view all work from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ClassFile/ClassFile.h"

namespace telmora {

enum ConstTag : int {
    kTagUtf8 = 1,
    kTagUnicode = 2,
    kTagInteger = 3,
    kTagFloat = 4,
    kTagLong = 5,
    kTagDouble = 6,
    kTagClass = 7,
    kTagString = 8,
    kTagFieldRef = 9,
    kTagMethodRef = 10,
    kTagInterfaceMethodRef = 11,
    kTagNameAndType = 12,
    kTagMethodHandle = 15,
    kTagMethodType = 16,
    kTagDynamic = 17,
    kTagInvokeDynamic = 18,
    kTagModule = 19,
    kTagPackage = 20,
};

// The fields of TConstPool that a tag can hold. Text is the Utf8 layout:
// a u2 length and then that many bytes (hex_data).
enum class ConstField : uint8_t {
    Text,
    Bytes,
    HighBytes,
    LowBytes,
    ClassIndex,
    NameAndTypeIndex,
    StringIndex,
    NameIndex,
    DescriptorIndex,
    ReferenceKind,
    ReferenceIndex,
    BootstrapMethodAttrIndex,
};

struct ConstFieldSpec {
    ConstField field;
    std::string_view name;  // the JVM specification's name, for messages
    // How the constant view shows it: the key of its row, and for an index
    // the key of the row with the text it names (empty for no such row).
    std::string_view viewKey;
    std::string_view viewTextKey;
    bool isIndex;    // a 1-based pool index
    bool isDecimal;  // the view shows the value in decimal
};

struct ConstTagSpec {
    int tag = 0;
    std::string_view name;
    int slots = 1;  // Long and Double take two pool indexes
    int fieldCount = 0;
    std::array<ConstFieldSpec, 2> fields{};
};

// The spec of a tag the model can hold, or nullptr for any other value.
const ConstTagSpec* FindConstTag(int tag);

// Width in hex digits of a fixed field (Text has none: 0).
int ConstFieldWidth(ConstField field);

// Calls f with the field of e that spec names: a HexField<N>& for the fixed
// fields, e.hex_data (a std::string&) for Text.
template <typename Entry, typename F>
decltype(auto) VisitConstField(Entry& e, ConstField field, F&& f) {
    switch (field) {
        case ConstField::Text:
            return f(e.hex_data);
        case ConstField::Bytes:
            return f(e.bytes);
        case ConstField::HighBytes:
            return f(e.high_bytes);
        case ConstField::LowBytes:
            return f(e.low_bytes);
        case ConstField::ClassIndex:
            return f(e.class_index);
        case ConstField::NameAndTypeIndex:
            return f(e.name_and_type_index);
        case ConstField::StringIndex:
            return f(e.string_index);
        case ConstField::NameIndex:
            return f(e.name_index);
        case ConstField::DescriptorIndex:
            return f(e.descriptor_index);
        case ConstField::ReferenceKind:
            return f(e.reference_kind);
        case ConstField::ReferenceIndex:
            return f(e.reference_index);
        case ConstField::BootstrapMethodAttrIndex:
            break;
    }
    return f(e.bootstrap_method_attr_index);
}

}  // namespace telmora
