/*
 * Lookups on a loaded class: tag names, pool entries and their text by hex index, and a method's
 * decoded Code attributes.
 */
#include "ClassFile/ClassFile.h"

#include "ClassFile/ConstTags.h"

namespace telmora {

std::string_view ConstTagName(int tag) {
    // Tags 13 and 14 pass this check and get their empty name from the table's blank slots.
    if (tag < 1 || tag > static_cast<int>(ConstTagNames.size())) {
        return {};
    }
    return ConstTagNames[static_cast<std::size_t>(tag - 1)];
}

bool IsKnownConstTag(int tag) {
    return FindConstTag(tag) != nullptr;
}

const TConstPool* ConstEntry(const TClassFile& cf, std::string_view index_hex) {
    // HexToInt counts anything but upper-case digits as 0, so "000A" reaches element 9 while
    // "000a" gives nullptr.
    return ConstEntry(cf, HexToInt(index_hex));
}

std::string_view ConstText(const TClassFile& cf, std::string_view index_hex) {
    const TConstPool* e = ConstEntry(cf, index_hex);
    // The view points into cf's own entry, so it must not outlive that entry or a change to its
    // text.
    return e ? std::string_view(e->display_text) : std::string_view();
}

int FindCodeAttribute(const TMethodInfo& m) {
    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
        // Skipped opaque attributes still advance i, so the result indexes m.attributes directly.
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
