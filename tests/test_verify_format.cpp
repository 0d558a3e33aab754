// The JVM's format checks: names and descriptors in the pool, fields and
// methods, attribute names at every level, local variable tables, switch
// keys and invokeinterface counts. Each broken variant of a javac-built class
// is found by verify with its words and refused by java -Xverify:all; the
// variants the JVM takes pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Instructions.h"
#include "ClassFile/JvmNames.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "hextext/hextext.h"
#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

// Methods: 0 <init>, 1 pick, 2 only, 3 first, 4 main, 5 <clinit>.
const char* const kFmt =
    "public class Fmt {\n"
    "    static int seed;\n"
    "    static final long K = 5L;\n"
    "    static { seed = 4; }\n"
    "    public static int pick(int x) { switch (x) { case 1: return 10; case 5: return 50; case 9: return 90; "
    "default: return seed; } }\n"
    "    public static int only(int x) { switch (x) { default: return 7; } }\n"
    "    public static int first(CharSequence s) { return s.charAt(0); }\n"
    "    public static void main(String[] a) throws Exception {\n"
    "        System.out.println(pick(a.length) + only(1) + first(\"b\") + K);\n"
    "    }\n"
    "}\n";


// Edits of the class model, in the pool's own terms.
int Utf8Index(const TClassFile& cf, std::string_view text) {
    // Constant indexes start at 1 and the vector at 0, so slot i holds constant i + 1; the lookups
    // below share this shift. When a text occurs twice, the lowest index wins, which matters after
    // AddUtf8 has appended a copy of a text the pool already had.
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        const TConstPool& e = cf.constant_pool[i];
        // Tag 1 is Utf8. The model keeps the bytes as hex text, so they are turned back into
        // characters before the comparison.
        if (ConstTagValue(e.tag) == 1 && HexToChars(e.hex_data) == text) return static_cast<int>(i + 1);
    }
    // ADD_FAILURE marks the test as failed but lets it go on, so a value must still be returned; 0
    // is the index that names no constant.
    ADD_FAILURE() << "no Utf8 " << text;
    return 0;
}

// Works in two steps: the name's Utf8 index first, then the Class constant (tag 7) whose
// name_index equals it. It compares indexes and not texts, so a Class that points to a second copy
// of the same name is not found.
int ClassIndex(const TClassFile& cf, std::string_view name) {
    const int utf8 = Utf8Index(cf, name);
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        const TConstPool& e = cf.constant_pool[i];
        if (ConstTagValue(e.tag) == 7 && HexToInt(e.name_index) == utf8) return static_cast<int>(i + 1);
    }
    ADD_FAILURE() << "no Class " << name;
    return 0;
}

// The NameAndType constant of the given name and descriptor.
TConstPool& NameAndType(TClassFile& cf, std::string_view name, std::string_view desc) {
    // Both texts must be in the pool already. The search below then compares indexes, so it
    // matches an entry that uses the first copy of each text.
    const int n = Utf8Index(cf, name), d = Utf8Index(cf, desc);
    for (TConstPool& e : cf.constant_pool) {
        // Tag 12 is NameAndType. The entry is returned by reference so that a case can redirect
        // its name or descriptor in place.
        if (ConstTagValue(e.tag) == 12 && HexToInt(e.name_index) == n && HexToInt(e.descriptor_index) == d) return e;
    }
    ADD_FAILURE() << "no NameAndType " << name << " " << desc;
    return cf.constant_pool.front();
}

// Unlike NameAndType above, this compares the texts behind the two indexes. The findings need
// that: the case that renames an entry to <clinit> appends a second <clinit> beside the one the
// class's own initializer uses, and a search by Utf8Index would look for the first copy and miss
// the edited entry.
int NameAndTypeIndex(const TClassFile& cf, std::string_view name, std::string_view desc) {
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        const TConstPool& e = cf.constant_pool[i];
        if (ConstTagValue(e.tag) != 12) continue;
        // Edited classes pass through here, so an index may lead to no entry; such a NameAndType
        // is passed over and the search goes on.
        const TConstPool* n = ConstEntry(cf, HexToInt(e.name_index));
        const TConstPool* d = ConstEntry(cf, HexToInt(e.descriptor_index));
        if (n != nullptr && d != nullptr && HexToChars(n->hex_data) == name && HexToChars(d->hex_data) == desc) {
            return static_cast<int>(i + 1);
        }
    }
    ADD_FAILURE() << "no NameAndType " << name << " " << desc;
    return 0;
}

// A u2 is held as four hex digits, so the value is padded: 7 becomes 0007.
void SetIndex(HexField<4>& field, int value) { PutChars(field, IntToHexText(value, 4)); }

