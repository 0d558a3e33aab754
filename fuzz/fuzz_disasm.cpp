// The disassembler on arbitrary code text with the shipped opcode table, then
// the assembler on its listing.
//
// The first input byte chooses the form: bit 0 asks for comments, bit 1 takes
// the rest as a code text as it stands (any characters, odd lengths, lower
// case) instead of as bytes to be spelled in hex. Whenever the code is made of
// whole, well-formed instructions of the table, its listing must reassemble
// to exactly the same code without a message.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

// A line per instruction of at least one byte; pool comments come from the
// small pool below.
constexpr int64_t kPerByte = 96;
constexpr int64_t kFixed = 1 << 20;

// A pool for the comments: 1 Utf8 "java/lang/Object", 2 Class #1,
// 3 Utf8 "toString", 4 Utf8 "()Ljava/lang/String;", 5 NameAndType #3 #4,
// 6 MethodRef #2 #5, 7 String #3, 8 Integer -1.
const TClassFile& CommentPool() {
    static const TClassFile cf = [] {
        std::string hex =
            "CAFEBABE00000034"
            "0009"
            "0100106A6176612F6C616E672F4F626A656374"
            "070001"
            "010008746F537472696E67"
            "01001428294C6A6176612F6C616E672F537472696E673B"
            "0C00030004"
            "0A00020005"
            "080003"
            "03FFFFFFFF"
            "0021000200020000000000000000";
        std::string bytes;
        HexToBytes(hex, bytes);
        ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TClassFile c;
        Check(ParseClassFile(s, nullptr, c).ok(), "the comment pool does not load");
        ResolveConstPool(c);
        return c;
    }();
    return cf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadShippedOpcodeTable();
    CommentPool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool withComments = (data[0] & 1) != 0;
    const bool asText = (data[0] & 2) != 0;
    std::string code;
    if (asText) {
        code.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        AppendBytesAsHex(code, data + 1, size - 1);
    }

    MemoryMeter::Start();
    {
        std::vector<std::string> listing = DisassembleCode(code, withComments, CommentPool());
        Check(listing.size() <= code.size() / 2, "more lines than instructions could start");
        Result<std::string> back = AssembleCode(listing);
        Check(back.ok() || IsSyntaxFailure(back.status(), listing.size()),
              "a refused listing does not say which line");
        if (DisassemblyAgrees(code)) {
            Check(back.ok(), "the listing of well-formed code does not reassemble");
            Check(*back == UpperAscii(code), "well-formed code changed through its listing");
        }
    }
    MemoryMeter::Stop();
    CheckMemory("disassembly", size, kPerByte, kFixed);
    return 0;
}
