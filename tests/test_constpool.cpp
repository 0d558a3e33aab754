// Display texts of the constant pool.
#include <gtest/gtest.h>

#include <functional>

#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// Builds a model's constant pool entry by entry; returns 1-based indexes.
class Pool {
public:
    // The bytes go in as hex digits without any decoding, and the length field takes the byte
    // count as four hex digits, so 65535 (FFFF) is the largest size that fits. "Hello" gets length
    // 0005.
    int Utf8(const std::string& s) {
        TConstPool& e = Add(1);
        e.hex_data.clear();
        AppendBytesAsHex(e.hex_data, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        PutChars(e.length, IntToHexText(static_cast<int64_t>(s.size()), 4));
        return Last();
    }
    // No index given to these builders is checked. A test can therefore name an entry that is
    // added later, one that does not exist, or one of the wrong kind.
    int Class(int name) { return Set(Add(7).name_index, name); }
    int String(int utf8) { return Set(Add(8).string_index, utf8); }
    int NameAndType(int name, int desc) {
        TConstPool& e = Add(12);
        PutChars(e.name_index, IntToHexText(name, 4));
        return Set(e.descriptor_index, desc);
    }
    // Tags 9, 10 and 11 share this layout, so one builder serves field, method and interface
    // method references.
    int Ref(int tag, int cls, int nat) {
        TConstPool& e = Add(tag);
        PutChars(e.class_index, IntToHexText(cls, 4));
        return Set(e.name_and_type_index, nat);
    }
    // Digits are stored as given, eight hex digits for the four bytes of an Integer (tag 3) or a
    // Float (tag 4).
    int Bytes4(int tag, const std::string& digits) {
        PutChars(Add(tag).bytes, digits);
        return Last();
    }
    int Long(const std::string& high, const std::string& low) {
        TConstPool& e = Add(5);
        PutChars(e.high_bytes, high);
        PutChars(e.low_bytes, low);
        // The index is taken before the second slot is added, because afterwards Last() would give
        // that slot. Both halves are also written before then, since growing the vector can leave
        // e dangling.
        int index = Last();
        cf.constant_pool.emplace_back();  // the second slot, tag empty
        return index;
    }
    // The kind is a one-byte field of two hex digits, so it can't go through Set, which takes
    // four-digit fields only.
    int MethodHandle(int kind, int ref) {
        TConstPool& e = Add(15);
        PutChars(e.reference_kind, IntToHexText(kind, 2));
        return Set(e.reference_index, ref);
    }
    int MethodType(int desc) { return Set(Add(16).descriptor_index, desc); }
    int Dynamic(int tag, int bootstrap, int nat) {
        TConstPool& e = Add(tag);
        PutChars(e.bootstrap_method_attr_index, IntToHexText(bootstrap, 4));
        return Set(e.name_and_type_index, nat);
    }
    int Named(int tag, int name) { return Set(Add(tag).name_index, name); }
    // Adds an entry with nothing but its tag, for tags that the other builders don't cover.
    int Raw(int tag) {
        Add(tag);
        return Last();
    }

    // Turns the 1-based index into a vector position. There is no range check, so index must name
    // an existing entry; 0 would wrap around to a huge position.
    const std::string& Text(int index) const {
        return cf.constant_pool[static_cast<std::size_t>(index - 1)].display_text;
    }

    TClassFile cf;

private:
    // The returned reference holds only until the next entry is added, because growth may move the
    // vector's storage. Callers fill the entry before they add another.
    TConstPool& Add(int tag) {
        cf.constant_pool.emplace_back();
        PutChars(cf.constant_pool.back().tag, IntToHexText(tag, 2));
        return cf.constant_pool.back();
    }
    // Returns the index of the last entry, which is the one being filled as long as the call
    // directly follows its Add.
    int Set(HexField<4>& field, int v) {
        PutChars(field, IntToHexText(v, 4));
        return Last();
    }
    int Last() const { return static_cast<int>(cf.constant_pool.size()); }
};

}  // namespace

