#include "ClassFile/ClassFile.h"

#include "ClassFile/ConstTags.h"

namespace telmora {

const std::array<std::string_view, 20> ConstTagNames = {
    "Utf8",        "Unicode",      "Integer",       "Float",     "Long",
    "Double",      "Class",        "String",        "FieldRef",  "MethodRef",
    "InterfaceMethodRef", "NameAndType", "",        "",          "MethodHandle",
    "MethodType",  "Dynamic",      "InvokeDynamic", "Module",    "Package"};

std::string_view ConstTagName(int tag) {
    if (tag < 1 || tag > static_cast<int>(ConstTagNames.size())) {
        return {};
    }
    return ConstTagNames[static_cast<std::size_t>(tag - 1)];
}

namespace {

ConstFieldSpec Index(ConstField f, std::string_view name, std::string_view key,
                               std::string_view textKey) {
    return {f, name, key, textKey, true, true};
}
ConstFieldSpec Plain(ConstField f, std::string_view name, std::string_view key,
                               bool decimal = false) {
    return {f, name, key, {}, false, decimal};
}

ConstTagSpec Tag(int tag, int slots, ConstFieldSpec a) {
    return {tag, ConstTagNames[static_cast<std::size_t>(tag - 1)], slots, 1, {a, {}}};
}
ConstTagSpec Tag(int tag, int slots, ConstFieldSpec a, ConstFieldSpec b) {
    return {tag, ConstTagNames[static_cast<std::size_t>(tag - 1)], slots, 2, {a, b}};
}

const auto kMemberRef = [](int tag) {
    return Tag(tag, 1,
               Index(ConstField::ClassIndex, "class_index", "Class Index", "Class on Index"),
               Index(ConstField::NameAndTypeIndex, "name_and_type_index", "Name and type Index",
                     "Name and type on Index"));
};

// Indexed by tag; tag 0, 13 and 14 stay empty.
// Built after ConstTagNames above (same file, so in order).
const std::array<ConstTagSpec, 21> kConstTags = {{
    {},
    Tag(kTagUtf8, 1, Plain(ConstField::Text, "bytes", "Hex Data")),
    Tag(kTagUnicode, 1, Plain(ConstField::Text, "bytes", "Hex Data")),
    Tag(kTagInteger, 1, Plain(ConstField::Bytes, "bytes", "Hex Byte")),
    Tag(kTagFloat, 1, Plain(ConstField::Bytes, "bytes", "Hex Byte")),
    Tag(kTagLong, 2, Plain(ConstField::HighBytes, "high_bytes", "Hex High Bytes"),
        Plain(ConstField::LowBytes, "low_bytes", "Hex Low Byte")),
    Tag(kTagDouble, 2, Plain(ConstField::HighBytes, "high_bytes", "Hex High Bytes"),
        Plain(ConstField::LowBytes, "low_bytes", "Hex Low Byte")),
    Tag(kTagClass, 1, Index(ConstField::NameIndex, "name_index", "Name Index", "Name on Index")),
    Tag(kTagString, 1,
        Index(ConstField::StringIndex, "string_index", "String Index", "String on Index")),
    kMemberRef(kTagFieldRef),
    kMemberRef(kTagMethodRef),
    kMemberRef(kTagInterfaceMethodRef),
    Tag(kTagNameAndType, 1, Index(ConstField::NameIndex, "name_index", "Name Index", "Name on Index"),
        Index(ConstField::DescriptorIndex, "descriptor_index", "Signature Index",
              "Signature on Index")),
    {},
    {},
    Tag(kTagMethodHandle, 1, Plain(ConstField::ReferenceKind, "reference_kind", "reference_kind"),
        Index(ConstField::ReferenceIndex, "reference_index", "reference_index",
              "Reference on Index")),
    Tag(kTagMethodType, 1, Index(ConstField::DescriptorIndex, "descriptor_index",
                                 "descriptor_index", "Descriptor on Index")),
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
    Tag(kTagModule, 1, Index(ConstField::NameIndex, "name_index", "name_index", "Name on Index")),
    Tag(kTagPackage, 1, Index(ConstField::NameIndex, "name_index", "name_index", "Name on Index")),
}};

}  // namespace

const ConstTagSpec* FindConstTag(int tag) {
    if (tag < 0 || tag >= static_cast<int>(kConstTags.size()) ||
        kConstTags[static_cast<std::size_t>(tag)].tag == 0) {
        return nullptr;
    }
    return &kConstTags[static_cast<std::size_t>(tag)];
}

int ConstFieldWidth(ConstField field) {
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

bool IsKnownConstTag(int tag) {
    return FindConstTag(tag) != nullptr;
}

const TConstPool* ConstEntry(const TClassFile& cf, int index) {
    if (index < 1 || static_cast<std::size_t>(index) > cf.constant_pool.size()) {
        return nullptr;
    }
    return &cf.constant_pool[static_cast<std::size_t>(index - 1)];
}

const TConstPool* ConstEntry(const TClassFile& cf, std::string_view index_hex) {
    return ConstEntry(cf, HexToInt(index_hex));
}

std::string_view ConstText(const TClassFile& cf, std::string_view index_hex) {
    const TConstPool* e = ConstEntry(cf, index_hex);
    return e ? std::string_view(e->display_text) : std::string_view();
}

int FindCodeAttribute(const TMethodInfo& m) {
    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
        if (!m.attributes[i].opaque) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CountCodeAttributes(const TMethodInfo& m) {
    int n = 0;
    for (const TCodeAttribute& a : m.attributes) {
        n += a.opaque ? 0 : 1;
    }
    return n;
}

}  // namespace telmora