// Rewrites the constant in place, so whatever refers to its index sees the new text at once. To
// change a single reference, the cases add a constant with AddUtf8 and point that reference to it.
// The text is taken by length, so a zero byte inside it is kept.
void SetUtf8(TConstPool& e, std::string_view text) {
    e.hex_data.clear();
    AppendBytesAsHex(e.hex_data, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The entry holds its text twice, as hex and in readable form; both are set so that the model
    // agrees with itself.
    e.display_text.assign(text);
}

int AddUtf8(TClassFile& cf, std::string_view text) {
    TConstPool& e = cf.constant_pool.emplace_back();
    PutChars(e.tag, "01");
    SetUtf8(e, text);
    // With indexes starting at 1, the size after the append is the index of the new last constant.
    return static_cast<int>(cf.constant_pool.size());
}

// The highest constant index, given that slot i holds constant i + 1; the cases add to it to get
// an index past the pool.
int Size(const TClassFile& cf) { return static_cast<int>(cf.constant_pool.size()); }

// Finds a method by name alone and returns the first match, which is enough here because no two
// methods of the compiled class share a name. A case that renames a method must make its other
// lookups by the old name first.
TMethodInfo& Method(TClassFile& cf, std::string_view name) {
    for (TMethodInfo& m : cf.methods) {
        if (HexToChars(cf.constant_pool[static_cast<std::size_t>(HexToInt(m.name_index) - 1)].hex_data) == name) {
            return m;
        }
    }
    ADD_FAILURE() << "no method " << name;
    return cf.methods.front();
}

// The attribute of the list named name.
template <typename Attributes>
auto& Attribute(const TClassFile& cf, Attributes& list, std::string_view name) {
    // The names are read through the pool at each lookup, so the attributes searched must still
    // have a valid name index. The list type is a parameter because the class, its fields, its
    // methods and their Code keep attributes in lists of different types.
    for (auto& a : list) {
        if (HexToChars(cf.constant_pool[static_cast<std::size_t>(HexToInt(a.attribute_name_index) - 1)].hex_data) ==
            name) {
            return a;
        }
    }
    ADD_FAILURE() << "no attribute " << name;
    return list.front();
}

// The returned reference points into the method's own attribute list, so changes to max_locals,
// code or the nested attributes go straight into the class that is written out.
TCodeAttribute& Code(TClassFile& cf, std::string_view method) { return Attribute(cf, Method(cf, method).attributes, "Code"); }

// Writes a u2 into an attribute body (hex text) at byte at.
void PutU2(std::string& info, std::size_t at, int value) { info.replace(2 * at, 4, IntToHexText(value, 4)); }

// Each test starts from a fresh compile of the source above. Variant makes the broken classes from
// that result, and the tests hand them both to the command line tool and to a real JVM.
class VerifyFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name goes into the folder name, so tests of this fixture do not write
        // into each other's folders.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = CompileJava("verify-format-" + name, {{"Fmt.java", kFmt}});
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // class that was never compiled.
        ASSERT_FALSE(dir.empty());
    }

    // The compiler's class, edited by edit and written into a folder of its own.
    std::string Variant(const std::string& label, const std::function<void(TClassFile&)>& edit) {
        // The compiler's class is read anew for each variant, so edits never add up from one case
        // to the next.
        std::string bytes = ReadFile(dir + "/Fmt.class");
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TClassFile cf;
        EXPECT_TRUE(ParseClassFile(stream, nullptr, cf).ok());
        edit(cf);
        std::string patched;
        // The edited model must still be writable: a case breaks the meaning of the class, not the
        // writer's ability to lay it out.
        EXPECT_TRUE(ClassFileBytes(cf, patched).ok());
        const std::string out = dir + "/" + label;
        fs::create_directories(out);
        // The file keeps the name Fmt.class, since the JVM looks a class up by its name; the
        // folder is what tells the variants apart.
        WriteFile(out + "/Fmt.class", patched);
        return out;
    }

    std::string dir;
};

