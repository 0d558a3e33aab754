// The reader, the constant-pool texts and the writer on arbitrary bytes.
//
// A failed load leaves nothing behind and says where it stopped. A load that
// succeeds must write back exactly the bytes it read, and those bytes must
// read again into the same model with the same texts. Every method's code
// then goes through the disassembler (with this class's pool comments) and
// the assembler, and must come back whole wherever it is well formed.
// Removing a method must leave a class that still loads. No stage may ask for
// memory out of proportion to the file.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "classio/MethodRemoval.h"
#include "hextext/HexBlocks.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

// Loading and the pool texts: the model keeps a fixed-size record per
// constant (about 40 times the 3 bytes a Class entry takes in the file) and
// the pool texts have a budget of 1 MB plus 16 bytes per file byte.
constexpr int64_t kLoadPerByte = 96;
constexpr int64_t kLoadFixed = 4 << 20;
// One method's listing: a line per instruction, pool comments within their
// budget of 1 MB plus 16 per code digit.
constexpr int64_t kListingPerByte = 96;
constexpr int64_t kListingFixed = 4 << 20;

template <std::size_t N>
bool Same(const HexField<N>& a, const HexField<N>& b) {
    return a.d == b.d;
}

bool SameAttribute(const TGenericAttribute& a, const TGenericAttribute& b) {
    return Same(a.attribute_name_index, b.attribute_name_index) &&
           Same(a.attribute_length, b.attribute_length) && a.info == b.info;
}

template <typename T, typename F>
bool SameArray(const std::vector<T>& a, const std::vector<T>& b, F same) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool SameConst(const TConstPool& a, const TConstPool& b) {
    return a.display_text == b.display_text && a.hex_data == b.hex_data &&
           Same(a.length, b.length) && Same(a.tag, b.tag) && Same(a.class_index, b.class_index) &&
           Same(a.name_and_type_index, b.name_and_type_index) &&
           Same(a.string_index, b.string_index) && Same(a.bytes, b.bytes) &&
           Same(a.high_bytes, b.high_bytes) && Same(a.low_bytes, b.low_bytes) &&
           Same(a.name_index, b.name_index) && Same(a.descriptor_index, b.descriptor_index) &&
           Same(a.reference_kind, b.reference_kind) && Same(a.reference_index, b.reference_index) &&
           Same(a.bootstrap_method_attr_index, b.bootstrap_method_attr_index);
}

bool SameCode(const TCodeAttribute& a, const TCodeAttribute& b) {
    auto sameEntry = [](const TExceptionTableEntry& x, const TExceptionTableEntry& y) {
        return Same(x.start_pc, y.start_pc) && Same(x.end_pc, y.end_pc) &&
               Same(x.handler_pc, y.handler_pc) && Same(x.catch_type, y.catch_type);
    };
    return a.opaque == b.opaque && a.info == b.info &&
           Same(a.attribute_name_index, b.attribute_name_index) &&
           Same(a.attribute_length, b.attribute_length) && Same(a.max_stack, b.max_stack) &&
           Same(a.max_locals, b.max_locals) && Same(a.code_length, b.code_length) &&
           a.code == b.code && Same(a.exception_table_length, b.exception_table_length) &&
           SameArray(a.exception_table, b.exception_table, sameEntry) &&
           Same(a.attributes_count, b.attributes_count) &&
           SameArray(a.attributes, b.attributes, SameAttribute);
}

bool SameField(const TFieldInfo& a, const TFieldInfo& b) {
    return Same(a.access_flags, b.access_flags) && Same(a.name_index, b.name_index) &&
           Same(a.descriptor_index, b.descriptor_index) &&
           Same(a.attributes_count, b.attributes_count) &&
           SameArray(a.attributes, b.attributes, SameAttribute);
}

bool SameMethod(const TMethodInfo& a, const TMethodInfo& b) {
    return Same(a.access_flags, b.access_flags) && Same(a.name_index, b.name_index) &&
           Same(a.descriptor_index, b.descriptor_index) &&
           Same(a.attributes_count, b.attributes_count) &&
           SameArray(a.attributes, b.attributes, SameCode);
}