TEST(ConstPoolText, MemberReferenceWhereverItsPartsStand) {
    // The reference comes first; its class and NameAndType follow it.
    Pool p;
    // Indexes are written ahead by hand: the references are entries 1 and 2, their classes and
    // NameAndTypes 3 to 6, the Utf8 texts 7 to 12. The EXPECT_EQ calls on the builders confirm
    // that numbering, so an entry inserted here shifts all the later numbers.
    int ref = p.Ref(10, 3, 4);
    int fieldRef = p.Ref(9, 5, 6);
    EXPECT_EQ(p.Class(7), 3);
    EXPECT_EQ(p.NameAndType(8, 9), 4);
    EXPECT_EQ(p.Class(10), 5);
    EXPECT_EQ(p.NameAndType(11, 12), 6);
    p.Utf8("java/io/PrintStream");
    p.Utf8("println");
    p.Utf8("(Ljava/lang/String;)V");
    p.Utf8("java/lang/System");
    p.Utf8("out");
    p.Utf8("Ljava/io/PrintStream;");
    // Points back to entries 3 and 4, which the method reference names from the front, so both
    // directions must give the same text.
    int iface = p.Ref(11, 3, 4);
    ResolveConstPool(p.cf);
    EXPECT_EQ(p.Text(ref), "java/io/PrintStream/println (Ljava/lang/String;)V");
    EXPECT_EQ(p.Text(fieldRef), "java/lang/System/out Ljava/io/PrintStream;");
    EXPECT_EQ(p.Text(iface), "java/io/PrintStream/println (Ljava/lang/String;)V");
    EXPECT_EQ(p.Text(3), "java/io/PrintStream");
    EXPECT_EQ(p.Text(4), "println (Ljava/lang/String;)V");
    EXPECT_EQ(p.Text(7), "java/io/PrintStream");
}

TEST(ConstPoolText, ValuesAndStrings) {
    Pool p;
    struct Case {
        int index;
        const char* text;
    };
    // A braced list is evaluated from left to right, so entries are added in the order written. In
    // a nested call the Utf8 entry is added first and the String that names it directly after.
    std::vector<Case> cases = {
        {p.Bytes4(3, "FFFFFFFF"), "-1"},
        {p.Bytes4(3, "7FFFFFFF"), "2147483647"},
        {p.Bytes4(3, "80000000"), "-2147483648"},
        {p.Bytes4(3, "00000000"), "0"},
        {p.Bytes4(4, "40490FDB"), "40490FDB"},  // a float's digits, not its value
        {p.String(p.Utf8("Hello")), "Hello"},
        {p.Utf8("\xC0\xE1\xE2"), "\xC0\xE1\xE2"},  // one character per byte, no decoding
        {p.Utf8(""), ""},
    };
    int longIndex = p.Long("00000001", "00000002");
    cases.push_back({longIndex, ""});
    cases.push_back({longIndex + 1, ""});  // the second slot
    cases.push_back({p.Raw(14), ""});      // a tag without a name
    ResolveConstPool(p.cf);
    for (const Case& c : cases) {
        EXPECT_EQ(p.Text(c.index), c.text) << "entry " << c.index;
    }
}

TEST(ConstPoolText, TagsFifteenToTwenty) {
    Pool p;
    // The handle comes before the reference it names.
    int handle = p.MethodHandle(6, 2);
    // Entry 2 is a method reference, and the handles of kinds 1, 9 and 10 below reuse it. The
    // expected texts thus show that the kind's name is put in front without being matched against
    // the sort of member.
    EXPECT_EQ(p.Ref(10, 3, 4), 2);
    EXPECT_EQ(p.Class(5), 3);
    EXPECT_EQ(p.NameAndType(6, 7), 4);
    p.Utf8("java/lang/invoke/LambdaMetafactory");
    p.Utf8("metafactory");
    p.Utf8("(Ljava/lang/invoke/MethodHandles$Lookup;)V");
    int runName = p.Utf8("run");
    int runType = p.Utf8("()Ljava/lang/Runnable;");
    int run = p.NameAndType(runName, runType);
    int indy = p.Dynamic(18, 0, run);
    // Bootstrap index 12 is stored as 000C and expected back as #12, which shows that the text
    // uses decimal; the 0 of the entry before would look the same in both bases.
    int condy = p.Dynamic(17, 12, run);
    int type = p.MethodType(p.Utf8("(I)V"));
    int module = p.Named(19, p.Utf8("java.base"));
    int package = p.Named(20, p.Utf8("java/lang"));
    int fieldHandle = p.MethodHandle(1, 2);
    int interfaceHandle = p.MethodHandle(9, 2);
    // Kind 10 is one past the last named kind. Its name is empty, but the separating space remains
    // in the expected text.
    int badKind = p.MethodHandle(10, 2);
    ResolveConstPool(p.cf);
    const std::string target =
        "java/lang/invoke/LambdaMetafactory/metafactory (Ljava/lang/invoke/MethodHandles$Lookup;)V";
    EXPECT_EQ(p.Text(handle), "REF_invokeStatic " + target);
    EXPECT_EQ(p.Text(fieldHandle), "REF_getField " + target);
    EXPECT_EQ(p.Text(interfaceHandle), "REF_invokeInterface " + target);
    EXPECT_EQ(p.Text(badKind), " " + target);
    EXPECT_EQ(p.Text(indy), "#0:run ()Ljava/lang/Runnable;");
    EXPECT_EQ(p.Text(condy), "#12:run ()Ljava/lang/Runnable;");
    EXPECT_EQ(p.Text(type), "(I)V");
    EXPECT_EQ(p.Text(module), "java.base");
    EXPECT_EQ(p.Text(package), "java/lang");
}