// The baseline for the other tests: the unedited class passes both judges, so a refusal of a
// variant comes from its edit.
TEST_F(VerifyFormat, TheCompilersClassPasses) {
    Outcome r = Cli(dir, {"verify", "Fmt.class"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1 passed, 0 failed\n");
    EXPECT_EQ(Jvm(dir, "Fmt").status, 0);
}

// javac writes a lookupswitch with no pairs for a switch with only a
// default: every command takes it, and both listings reassemble it.
TEST_F(VerifyFormat, LookupswitchWithNoPairs) {
    Outcome listing = Cli(dir, {"disasm", "Fmt.class", "2"});
    ASSERT_EQ(listing.status, 0) << listing.out;
    // The opcode stands at offset 1, after iload_0. Two padding bytes bring the operands to offset
    // 4, and default and count take 8 bytes, so the next instruction is at 12. Offsets count from
    // the opcode: 1 + 0x0B = 12.
    EXPECT_NE(listing.out.find("lookupswitch, def:0000000B, count:00000000 ;\n"), std::string::npos) << listing.out;
    Outcome symbolic = Cli(dir, {"disasm", "--symbolic", "Fmt.class", "2"});
    // In symbolic form the same target is a label, and it must stand directly after the switch,
    // where the default leads.
    EXPECT_NE(symbolic.out.find("lookupswitch, def:L1, count:00000000 ;\nL1:\n"), std::string::npos) << symbolic.out;
    // The empty string stands for the plain form; it is left out of the arguments below instead of
    // being passed as an empty one.
    for (const char* form : {"", "--symbolic", "--frames"}) {
        std::vector<std::string> args = {"relist"};
        if (*form) args.push_back(form);
        args.push_back("Fmt.class");
        Outcome r = Cli(dir, args);
        EXPECT_EQ(r.status, 0) << form << r.out;
        // Each of the six methods listed at the top counts as one pass, so the count also shows
        // that no method was left out.
        EXPECT_EQ(r.out, "6 passed, 0 failed\n") << form;
    }
    // Reassembled, the same code again passes, and the JVM runs it.
    WriteFile(dir + "/only.asm", "iload_0\nlookupswitch, def:0000000B, count:00000000\nbipush, 07\nireturn\n");
    // The result goes to a folder of its own, so the JVM loads the reassembled class and not the
    // compiler's.
    fs::create_directories(dir + "/out");
    Outcome applied = Cli(dir, {"apply", "Fmt.class", "2", "only.asm", "-o", "out/Fmt.class"});
    EXPECT_EQ(applied.status, 0) << applied.out;
    // Since main calls only(1), a run that ends with status 0 has gone through the reassembled
    // switch.
    EXPECT_EQ(Jvm(dir + "/out", "Fmt").status, 0);
}

// One row of the table below: edit breaks a freshly parsed class, and finding gives the words
// verify must print for it.
struct Edited {
    const char* label;
    std::function<void(TClassFile&)> edit;
    // The line verify prints after "Fmt.class: ", made from the edited
    // class (indexes differ from compiler to compiler); empty: it passes.
    std::function<std::string(const TClassFile&)> finding;
};

// Builds the opening that findings about a constant share, for example "constant 7 (Class)".
std::string Constant(int index, const char* tag) { return "constant " + std::to_string(index) + " (" + tag + ")"; }

// The table is built on the first call and kept for the life of the program. In each row, edit
// runs on the parsed model and finding on the class read back from disk, so the two share no
// state: finding must work out its indexes again.
const std::vector<Edited>& EditedCases() {
    static const std::vector<Edited> cases = {
        {"class name with dots",
         [](TClassFile& cf) {
             // The text itself is changed here, so the Class constant keeps its name_index. The
             // descriptor of first is a Utf8 of its own and still has its slashes, so the finding
             // is about the Class alone.
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "java/lang/CharSequence") - 1)],
                     "java.lang.CharSequence");
         },
         [](const TClassFile& cf) {
             return Constant(ClassIndex(cf, "java.lang.CharSequence"), "Class") +
                    " names \"java.lang.CharSequence\", which is not a legal class name";
         }},
        {"a method reference's text as a class name",
         [](TClassFile& cf) {
             SetIndex(cf.constant_pool[static_cast<std::size_t>(ClassIndex(cf, "java/lang/CharSequence") - 1)].name_index,
                      AddUtf8(cf, "java/lang/CharSequence.charAt:(I)C"));
         },
         [](const TClassFile& cf) {
             return Constant(ClassIndex(cf, "java/lang/CharSequence.charAt:(I)C"), "Class") +
                    " names \"java/lang/CharSequence.charAt:(I)C\", which is not a legal class name";
         }},
        {"class name with an empty part",
         [](TClassFile& cf) {
             SetIndex(cf.constant_pool[static_cast<std::size_t>(ClassIndex(cf, "java/lang/CharSequence") - 1)].name_index,
                      AddUtf8(cf, "java//lang/CharSequence"));
         },
         [](const TClassFile& cf) {
             return Constant(ClassIndex(cf, "java//lang/CharSequence"), "Class") +
                    " names \"java//lang/CharSequence\", which is not a legal class name";
         }},
        {"descriptor with a dotted class name",
         [](TClassFile& cf) { SetIndex(Method(cf, "first").descriptor_index, AddUtf8(cf, "(Ljava.lang.CharSequence;)I")); },
         [](const TClassFile&) {
             // The descriptor appears twice because the first copy belongs to the method's heading
             // and the second to the complaint.
             return std::string("first (Ljava.lang.CharSequence;)I: the descriptor (Ljava.lang.CharSequence;)I is not "
                                "a method descriptor");
         }},
        {"field name with a dot",
         [](TClassFile& cf) { SetIndex(cf.fields[0].name_index, AddUtf8(cf, "se.ed")); },
         [](const TClassFile&) { return std::string("field \"se.ed\" has a name that is not a legal field name"); }},
        {"field descriptor with a bad class name",
         [](TClassFile& cf) { SetIndex(cf.fields[0].descriptor_index, AddUtf8(cf, "L;")); },
         [](const TClassFile&) {
             return std::string("field seed has the descriptor \"L;\", which is not a legal field descriptor");
         }},
        {"member name with a slash",
         [](TClassFile& cf) { SetIndex(NameAndType(cf, "charAt", "(I)C").name_index, AddUtf8(cf, "char/At")); },
         [](const TClassFile& cf) {
             return Constant(NameAndTypeIndex(cf, "char/At", "(I)C"), "NameAndType") +
                    " has the name \"char/At\", which is not a legal method name";
         }},
        {"method named \" <clinit>\"",
         [](TClassFile& cf) { SetIndex(Method(cf, "<clinit>").name_index, AddUtf8(cf, " <clinit>")); },
         [](const TClassFile&) { return std::string(" <clinit> ()V: the name \" <clinit>\" is not a legal method name"); }},
        {"<clinit> that takes an int",
         [](TClassFile& cf) { SetIndex(Method(cf, "<clinit>").descriptor_index, AddUtf8(cf, "(I)V")); },
         [](const TClassFile&) {
             return std::string("<clinit> (I)V: a class initializer's descriptor must be ()V from version 51 on");
         }},
        {"<clinit> not static",
         [](TClassFile& cf) { PutChars(Method(cf, "<clinit>").access_flags, "0000"); },
         [](const TClassFile&) {
             return std::string("<clinit> ()V: a class initializer must be static from version 51 on (flags 0000)");
         }},
        {"<init> marked bridge",
         [](TClassFile& cf) { PutChars(Method(cf, "<init>").access_flags, "0041"); },
         [](const TClassFile&) { return std::string("<init> ()V: <init> cannot be a bridge method from version 49 on (flags 0041)"); }},
        // Before version 51 such a method is no initializer, and the JVM takes it.
        {"<clinit> that takes an int, version 50",
         [](TClassFile& cf) {
             // A static method that takes an int needs one local for it. Without this the class
             // could be refused for having fewer locals than arguments, which is not what the case
             // is about.
             SetIndex(Code(cf, "<clinit>").max_locals, 1);
             SetIndex(Method(cf, "<clinit>").descriptor_index, AddUtf8(cf, "(I)V"));
             // Hex 0032 is major version 50, the last one before the rule on a class initializer's
             // descriptor applies.
             PutChars(cf.major_version, "0032");
         },
         nullptr},
        // JDK 17 holds every NameAndType named <init> or <clinit> to the
        // initializers' descriptors, whatever refers to it.
        {"<init> of a Methodref that returns an int",
         [](TClassFile& cf) { SetIndex(NameAndType(cf, "<init>", "()V").descriptor_index, AddUtf8(cf, "()I")); },
         [](const TClassFile& cf) {
             return Constant(NameAndTypeIndex(cf, "<init>", "()I"), "NameAndType") +
                    " names <init> with the descriptor ()I, which does not return void";
         }},
        {"an InterfaceMethodref to <init>",
         [](TClassFile& cf) { SetIndex(NameAndType(cf, "charAt", "(I)C").name_index, Utf8Index(cf, "<init>")); },
         [](const TClassFile& cf) {
             // Only the name was redirected, so charAt's descriptor (I)C is still there, and it is
             // the return type char that breaks the rule.
             return Constant(NameAndTypeIndex(cf, "<init>", "(I)C"), "NameAndType") +
                    " names <init> with the descriptor (I)C, which does not return void";
         }},
        {"a Methodref to <clinit>",
         [](TClassFile& cf) { SetIndex(NameAndType(cf, "<init>", "()V").name_index, AddUtf8(cf, "<clinit>")); },
         [](const TClassFile& cf) {
             // The finding names the Methodref and not the NameAndType, so its index has to be
             // found by scanning for the MethodRef (tag 10) that uses this NameAndType.
             const int nt = NameAndTypeIndex(cf, "<clinit>", "()V");
             for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
                 if (ConstTagValue(cf.constant_pool[i].tag) == 10 && HexToInt(cf.constant_pool[i].name_and_type_index) == nt) {
                     return Constant(static_cast<int>(i + 1), "MethodRef") + " names <clinit>, which no instruction may call";
                 }
             }
             // A text that verify does not print, so if no Methodref is found the comparison in
             // the test fails.
             return std::string("no Methodref");
         }},
        {"class attribute named by index 0",
         [](TClassFile& cf) { SetIndex(Attribute(cf, cf.attributes, "SourceFile").attribute_name_index, 0); },
         [](const TClassFile&) {
             return std::string("the class's attribute 0 has attribute_name_index 0, which is nothing, not a Utf8");
         }},
        {"SourceFile past the pool",
         [](TClassFile& cf) { PutU2(Attribute(cf, cf.attributes, "SourceFile").info, 0, Size(cf) + 7); },
         [](const TClassFile& cf) {
             // The edit adds no constant, so the pool read back has the same size and both lambdas
             // arrive at the same index.
             return "the class's SourceFile attribute names constant " + std::to_string(Size(cf) + 7) +
                    ", which is nothing, not a Utf8";
         }},
        {"two SourceFile attributes",
         [](TClassFile& cf) {
             // The class's first attribute is its SourceFile, and an exact copy is enough, since
             // it is the second occurrence that is refused and not its content.
             cf.attributes.push_back(cf.attributes.front());
             // The count is a field apart from the list, so a case that adds an attribute must set
             // it too.
             PutChars(cf.attributes_count, IntToHexText(static_cast<int>(cf.attributes.size()), 4));
         },
         [](const TClassFile&) { return std::string("the class's attributes hold more than one SourceFile"); }},
        {"an interface that is super",
         [](TClassFile& cf) { PutChars(cf.access_flags, "0621"); },
         [](const TClassFile&) { return std::string("an interface cannot be super or an enum (flags 0621)"); }},
        {"an annotation that is no interface",
         [](TClassFile& cf) { PutChars(cf.access_flags, "2021"); },
         [](const TClassFile&) { return std::string("only an interface can be an annotation (flags 2021)"); }},
        {"two NestMembers attributes",
         [](TClassFile& cf) {
             TGenericAttribute nest;
             SetIndex(nest.attribute_name_index, AddUtf8(cf, "NestMembers"));
             // The body is a u2 count of 1 followed by one class index. Each copy is well formed
             // in itself, which leaves the repetition as the fault to be found.
             nest.info = "0001" + IntToHexText(ClassIndex(cf, "Fmt"), 4);
             cf.attributes.push_back(nest);
             cf.attributes.push_back(nest);
             PutChars(cf.attributes_count, IntToHexText(static_cast<int>(cf.attributes.size()), 4));
         },
         [](const TClassFile&) { return std::string("the class has more than one NestMembers attribute"); }},
        {"a LineNumberTable longer than its entries",
         [](TClassFile& cf) { Attribute(cf, Code(cf, "pick").attributes, "LineNumberTable").info += "0000"; },
         [](const TClassFile& cf) {
             // The lookup helpers take a class they may change, while a finding gets a const one,
             // so the search runs on a copy.
             TClassFile copy = cf;
             const std::string& info = Attribute(copy, Code(copy, "pick").attributes, "LineNumberTable").info;
             const std::size_t count = static_cast<std::size_t>(HexToInt(info.substr(0, 4)));
             // The info is hex text, two digits to a byte. The table has a two-byte count and four
             // bytes per entry: with 2 entries it needs 2 + 4 * 2 = 10 bytes, and the two bytes
             // the edit appends make it 12.
             return "pick (I)I: LineNumberTable is " + std::to_string(info.size() / 2) + " bytes long, but " +
                    std::to_string(count) + " entries take " + std::to_string(2 + 4 * count);
         }},
        {"a second attribute named Code",
         [](TClassFile& cf) {
             // The throws clause of main gives it an Exceptions attribute beside its Code.
             // Renaming that one yields a second Code without changing the number of attributes.
             SetIndex(Attribute(cf, Method(cf, "main").attributes, "Exceptions").attribute_name_index,
                      Utf8Index(cf, "Code"));
         },
         [](const TClassFile&) { return std::string("main ([Ljava/lang/String;)V: a method can have only one Code attribute"); }},
        {"a method's Signature naming a Class",
         [](TClassFile& cf) {
             // A method's attribute list has TCodeAttribute as its element type, so even a
             // Signature is built as one, marked opaque and with its body given as hex text in
             // info.
             TCodeAttribute signature;
             signature.opaque = true;
             SetIndex(signature.attribute_name_index, AddUtf8(cf, "Signature"));
             // The body of a Signature is a single u2 that must name a Utf8; here it names the
             // Class constant of Fmt.
             signature.info = IntToHexText(ClassIndex(cf, "Fmt"), 4);
             TMethodInfo& m = Method(cf, "pick");
             m.attributes.push_back(signature);
             PutChars(m.attributes_count, IntToHexText(static_cast<int>(m.attributes.size()), 4));
         },
         [](const TClassFile& cf) {
             return "pick (I)I: the method's Signature attribute names constant " + std::to_string(ClassIndex(cf, "Fmt")) +
                    ", which is a Class, not a Utf8";
         }},
        {"field attribute past the pool",
         [](TClassFile& cf) { SetIndex(cf.fields[1].attributes[0].attribute_name_index, Size(cf) + 1); },
         [](const TClassFile& cf) {
             // The fields keep the order of the source, seed at 0 and K at 1. K is the one used
             // here because its ConstantValue gives it an attribute to edit.
             return "field K: attribute 0 has attribute_name_index " + std::to_string(Size(cf) + 1) +
                    ", which is nothing, not a Utf8";
         }},
        {"method attribute named by a Class",
         [](TClassFile& cf) {
             SetIndex(Attribute(cf, Method(cf, "main").attributes, "Exceptions").attribute_name_index,
                      ClassIndex(cf, "Fmt"));
         },
         [](const TClassFile& cf) {
             // The Exceptions attribute is number 1 because the Code of main comes before it as
             // number 0.
             return "main ([Ljava/lang/String;)V: attribute 1 has attribute_name_index " +
                    std::to_string(ClassIndex(cf, "Fmt")) + ", which is a Class, not a Utf8";
         }},
        {"code attribute past the pool",
         [](TClassFile& cf) {
             SetIndex(Attribute(cf, Code(cf, "pick").attributes, "LineNumberTable").attribute_name_index, Size(cf) + 3);
         },
         [](const TClassFile& cf) {
             return "pick (I)I: the Code's attribute 0 has attribute_name_index " + std::to_string(Size(cf) + 3) +
                    ", which is nothing, not a Utf8";
         }},
        {"local variable named by index 0",
         [](TClassFile& cf) { PutU2(Attribute(cf, Code(cf, "pick").attributes, "LocalVariableTable").info, 6, 0); },
         [](const TClassFile&) {
             return std::string("pick (I)I: LocalVariableTable entry 0 has name_index 0, which is nothing, not a Utf8");
         }},
        {"local variable with a method descriptor",
         [](TClassFile& cf) {
             PutU2(Attribute(cf, Code(cf, "pick").attributes, "LocalVariableTable").info, 8, Utf8Index(cf, "(I)I"));
         },
         [](const TClassFile& cf) {
             return "pick (I)I: LocalVariableTable entry 0 has descriptor_index " + std::to_string(Utf8Index(cf, "(I)I")) +
                    ", which is \"(I)I\", not a field descriptor";
         }},
        {"nonzero switch padding, version 50",
         [](TClassFile& cf) {
             // Two hex digits make a byte, so digit 4 begins byte 2. The lookupswitch is at offset
             // 1 and its operands start at 4, which makes bytes 2 and 3 padding; this sets the
             // first of them to 01.
             Code(cf, "pick").code.replace(4, 2, "01");
             PutChars(cf.major_version, "0032");
         },
         [](const TClassFile&) {
             return std::string("pick (I)I @1, line 2: lookupswitch has padding byte 01, which must be 00 before version 51");
         }},
        {"two methods of one name and descriptor",
         [](TClassFile& cf) { SetIndex(Method(cf, "only").name_index, Utf8Index(cf, "pick")); },
         [](const TClassFile&) { return std::string("two methods are named pick (I)I"); }},
        {"ConstantValue of another type",
         [](TClassFile& cf) {
             // K is a long, so its ConstantValue must name a Long. The edit looks for a String
             // constant (tag 8), which the literal "b" in main puts in the pool.
             std::string& info = Attribute(cf, cf.fields[1].attributes, "ConstantValue").info;
             for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
                 if (ConstTagValue(cf.constant_pool[i].tag) == 8) PutU2(info, 0, static_cast<int>(i + 1));
             }
         },
         [](const TClassFile& cf) {
             const std::string& info = cf.fields[1].attributes[0].info;
             // The body is one u2, so the whole info text converts to the index that the edit
             // wrote.
             return "field K's ConstantValue is constant " + std::to_string(HexToInt(info)) +
                    ", which is a String, not a Long";
         }},
        {"Exceptions naming a Utf8",
         [](TClassFile& cf) {
             // Byte 0 holds the number of exceptions and byte 2 the first index. It should name a
             // Class; the edit gives it the Utf8 that this Class takes its name from.
             PutU2(Attribute(cf, Method(cf, "main").attributes, "Exceptions").info, 2,
                   Utf8Index(cf, "java/lang/Exception"));
         },
         [](const TClassFile& cf) {
             return "main ([Ljava/lang/String;)V: the Exceptions attribute's entry 0 is constant " +
                    std::to_string(Utf8Index(cf, "java/lang/Exception")) + ", which is a Utf8, not a Class";
         }},
        // Modified UTF-8 has no zero byte, and from version 48 no character
        // in a longer form than it needs.
        {"Utf8 with a zero byte",
         [](TClassFile& cf) {
             // The length is given because a string built from the bare literal would end at the
             // zero byte. The text edited is the source file's name, which no code refers to.
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "Fmt.java") - 1)],
                     std::string("Fmt\0java", 8));
         },
         [](const TClassFile& cf) {
             // Bytes count from 0: F, m and t are 0 to 2, so the zero byte is byte 3.
             return Constant(Utf8Index(cf, std::string("Fmt\0java", 8)), "Utf8") + " is not modified UTF-8 from its byte 3";
         }},
        {"Utf8 with a dot in two bytes",
         [](TClassFile& cf) {
             // The bytes C0 AE carry the bits of 2E, the dot, which fits in one byte; the two-byte
             // form is longer than it needs to be.
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "Fmt.java") - 1)], "Fmt\xC0\xAEjava");
         },
         [](const TClassFile& cf) {
             return Constant(Utf8Index(cf, "Fmt\xC0\xAEjava"), "Utf8") + " is not modified UTF-8 from its byte 3";
         }},
        {"Utf8 with a dot in two bytes, version 47",
         [](TClassFile& cf) {
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "Fmt.java") - 1)], "Fmt\xC0\xAEjava");
             // Hex 002F is major version 47, the last one in which the longer form is accepted;
             // the edit is otherwise that of the case before.
             PutChars(cf.major_version, "002F");
         },
         nullptr},
        // A field may be named <init> from version 49 on, not before.
        {"field named <init>, version 61",
         [](TClassFile& cf) { SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "seed") - 1)], "<init>"); },
         nullptr},
        {"field named <clinit>, version 48",
         [](TClassFile& cf) {
             // Rewriting the Utf8 in place renames the field together with the references the code
             // makes to it, so the name itself is the one thing left to judge.
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "seed") - 1)], "<clinit>");
             PutChars(cf.major_version, "0030");
         },
         [](const TClassFile&) { return std::string("field \"<clinit>\" has a name that is not a legal field name"); }},
        // Before version 49 names are Java identifiers; later any text
        // without the separators.
        {"field name with a dash, version 61",
         [](TClassFile& cf) { SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "seed") - 1)], "se-ed"); },
         nullptr},
        {"field name with a dash, version 48",
         [](TClassFile& cf) {
             SetUtf8(cf.constant_pool[static_cast<std::size_t>(Utf8Index(cf, "seed") - 1)], "se-ed");
             // Hex 0030 is major version 48, so the name is held to the rules for a Java
             // identifier, which has no dash.
             PutChars(cf.major_version, "0030");
         },
         [](const TClassFile&) { return std::string("field \"se-ed\" has a name that is not a legal field name"); }},
    };
    return cases;
}

