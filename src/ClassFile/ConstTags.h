// The constant-pool tags in one table: each tag's name, the fields it holds in
// file order (with their widths) and how the constant view captions them. The
// reader, the writer, the pool texts and the constant view all work from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

namespace const_tags_detail {

constexpr ConstFieldSpec Index(ConstField f, std::string_view name, std::string_view key,
                               std::string_view textKey) {
    return {f, name, key, textKey, true, true};
}
constexpr ConstFieldSpec Plain(ConstField f, std::string_view name, std::string_view key,
                               bool decimal = false) {
    return {f, name, key, {}, false, decimal};
}
constexpr ConstTagSpec Tag(int tag, int slots, ConstFieldSpec a) {
    return {tag, ConstTagNames[static_cast<std::size_t>(tag - 1)], slots, 1, {a, {}}};
}
constexpr ConstTagSpec Tag(int tag, int slots, ConstFieldSpec a, ConstFieldSpec b) {
    return {tag, ConstTagNames[static_cast<std::size_t>(tag - 1)], slots, 2, {a, b}};
}
constexpr ConstTagSpec MemberRef(int tag) {
    return Tag(tag, 1,
               Index(ConstField::ClassIndex, "class_index", "Class Index", "Class on Index"),
               Index(ConstField::NameAndTypeIndex, "name_and_type_index", "Name and type Index",
                     "Name and type on Index"));
}

}  // namespace const_tags_detail

// The layouts indexed by tag; tags 0, 13 and 14 hold an empty one (tag 0).
// constexpr, so that VisitConstFields can unroll each tag's fields at compile
// time; look a tag up through FindConstTag.
inline constexpr std::array<ConstTagSpec, 21> kConstTags = [] {
    using namespace const_tags_detail;
    return std::array<ConstTagSpec, 21>{{
        {},
        Tag(kTagUtf8, 1, Plain(ConstField::Text, "bytes", "Hex Data")),
        Tag(kTagUnicode, 1, Plain(ConstField::Text, "bytes", "Hex Data")),
        Tag(kTagInteger, 1, Plain(ConstField::Bytes, "bytes", "Hex Byte")),
        Tag(kTagFloat, 1, Plain(ConstField::Bytes, "bytes", "Hex Byte")),
        Tag(kTagLong, 2, Plain(ConstField::HighBytes, "high_bytes", "Hex High Bytes"),
            Plain(ConstField::LowBytes, "low_bytes", "Hex Low Byte")),
        Tag(kTagDouble, 2, Plain(ConstField::HighBytes, "high_bytes", "Hex High Bytes"),
            Plain(ConstField::LowBytes, "low_bytes", "Hex Low Byte")),
        Tag(kTagClass, 1,
            Index(ConstField::NameIndex, "name_index", "Name Index", "Name on Index")),
        Tag(kTagString, 1,
            Index(ConstField::StringIndex, "string_index", "String Index", "String on Index")),
        MemberRef(kTagFieldRef),
        MemberRef(kTagMethodRef),
        MemberRef(kTagInterfaceMethodRef),
        Tag(kTagNameAndType, 1,
            Index(ConstField::NameIndex, "name_index", "Name Index", "Name on Index"),
            Index(ConstField::DescriptorIndex, "descriptor_index", "Signature Index",
                  "Signature on Index")),
        {},
        {},
        Tag(kTagMethodHandle, 1,
            Plain(ConstField::ReferenceKind, "reference_kind", "reference_kind"),
            Index(ConstField::ReferenceIndex, "reference_index", "reference_index",
                  "Reference on Index")),
        Tag(kTagMethodType, 1,
            Index(ConstField::DescriptorIndex, "descriptor_index", "descriptor_index",
                  "Descriptor on Index")),
        Tag(kTagDynamic, 1,
            Plain(ConstField::BootstrapMethodAttrIndex, "bootstrap_method_attr_index",
                  "bootstrap_method_attr_index", true),
            Index(ConstField::NameAndTypeIndex, "name_and_type_index", "name_and_type_index",
                  "Name and type on Index")),
        Tag(kTagInvokeDynamic, 1,
            Plain(ConstField::BootstrapMethodAttrIndex, "bootstrap_method_attr_index",
                  "bootstrap_method_attr_index", true),
            Index(ConstField::NameAndTypeIndex, "name_and_type_index", "name_and_type_index",
                  "Name and type on Index")),
        Tag(kTagModule, 1,
            Index(ConstField::NameIndex, "name_index", "name_index", "Name on Index")),
        Tag(kTagPackage, 1,
            Index(ConstField::NameIndex, "name_index", "name_index", "Name on Index")),
    }};
}();