TEST(ConstPoolText, ReferenceKindNames) {
    // The position in the array is the kind itself. The empty strings at 0 and 10 are the
    // neighbours just outside the named range 1 to 9; -1 can't index the array and is checked on
    // its own.
    const char* names[] = {"",
                           "REF_getField",
                           "REF_getStatic",
                           "REF_putField",
                           "REF_putStatic",
                           "REF_invokeVirtual",
                           "REF_invokeStatic",
                           "REF_invokeSpecial",
                           "REF_newInvokeSpecial",
                           "REF_invokeInterface",
                           ""};
    for (int k = 0; k <= 10; ++k) {
        EXPECT_EQ(ReferenceKindName(k), names[k]) << k;
    }
    EXPECT_EQ(ReferenceKindName(-1), "");
}

TEST(ConstPoolText, IndexesThatNameNoEntryGiveEmptyText) {
    Pool p;
    int name = p.Utf8("x");
    int zero = p.Class(0);
    int beyond = p.Class(0xFFFF);
    int str = p.String(0x1234);
    // Both parts are missing, yet the separator is still written, hence "/" alone. The same holds
    // for the space after "x" and for the colon after "#3".
    int ref = p.Ref(10, 0, 0xFFFF);
    int nat = p.NameAndType(name, 0);
    int handle = p.MethodHandle(5, 0);
    int indy = p.Dynamic(18, 3, 0);
    // The argument is computed before the entry is added: with eight entries present it is 10,
    // while the new Class becomes entry 9. It therefore names the first index past the end.
    int lastPlusOne = p.Class(static_cast<int>(p.cf.constant_pool.size()) + 2);
    ResolveConstPool(p.cf);
    EXPECT_EQ(p.Text(zero), "");
    EXPECT_EQ(p.Text(beyond), "");
    EXPECT_EQ(p.Text(str), "");
    EXPECT_EQ(p.Text(ref), "/");
    EXPECT_EQ(p.Text(nat), "x ");
    EXPECT_EQ(p.Text(handle), "REF_invokeVirtual ");
    EXPECT_EQ(p.Text(indy), "#3:");
    EXPECT_EQ(p.Text(lastPlusOne), "");
}

TEST(ConstPoolText, WrongKindsCopyWhatTheEntryHasAtThatMoment) {
    Pool p;
    int utf = p.Utf8("name");
    int nat = p.NameAndType(utf, utf);
    int classOfNat = p.Class(nat);    // pass 2 runs before NameAndType texts exist
    int stringOfClass = p.String(5);  // pass 4: the class text is finished
    // Confirms that this Class really is entry 5, the one the String above named in advance.
    EXPECT_EQ(p.Class(utf), 5);
    ResolveConstPool(p.cf);
    EXPECT_EQ(p.Text(classOfNat), "");
    EXPECT_EQ(p.Text(stringOfClass), "name");
    EXPECT_EQ(p.Text(nat), "name name");
}

// An entry whose index names itself reads its own text as it stands when its
// pass comes; a text it had before (a pool resolved again after an edit)
// comes through whole, not read while it is being written over.
TEST(ConstPoolText, EntryThatNamesItselfKeepsItsOwnText) {
    Pool p;
    p.Utf8("name");
    const int self = p.Class(2);
    ASSERT_EQ(self, 2);
    const int ref = p.Ref(9, self, self);
    // At 39 characters the text is too long for the inline buffer of the usual std::string
    // implementations, so it lives on the heap, where overwriting a string while reading it would
    // do damage.
    const std::string stale = "a text longer than a short string holds";
    p.cf.constant_pool[1].display_text = stale;
    // The reference gets an old text too, but it names entry 2, not itself. Its old text must be
    // replaced by one composed from the class text.
    p.cf.constant_pool[2].display_text = stale;
    ResolveConstPool(p.cf);
    EXPECT_EQ(p.Text(self), stale);
    EXPECT_EQ(p.Text(ref), stale + "/" + stale);
    ResolveConstPool(p.cf);
    EXPECT_EQ(p.Text(self), stale);
}