bool SameClass(const TClassFile& a, const TClassFile& b) {
    return Same(a.magic, b.magic) && Same(a.minor_version, b.minor_version) &&
           Same(a.major_version, b.major_version) &&
           Same(a.constant_pool_count, b.constant_pool_count) &&
           SameArray(a.constant_pool, b.constant_pool, SameConst) &&
           Same(a.access_flags, b.access_flags) && Same(a.this_class, b.this_class) &&
           Same(a.super_class, b.super_class) && Same(a.interfaces_count, b.interfaces_count) &&
           a.interfaces == b.interfaces && Same(a.fields_count, b.fields_count) &&
           SameArray(a.fields, b.fields, SameField) && Same(a.methods_count, b.methods_count) &&
           SameArray(a.methods, b.methods, SameMethod) &&
           Same(a.attributes_count, b.attributes_count) &&
           SameArray(a.attributes, b.attributes, SameAttribute);
}

bool IsEmpty(const TClassFile& cf) {
    return cf.magic.empty() && cf.constant_pool.empty() && cf.fields.empty() &&
           cf.methods.empty() && cf.attributes.empty() && cf.interfaces.empty();
}

Status Load(const uint8_t* data, std::size_t size, TClassFile& cf, std::size_t& consumed) {
    ClassByteStream stream(data, size);
    BoundedProgress progress(static_cast<int64_t>(size));
    Status status = ParseClassFile(stream, &progress, cf);
    consumed = stream.position();
    return status;
}

// The tags a class file can hold, written out here rather than taken from the
// reader's table.
bool IsFormatTag(int tag) {
    return (tag >= 1 && tag <= 12) || (tag >= 15 && tag <= 20);
}

// An unknown tag stops the load with the fixed three-line text naming the
// tag's value and its pool position, at the tag's own byte.
void CheckUnknownTag(const Status& status, const uint8_t* data, std::size_t size) {
    Check(status.offset < size, "an unknown tag names no byte of the file");
    const int tag = data[status.offset];
    Check(!IsFormatTag(tag), "a tag of the format was called unknown");
    const std::string head = "ErroR!!!\nConstant type:" + std::to_string(tag) + "\nN Const Pool:";
    Check(status.text.compare(0, head.size(), head) == 0,
          "the unknown-tag text does not name the tag");
    const std::string position = status.text.substr(head.size());
    Check(!position.empty() && position.find_first_not_of("0123456789") == std::string::npos,
          "the unknown-tag text does not end with the pool position");
    Check(status.what == "constant_pool[" + position + "].tag",
          "the unknown tag's field and its text disagree");
}