TEST_F(VerifyFormat, EditedClassesAreJudgedAsTheJvmJudgesThem) {
    // Folders are numbered because the labels hold characters such as quotes and angle brackets
    // that do not suit a file name.
    int n = 0;
    for (const Edited& c : EditedCases()) {
        SCOPED_TRACE(c.label);
        const std::string out = Variant("edit" + std::to_string(n++), c.edit);
        Outcome verify = Cli(out, {"verify", "Fmt.class"});
        Outcome jvm = Jvm(out, "Fmt");
        // An empty finding means the variant is legal, and then both verify and the JVM have to
        // accept it.
        if (!c.finding) {
            EXPECT_EQ(verify.status, 0) << verify.out;
            EXPECT_EQ(jvm.status, 0) << jvm.out;
            continue;
        }
        // The finding is worked out from the file that verify has read, so the indexes it names
        // are those of the written class.
        std::string bytes = ReadFile(out + "/Fmt.class");
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TClassFile cf;
        // Even a broken variant must parse: these are errors that verify reports, not ones that
        // stop the reader.
        ASSERT_TRUE(ParseClassFile(stream, nullptr, cf).ok());
        EXPECT_EQ(verify.status, 1);
        // The search covers the file name in front and the line end behind, so extra words at the
        // end of the message fail the test, while further findings on other lines do not.
        EXPECT_NE(verify.out.find("Fmt.class: " + c.finding(cf) + "\n"), std::string::npos) << verify.out;
        EXPECT_NE(verify.out.find("0 passed, 1 failed"), std::string::npos) << verify.out;
        EXPECT_TRUE(JvmRefuses(jvm)) << jvm.out;
    }
}