// 65,000 references that all name one NameAndType of two 64 KB texts would
// ask for gigabytes; the texts stay bounded and keep their beginning.
TEST(ConstPoolText, HostilePoolStaysBoundedInMemory) {
    Pool p;
    int big = p.Utf8(std::string(65535, 'a'));
    int nat = p.NameAndType(big, big);
    int cls = p.Class(big);
    int first = 0;
    // Stops at 65534 entries, the highest index a class file can have, since its two-byte count is
    // one more than the number of entries.
    while (p.cf.constant_pool.size() < 65534) {
        int r = p.Ref(10, cls, nat);
        first = first == 0 ? r : first;
    }
    // The size these entries would take in a class file: 3 bytes plus the text for the Utf8, 5 for
    // the NameAndType, 3 for the Class and 5 for each of the 65531 references, together 393201.
    // The limit below thus comes to 13631008 characters, while one whole reference text already
    // takes 196607.
    std::size_t poolBytes = (3 + 65535) + 5 + 3 + (65534 - 3) * 5;
    ResolveConstPool(p.cf);
    std::size_t total = 0;
    for (const TConstPool& e : p.cf.constant_pool) {
        total += e.display_text.size();
    }
    EXPECT_LT(total, (std::size_t{1} << 20) + 32 * poolBytes);
    const std::string full = std::string(65535, 'a') + "/" + std::string(65535, 'a') + " " +
                             std::string(65535, 'a');
    EXPECT_EQ(p.Text(first), full);  // the budget serves the first ones whole
    const std::string& last = p.Text(65534);
    ASSERT_LT(last.size(), 100u);
    EXPECT_EQ(last.substr(0, 10), "aaaaaaaaaa");
    EXPECT_EQ(last.substr(last.size() - 3), "...");
}

// Every text of every class of java.base is whole: composed independently
// here and compared.
TEST(ConstPoolText, JavaBaseTextsAreWhole) {
    std::vector<std::string> files = ClassFilesUnder(JavaBaseDir());
    // Together with the count at the end, this keeps the test from passing on an empty or nearly
    // empty directory.
    ASSERT_GT(files.size(), 5000u);
    std::size_t checked = 0;
    for (const std::string& path : files) {
        std::string bytes = ReadFile(path);
        ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TClassFile cf;
        ASSERT_TRUE(ParseClassFile(s, nullptr, cf).ok()) << path;
        ResolveConstPool(cf);
        const auto& pool = cf.constant_pool;
        // Composes a text by recursion from the index digits, so it depends on no order of passes
        // and doesn't read display_text. It is a std::function because a lambda can't call itself
        // by name otherwise. An entry that led back to itself would recurse without end, so this
        // suits only well-formed pools.
        std::function<std::string(std::string_view)> text = [&](std::string_view hex) {
            int k = HexToInt(hex);
            // Index 0 and indexes past the end give an empty text, the same rule the tests above
            // expect of ResolveConstPool.
            if (k < 1 || static_cast<std::size_t>(k) > pool.size()) {
                return std::string();
            }
            const TConstPool& e = pool[static_cast<std::size_t>(k - 1)];
            switch (HexToInt(e.tag)) {
                case 1: return HexToChars(e.hex_data);
                case 3: return std::to_string(HexToInt(e.bytes));
                case 4: return e.bytes.toString();
                case 7: return text(e.name_index);
                case 8: return text(e.string_index);
                case 9: case 10: case 11:
                    return text(e.class_index) + "/" + text(e.name_and_type_index);
                case 12: return text(e.name_index) + " " + text(e.descriptor_index);
                case 15:
                    return std::string(ReferenceKindName(HexToInt(e.reference_kind))) + " " +
                           text(e.reference_index);
                case 16: return text(e.descriptor_index);
                case 17: case 18:
                    return "#" + std::to_string(HexToInt(e.bootstrap_method_attr_index)) + ":" +
                           text(e.name_and_type_index);
                case 19: case 20: return text(e.name_index);
                // Long and Double (tags 5 and 6) end up here, as their texts are expected to be
                // empty. The lambda declares no return type, so each return has to yield a
                // std::string, which rules out a plain "" here.
                default: return std::string();
            }
        };
        for (std::size_t i = 0; i < pool.size(); ++i) {
            // Passes the entry's own 1-based index as four hex digits, the form in which entries
            // name each other, so the top level and the recursion share one path. The assertion
            // ends the test at the first mismatch.
            ASSERT_EQ(pool[i].display_text, text(IntToHexText(static_cast<int64_t>(i + 1), 4)))
                << path << " entry " << i + 1;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500000u);
}
