/*
 * Reads the instruction set from a text file into three parallel arrays, and looks up operand
 * kinds by name in a fixed table. A load opens the file first, then resets the table under a fresh
 * revision and fills one entry per line. The lookup needs no load before it.
 */
#include "ClassFile/OpcodeTable.h"

#include <cerrno>
#include <cstring>
#include <atomic>
#include <fstream>

#include "hextext/hextext.h"

namespace telmora {

// The order must match OperandKindNumber, because FindOperandKind makes the number from the
// position: index 0 is kSign2Byte, 1.
const std::array<OperandKind, 18> OperandKinds = {{
    {"sign2byte", 4},
    {"indexpool", 4},
    {"opcode", 2},
    {"2byte", 4},
    {"const", 2},
    {"indexbyte", 2},
    {"constbyte", 2},
    {"count", 2},
    {"dimensions", 2},
    {"sign4byte", 8},
    {"defaultbyte", 8},
    {"nIn", 8},
    {"nTo", 8},
    {"nbutes...", 8},
    {"0-3b", 0},
    {"nCount", 8},
    {"nN", 8},
    {"index", 2},
}};

TOpcodeTable OpcodeTable;

namespace {

Status IoError(const std::string& what, const std::string& path, int err) {
    Status s = Status::Fail(err == ENOENT ? Status::NotFound : Status::OpenFailed,
                            what + " \"" + path + "\": " + std::strerror(err != 0 ? err : EIO));
    s.path = path;
    return s;
}

}  // namespace

Status LoadOpcodeTable(const std::string& path, TOpcodeTable& table) {
    errno = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return IoError("Cannot open the opcode table", path, errno);
    }

    // Counting starts at 1, which leaves 0 to tables filled by hand; the atomic keeps the numbers
    // unique across threads.
    static std::atomic<uint64_t> loads{0};
    table.revision = ++loads;
    table.OpcodeHex.assign(kMinOpcodeEntries, std::string());
    table.OpcodeSpec.assign(kMinOpcodeEntries, std::string());
    table.OpcodeMnemonic.assign(kMinOpcodeEntries, std::string());

    std::string line;
    for (int i = 0; i < kMaxOpcodeLines; ++i) {
        if (!std::getline(in, line)) {
            if (in.bad()) {
                return IoError("Cannot read the opcode table", path, errno);
            }
            break;
        }
        // Lines may end with CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // i is never more than one entry past the end, so one new entry is enough; the 202nd line
        // is the first to need it.
        if (static_cast<std::size_t>(i) >= table.size()) {
            table.OpcodeHex.emplace_back();
            table.OpcodeSpec.emplace_back();
            table.OpcodeMnemonic.emplace_back();
        }
        // Characters 3 and 4 are the opcode, from character 6 on stands the spec.
        std::string_view l(line);
        // The line "  b1 return" gives "b1", before upper-casing, and the spec "return"; a line
        // too short for a part leaves that part empty.
        table.OpcodeHex[i] = UpperCaseCp1251(l.size() > 2 ? l.substr(2, 2) : std::string_view());
        table.OpcodeSpec[i] = std::string(l.size() > 5 ? l.substr(5) : std::string_view());
        table.OpcodeMnemonic[i] = FirstListItem(table.OpcodeSpec[i]);
    }
    return {};
}

int FindOperandKind(std::string_view name, int& kind) {
    kind = 0;
    int width = 0;
    for (std::size_t k = 0; k < OperandKinds.size(); ++k) {
        if (EqualsIgnoringAsciiCase(name, OperandKinds[k].name)) {
            kind = static_cast<int>(k) + 1;
            width = OperandKinds[k].width;
        }
    }
    // "0-3b" has width 0 and so gets 2 like an unknown name; kind still tells them apart, 15
    // against 0.
    return width == 0 ? 2 : width;
}

}  // namespace telmora