// The one decoder: where each broken instruction starts, why, and its
// length wherever the bytes tell it.
TEST(InstructionDecoder, TellsWhyAnInstructionIsBroken) {
    // DecodeAt is to start at offset at. A length of 0 means that the length is not checked, as
    // for the faults where the bytes do not tell it.
    struct Case {
        std::vector<uint8_t> code;
        uint32_t at;
        jvm::CodeFault fault;
        uint32_t length;
    };
    // Lengths include the switch padding. The legal lookupswitch at offset 1 has 2 padding bytes
    // and 8 bytes of operands: 1 + 2 + 8 = 11. The one at offset 0 that claims one pair takes 1 +
    // 3 + 8 + 8 = 20, though just 12 bytes are there. The two SwitchBounds cases have a count of
    // -1 and a low key of 5 above a high key of 4.
    const Case cases[] = {
        {{0x00, 0x10, 0x05}, 1, jvm::CodeFault::None, 2},                           // bipush
        {{0x11, 0x00}, 0, jvm::CodeFault::CutOff, 3},                               // sipush short of a byte
        {{0xCA}, 0, jvm::CodeFault::NoSuchOpcode, 0},                               // breakpoint
        {{0xC4}, 0, jvm::CodeFault::WideCutOff, 0},                                 // wide alone
        {{0xC4, 0x60, 0x00, 0x00}, 0, jvm::CodeFault::BadWide, 4},                  // wide iadd
        {{0xC4, 0x84, 0x00, 0x01, 0x00}, 0, jvm::CodeFault::CutOff, 6},             // wide iinc short
        {{0x00, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00}, 1, jvm::CodeFault::None, 11},
        {{0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, jvm::CodeFault::CutOff, 0},       // no room for the count
        {{0xAB, 0, 0, 0, 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF}, 0, jvm::CodeFault::SwitchBounds, 0},
        {{0xAB, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1}, 0, jvm::CodeFault::SwitchCutOff, 20},
        {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 4}, 0, jvm::CodeFault::SwitchBounds, 0},
        {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3}, 0, jvm::CodeFault::None, 20},
    };
    for (const Case& c : cases) {
        jvm::Decoded d;
        EXPECT_EQ(jvm::DecodeAt(c.code, c.at, d), c.fault) << int(c.code[c.at]) << " of " << c.code.size();
        // The offset must be set for a faulty instruction too, so that a caller can say where it
        // stands.
        EXPECT_EQ(d.offset, c.at);
        if (c.length != 0) {
            EXPECT_EQ(d.length, c.length) << int(c.code[c.at]) << " of " << c.code.size();
        }
    }
    // The switch's targets: its default first, then its cases.
    const std::vector<uint8_t> table = {0x00, 0xAA, 0, 0, 0, 0, 0, 0x13, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x13, 0, 0, 0, 0x14};
    jvm::Decoded d;
    ASSERT_EQ(jvm::DecodeAt(table, 1, d), jvm::CodeFault::None);
    // The tableswitch starts at offset 1 and runs to the end of the 24 bytes: opcode, 2 padding
    // bytes, 12 bytes for default, low and high, and two offsets of 4 bytes, 23 in all.
    EXPECT_EQ(d.length, 23u);
    std::vector<int64_t> targets;
    jvm::ForEachTarget(table, d, [&](int64_t t) { targets.push_back(t); });
    // Targets come out as positions in the code, not as offsets from the opcode: 1 + 0x13 = 0x14
    // for the default and key 1, and 1 + 0x14 = 0x15 for key 2. Position 0x14 lies inside the
    // switch itself, so decoding does not judge where a target leads.
    EXPECT_EQ(targets, (std::vector<int64_t>{0x14, 0x14, 0x15}));
}