// The layout of a tag the model can hold, or nullptr for any other value.
constexpr const ConstTagSpec* FindConstTag(int tag) {
    if (static_cast<unsigned>(tag) >= kConstTags.size()) {
        return nullptr;
    }
    const ConstTagSpec* layout = &kConstTags[static_cast<std::size_t>(tag)];
    return layout->tag != 0 ? layout : nullptr;
}

// Width in hex digits of a fixed field (Text has none: 0).
constexpr int ConstFieldWidth(ConstField field) {
    switch (field) {
        case ConstField::Text:
            return 0;
        case ConstField::Bytes:
        case ConstField::HighBytes:
        case ConstField::LowBytes:
            return 8;
        case ConstField::ReferenceKind:
            return 2;
        default:
            return 4;
    }
}

// Calls f with the field of e that spec names: a HexField<N>& for the fixed
// fields, e.hex_data (a std::string&) for Text.
// Inlined always, so that a field known at compile time leaves no switch.
template <typename Entry, typename F>
[[gnu::always_inline]] inline decltype(auto) VisitConstField(Entry& e, ConstField field, F&& f) {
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

namespace const_tags_detail {

// The layout of Tag once f has returned true for each of its fields in turn,
// else nullptr. The fields come from the constexpr table, so each call of
// VisitConstField below is on a known field and leaves no switch behind.
template <int Tag, typename Entry, typename F>
[[gnu::always_inline]] inline const ConstTagSpec* VisitFieldsOf(Entry& e, F& f) {
    constexpr const ConstTagSpec& layout = kConstTags[Tag];
    static_assert(layout.tag == Tag, "a tag with no row in the table");
    constexpr auto kFields =
        std::make_index_sequence<static_cast<std::size_t>(layout.fieldCount)>();
    const bool all = [&]<std::size_t... K>(std::index_sequence<K...>)
                         __attribute__((always_inline)) {
        return (VisitConstField(e, layout.fields[K].field,
                                [&](auto& field) __attribute__((always_inline)) {
                                    return static_cast<bool>(f(layout.fields[K], field));
                                }) &&
                ...);
    }(kFields);
    return all ? &layout : nullptr;
}

}  // namespace const_tags_detail

// Walks the fields of a tag in file order: f(row, field) for each, with the
// field's row of the table and the field as VisitConstField gives it, until a
// call returns false. Gives the tag's layout when every call returned true; nullptr when one did not, and for
// a tag that FindConstTag does not know (f is then not called). A switch over
// the tags with each case unrolled from the table, so that the reader and the
// writer, which walk every pool entry with it, pay no more than a layout
// written out by hand would cost.
template <typename Entry, typename F>
[[gnu::always_inline]] inline const ConstTagSpec* VisitConstFields(int tag, Entry& e, F&& f) {
    using const_tags_detail::VisitFieldsOf;
    switch (tag) {
        case kTagUtf8: return VisitFieldsOf<kTagUtf8>(e, f);
        case kTagUnicode: return VisitFieldsOf<kTagUnicode>(e, f);
        case kTagInteger: return VisitFieldsOf<kTagInteger>(e, f);
        case kTagFloat: return VisitFieldsOf<kTagFloat>(e, f);
        case kTagLong: return VisitFieldsOf<kTagLong>(e, f);
        case kTagDouble: return VisitFieldsOf<kTagDouble>(e, f);
        case kTagClass: return VisitFieldsOf<kTagClass>(e, f);
        case kTagString: return VisitFieldsOf<kTagString>(e, f);
        case kTagFieldRef: return VisitFieldsOf<kTagFieldRef>(e, f);
        case kTagMethodRef: return VisitFieldsOf<kTagMethodRef>(e, f);
        case kTagInterfaceMethodRef: return VisitFieldsOf<kTagInterfaceMethodRef>(e, f);
        case kTagNameAndType: return VisitFieldsOf<kTagNameAndType>(e, f);
        case kTagMethodHandle: return VisitFieldsOf<kTagMethodHandle>(e, f);
        case kTagMethodType: return VisitFieldsOf<kTagMethodType>(e, f);
        case kTagDynamic: return VisitFieldsOf<kTagDynamic>(e, f);
        case kTagInvokeDynamic: return VisitFieldsOf<kTagInvokeDynamic>(e, f);
        case kTagModule: return VisitFieldsOf<kTagModule>(e, f);
        case kTagPackage: return VisitFieldsOf<kTagPackage>(e, f);
    }
    return nullptr;
}

}  // namespace telmora
