#include "classio/ConstPoolText.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "ClassFile/ConstTags.h"

namespace telmora {

namespace {

// Texts made of other entries' texts can multiply a small file many times
// over: 65,000 five-byte member references that all name one NameAndType of
// two 64 KB Utf8 constants would ask for gigabytes. Such texts share one
// budget, a generous multiple of the pool's size in the file; real classes
// stay far below it (every text of java.base fits with room to spare). Once
// the budget is spent, a text that does not fit is cut to its first
// kCutLength characters followed by kCutMark, so the total stays below
// 1 MB plus about 30 times the pool's size in the file.
constexpr std::size_t kBudgetBase = std::size_t{1} << 20;
constexpr std::size_t kBudgetPerFileByte = 16;
constexpr std::size_t kCutLength = 32;
constexpr std::string_view kCutMark = "...";

// Bytes an entry takes in the class file: the tag, then its fields at their
// widths, a Utf8 text being its u2 length and its bytes. 1 for a tag the
// table does not know.
std::size_t FileSizeOf(const TConstPool& e, int tag) {
    std::size_t n = 1;
    if (const ConstTagSpec* layout = FindConstTag(tag)) {
        for (int k = 0; k < layout->fieldCount; ++k) {
            const ConstField f = layout->fields[static_cast<std::size_t>(k)].field;
            n += f == ConstField::Text ? 2 + e.hex_data.size() / 2
                                       : static_cast<std::size_t>(ConstFieldWidth(f) / 2);
        }
    }
    return n;
}

class TextBuilder {
public:
    TextBuilder(TClassFile& cf, std::size_t budget) : cf_(cf), remaining_(budget) {}

    std::string_view Text(std::string_view index_hex) const { return ConstText(cf_, index_hex); }

    // The concatenation of parts, or its cut form when the budget is spent,
    // in place of what out held (its buffer reused: a record read class after
    // class keeps its texts' buffers).
    void Join(std::string& out, std::initializer_list<std::string_view> parts) {
        for (std::string_view p : parts) {
            // An entry that names itself reads its own old text: built apart.
            if (!p.empty() && p.data() >= out.data() && p.data() <= out.data() + out.size()) {
                std::string apart;
                JoinInto(apart, parts);
                out = std::move(apart);
                return;
            }
        }
        JoinInto(out, parts);
    }

private:
    void JoinInto(std::string& out, std::initializer_list<std::string_view> parts) {
        std::size_t total = 0;
        for (std::string_view p : parts) {
            total += p.size();
        }
        out.clear();
        if (total <= remaining_) {
            remaining_ -= total;
            out.reserve(total);
            for (std::string_view p : parts) {
                out.append(p);
            }
            return;
        }
        remaining_ = 0;
        out.reserve(kCutLength + kCutMark.size());
        for (std::string_view p : parts) {
            std::size_t room = kCutLength - out.size();
            if (p.size() >= room) {
                out.append(p.substr(0, room));
                break;
            }
            out.append(p);
        }
        out.append(kCutMark);
    }

    TClassFile& cf_;
    std::size_t remaining_;
};

}  // namespace

std::string_view ReferenceKindName(int kind) {
    static constexpr std::array<std::string_view, 9> kNames = {
        "REF_getField",      "REF_getStatic",      "REF_putField",
        "REF_putStatic",     "REF_invokeVirtual",  "REF_invokeStatic",
        "REF_invokeSpecial", "REF_newInvokeSpecial", "REF_invokeInterface"};
    if (kind < 1 || kind > static_cast<int>(kNames.size())) {
        return {};
    }
    return kNames[static_cast<std::size_t>(kind - 1)];
}

void ResolveConstPool(TClassFile& cf) {
    std::vector<TConstPool>& pool = cf.constant_pool;
    std::vector<uint8_t> tags(pool.size());
    std::size_t fileBytes = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        int tag = HexToInt(pool[i].tag);
        tags[i] = static_cast<uint8_t>(tag >= 0 && tag <= 255 ? tag : 0);
        fileBytes += FileSizeOf(pool[i], tags[i]);
    }
    TextBuilder b(cf, kBudgetBase + kBudgetPerFileByte * fileBytes);

    // Each pass builds only on texts that the passes before it finished, so
    // one sweep of each kind is enough wherever the entries stand.
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (tags[i] == kTagUtf8 || tags[i] == kTagUnicode) {
            HexToCharsInto(pool[i].hex_data, pool[i].display_text);
        }
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (tags[i] == kTagClass) {
            b.Join(pool[i].display_text, {b.Text(pool[i].name_index)});
        }
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (tags[i] == kTagNameAndType) {
            b.Join(pool[i].display_text, {b.Text(pool[i].name_index), " ", b.Text(pool[i].descriptor_index)});
        }
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        TConstPool& e = pool[i];
        switch (tags[i]) {
            case kTagInteger:
                e.display_text = std::to_string(HexToInt(e.bytes));
                break;
            case kTagFloat:
                e.display_text = e.bytes.toString();
                break;
            case kTagString:
                b.Join(e.display_text, {b.Text(e.string_index)});
                break;
            case kTagFieldRef:
            case kTagMethodRef:
            case kTagInterfaceMethodRef:
                b.Join(e.display_text, {b.Text(e.class_index), "/", b.Text(e.name_and_type_index)});
                break;
            case kTagMethodType:
                b.Join(e.display_text, {b.Text(e.descriptor_index)});
                break;
            case kTagDynamic:
            case kTagInvokeDynamic: {
                std::string bootstrap = std::to_string(HexToUInt(e.bootstrap_method_attr_index));
                b.Join(e.display_text, {"#", bootstrap, ":", b.Text(e.name_and_type_index)});
                break;
            }
            case kTagModule:
            case kTagPackage:
                b.Join(e.display_text, {b.Text(e.name_index)});
                break;
            default:
                break;
        }
    }
    // A method handle names a member reference, which the pass before made.
    for (std::size_t i = 0; i < pool.size(); ++i) {
        TConstPool& e = pool[i];
        if (tags[i] == kTagMethodHandle) {
            b.Join(e.display_text, 
                {ReferenceKindName(HexToInt(e.reference_kind)), " ", b.Text(e.reference_index)});
        }
    }
}

}  // namespace telmora