// Modified UTF-8 as the JVM reads it, wherever the bad byte falls in a text
// read eight bytes at a time.
TEST(ModifiedUtf8, WhereTheBytesStopBeingLegal) {
    // The result when no byte is illegal, the same value that a failed string search gives.
    constexpr std::size_t kNone = std::string_view::npos;
    // The literal with C0 80 is split before its b because a hex escape takes in every hex digit
    // that follows, and b would be read as one.
    const struct {
        std::string text;
        int major;
        // Counts from 0 to the first byte of the bad character, not to where the reading fails:
        // the cut-off E2 82 after abc gives 3, although the missing byte would be at 5.
        std::size_t bad;
    } cases[] = {
        {"java/lang/StringBuilder", 61, kNone},
        {"caf\xC3\xA9 \xE2\x82\xAC", 61, kNone},            // two and three bytes
        {"a\xC0\x80" "b", 61, kNone},             // zero, the one two-byte form allowed
        {"java/lang/StringBuilde\xFF", 61, 22},                 // in the last eight of a long text
        {"java/lang/String\x80uilder", 61, 16},                 // a continuation byte alone
        {std::string("java/lang/\0tring", 17), 61, 10},
        {"abc\xE2\x82", 61, 3},                                // cut off
        {"abc\xC1\x81", 61, 3},                                // 'A' in two bytes
        {"abc\xC1\x81", 47, kNone},                            // which old classes may hold
        {"\xE0\x81\x81 and more text after it", 61, 0},
    };
    for (const auto& c : cases) {
        // The version decides in one pair of cases: C1 81 spells 41, the letter A, in two bytes,
        // which is refused at 61 and accepted at 47.
        EXPECT_EQ(jvm::BadModifiedUtf8(c.text, c.major), c.bad) << c.text;
    }
}