void CheckListings(const TClassFile& cf) {
    for (const TMethodInfo& m : cf.methods) {
        for (const TCodeAttribute& a : m.attributes) {
            if (a.opaque) {
                continue;
            }
            MemoryMeter::Start();
            {
                std::vector<std::string> listing = DisassembleCode(a.code, true, cf);
                Result<std::string> back = AssembleCode(listing);
                if (DisassemblyAgrees(a.code)) {
                    Check(back.ok(), "the listing of well-formed code does not reassemble");
                    Check(*back == a.code, "well-formed code changed through its listing");
                } else {
                    Check(back.ok() || IsSyntaxFailure(back.status(), listing.size()),
                          "a refused listing does not say which line");
                }
            }
            MemoryMeter::Stop();
            CheckMemory("listing", a.code.size() / 2, kListingPerByte, kListingFixed);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadShippedOpcodeTable();
    return 0;
}

namespace {

// The same bytes read without a progress sink, which takes the reader's
// fast paths (with the wide blocks and without, where the processor has
// them), into a record that earlier inputs filled: the same outcome and the
// same model (texts made alike) as the load entry by entry; asked for the
// Utf8 texts, each is the single-byte characters of its hex and no other
// entry has one.
void CheckFastRead(const uint8_t* data, std::size_t size, const Status& status,
                   const TClassFile& cf) {
    static TClassFile reused;
    for (int round = 0; round < 4; ++round) {
        const Utf8Texts texts = round % 2 == 0 ? Utf8Texts::None : Utf8Texts::Bytes;
        hexblocks::SetWideBlocks(round < 2);
        ClassByteStream stream(data, size);
        const Status again = ParseClassFile(stream, nullptr, reused, texts);
        Check(again.ok() == status.ok() && again.code == status.code &&
                  again.offset == status.offset && again.what == status.what &&
                  again.text == status.text,
              "the fast read ends otherwise than the read entry by entry");
        if (!again.ok()) {
            Check(IsEmpty(reused), "a failed fast read left a half-read class");
            continue;
        }
        if (texts == Utf8Texts::None) {
            ResolveConstPool(reused);  // as cf's were
            Check(SameClass(reused, cf), "the fast read gives another model");
            continue;
        }
        for (const TConstPool& e : reused.constant_pool) {
            const bool utf8 = e.tag.d[0] == '0' && e.tag.d[1] == '1';
            Check(e.display_text == (utf8 ? HexToChars(e.hex_data) : std::string()),
                  "a Utf8 text read from the file is not that of its hex");
        }
    }
    hexblocks::SetWideBlocks(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TClassFile cf;
    std::size_t consumed = 0;

    MemoryMeter::Start();
    Status status = Load(data, size, cf, consumed);
    if (status.ok()) {
        ResolveConstPool(cf);
    }
    MemoryMeter::Stop();
    CheckMemory("load and pool texts", size, kLoadPerByte, kLoadFixed);
    CheckFastRead(data, size, status, cf);

    if (!status.ok()) {
        Check(IsEmpty(cf), "a failed load left a half-read class");
        Check(!status.text.empty() && !status.what.empty(), "a failed load does not say why");
        Check(status.offset <= size, "a failed load names an offset outside the file");
        if (status.code == Status::UnknownTag) {
            CheckUnknownTag(status, data, size);
        } else {
            Check(status.code == Status::Truncated || status.code == Status::BadCount,
                  "a load failed for a reason the reader does not give");
            Check(status.text.find(" while reading " + status.what + " at byte offset " +
                                   std::to_string(status.offset)) != std::string::npos,
                  "a load failure does not say where it stopped");
        }
        return 0;
    }
    Check(status.text.empty() && status.what.empty(), "a successful load says something");
    Check(consumed <= size, "the reader went past the end");

    // What was read is written back byte for byte.
    const std::string hex = BuildClassFileHex(cf);
    std::string expected;
    AppendBytesAsHex(expected, data, consumed);
    Check(hex == expected, "the written class differs from the bytes read");
    for (bool wide : {false, true}) {
        hexblocks::SetWideBlocks(wide);
        std::string direct;
        Check(BuildClassFileBytes(cf, direct) &&
                  direct == std::string(reinterpret_cast<const char*>(data), consumed),
              "the bytes written straight from the model differ from the bytes read");
    }

    // And those bytes read into the same model.
    std::string bytes;
    Check(HexToBytes(hex, bytes), "the writer produced a text that is not hex");
    TClassFile again;
    std::size_t againConsumed = 0;
    Status againStatus =
        Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), again, againConsumed);
    Check(againStatus.ok(), "the written class does not load");
    Check(againConsumed == bytes.size(), "the written class has bytes the reader does not read");
    ResolveConstPool(again);
    Check(BuildClassFileHex(again) == hex, "the re-read class writes differently");
    Check(SameClass(cf, again), "the re-read class differs from the first in a field");

    CheckListings(cf);

    if (!again.methods.empty()) {
        const TMethodInfo last = again.methods.back();
        Check(RemoveMethod(again, 0), "the first method could not be removed");
        std::string removed;
        Check(HexToBytes(BuildClassFileHex(again), removed), "the writer produced bad hex");
        TClassFile third;
        std::size_t thirdConsumed = 0;
        Check(Load(reinterpret_cast<const uint8_t*>(removed.data()), removed.size(), third,
                   thirdConsumed)
                  .ok(),
              "a class without its first method does not load");
        Check(third.methods.size() == cf.methods.size() - 1 &&
                  (third.methods.empty() || SameMethod(third.methods.back(), last)),
              "removing the first method changed the others");
    }
    return 0;
}