// Code an apply makes: refused unless --no-verify, found by verify, refused
// by the JVM.
struct Listed {
    const char* label;
    // The method's number in the class, as apply takes it; it must agree with the name that begins
    // the finding.
    int method;
    std::vector<std::string> listing;
    const char* finding;
};

// In the switch listings the first case body is at 1 + 0x23 = 36, right after a switch of 35
// bytes, and each body takes 3 bytes, so the default is at 1 + 0x2C = 45. The targets are
// therefore sound and the keys alone are wrong. For charAt the right count is 2: one slot for the
// receiver and one for the int.
const Listed kListed[] = {
    {"lookupswitch keys out of order", 1,
     {"iload_0", "lookupswitch, def:0000002C, count:00000003, 00000005: 00000023, 00000001: 00000026, 00000009: 00000029",
      "bipush, 0A", "ireturn", "bipush, 32", "ireturn", "bipush, 5A", "ireturn", "getstatic, 0007", "ireturn"},
     "pick (I)I @1, line 2: lookupswitch key 1 follows key 5: the keys must rise"},
    {"lookupswitch with a repeated key", 1,
     {"iload_0", "lookupswitch, def:0000002C, count:00000003, 00000001: 00000023, 00000005: 00000026, 00000005: 00000029",
      "bipush, 0A", "ireturn", "bipush, 32", "ireturn", "bipush, 5A", "ireturn", "getstatic, 0007", "ireturn"},
     "pick (I)I @1, line 2: lookupswitch key 5 follows key 5: the keys must rise"},
    {"invokeinterface count of the arguments alone", 3, {"aload_0", "iconst_0", "invokeinterface, 000D, 01, 00", "ireturn"},
     "first (Ljava/lang/CharSequence;)I @2, line 3: invokeinterface has the count 1, its descriptor (I)C needs 2"},
    {"invokeinterface fourth byte", 3, {"aload_0", "iconst_0", "invokeinterface, 000D, 02, 01", "ireturn"},
     "first (Ljava/lang/CharSequence;)I @2, line 3: invokeinterface needs a zero fourth byte, found 01"},
};

TEST_F(VerifyFormat, ListedCodeIsFoundWhereTheJvmRefusesIt) {
    // The listings name the pool by index: the compiler's must be as above.
    Outcome pick = Cli(dir, {"disasm", "Fmt.class", "1"});
    // Another compiler may number the pool differently. These two checks then stop the test here,
    // before a listing could name the wrong constant.
    ASSERT_NE(pick.out.find("getstatic, 0007 ; <Fmt/seed I>"), std::string::npos) << pick.out;
    Outcome first = Cli(dir, {"disasm", "Fmt.class", "3"});
    ASSERT_NE(first.out.find("invokeinterface, 000D, 02, 00 ; <java/lang/CharSequence/charAt (I)C>"), std::string::npos)
        << first.out;
    int n = 0;
    for (const Listed& c : kListed) {
        SCOPED_TRACE(c.label);
        const std::string out = dir + "/list" + std::to_string(n++);
        fs::create_directories(out);
        // Headed as disasm heads it, so that apply and verify name one line.
        const std::string finding = c.finding;
        // The name is the finding's text up to its first space: "pick (I)I @1, ..." for method 1
        // gives the heading "== 1 pick".
        std::string text = "== " + std::to_string(c.method) + " " + finding.substr(0, finding.find(' ')) + "\n";
        for (const std::string& line : c.listing) text += line + "\n";
        WriteFile(out + ".asm", text);
        Outcome refused = Cli(dir, {"apply", "Fmt.class", std::to_string(c.method), out + ".asm", "-o", out + "/Fmt.class"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find(c.finding), std::string::npos) << refused.out;
        // The folder was created above, so this shows that the refused apply left no class behind
        // in it.
        EXPECT_FALSE(fs::exists(out + "/Fmt.class"));
        // The same listing with the check turned off must be written, which gives verify and the
        // JVM a file to judge.
        Outcome made = Cli(dir, {"apply", "Fmt.class", std::to_string(c.method), out + ".asm", "--no-verify", "-o",
                                 out + "/Fmt.class"});
        ASSERT_EQ(made.status, 0) << made.out;
        Outcome verify = Cli(out, {"verify", "Fmt.class"});
        EXPECT_EQ(verify.status, 1);
        // The same words are expected as from apply above, now from a class read from disk, where
        // the listing is no longer at hand.
        EXPECT_NE(verify.out.find(std::string("Fmt.class: ") + c.finding + "\n"), std::string::npos) << verify.out;
        EXPECT_TRUE(JvmRefuses(Jvm(out, "Fmt"))) << c.label;
    }
}

}  // namespace
}  // namespace telmora::test
