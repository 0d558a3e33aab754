#include "frames/Code.h"

#include "hextext/hextext.h"

namespace telmora::frames {

namespace {

// Length of each fixed-size instruction; 0 for switches, wide and opcodes the
// JVM does not have.
constexpr uint8_t kLength[256] = {
    // 0x00 - 0x0F: constants
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x10 bipush, sipush, ldc, ldc_w, ldc2_w, xload, 0x1A.. xload_n
    2, 3, 2, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
    // 0x20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x30: ..xaload, 0x36 xstore
    1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1,
    // 0x40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x50
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x70
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80: 0x84 iinc
    1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x90: 0x99.. if<cond>
    1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3,
    // 0xA0: if_icmp*, goto, jsr, ret, switches, returns
    3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0, 0, 1, 1, 1, 1,
    // 0xB0: returns, field and method access, new..
    1, 1, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 2, 3, 1, 1,
    // 0xC0: checkcast, instanceof, monitors, wide, multianewarray, ifnull, goto_w, jsr_w
    3, 3, 1, 1, 0, 4, 3, 3, 5, 5, 0, 0, 0, 0, 0, 0,
};

bool IsValidOpcode(uint8_t op) {
    return kLength[op] != 0 || op == kTableswitch || op == kLookupswitch || op == kWide;
}

Status Bad(std::string text, uint32_t offset) {
    Status s = Status::Fail(Status::Syntax, std::move(text));
    s.offset = offset;
    s.what = "code";
    return s;
}

}  // namespace

Result<DecodedCode> DecodeCode(std::string_view hex) {
    std::string raw;
    if (!HexToBytes(hex, raw)) {
        return Status::Fail(Status::BadText, "the code is not hex text");
    }
    return DecodeBytes(std::vector<uint8_t>(raw.begin(), raw.end()));
}

Result<DecodedCode> DecodeBytes(std::vector<uint8_t> bytes) {
    DecodedCode c;
    c.bytes = std::move(bytes);
    if (Status s = Decode(c); !s) {
        return s;
    }
    return c;
}

Status Decode(DecodedCode& c) {
    const uint32_t n = c.Size();
    c.indexAt.assign(n + 1, -1);
    c.insns.reserve(n / 2 + 1);  // instructions take about two bytes
    // The instructions a record already holds are written over, so that their
    // targets keep their room from method to method; whatever way the
    // decoding ends, the record holds exactly those it decoded.
    std::size_t count = 0;
    // Records past those decoded go, but the room of their targets is kept
    // for the records a longer method makes later, which would otherwise
    // allocate for every branch they hold.
    thread_local std::vector<std::vector<uint32_t>> spareTargets;
    struct Cut {
        std::vector<Instruction>& insns;
        const std::size_t& count;
        ~Cut() {
            constexpr std::size_t kMaxSpares = 1 << 14, kMaxTargets = 64;
            for (std::size_t k = count; k < insns.size() && spareTargets.size() < kMaxSpares; ++k) {
                std::vector<uint32_t>& t = insns[k].targets;
                if (t.capacity() != 0 && t.capacity() <= kMaxTargets) {
                    spareTargets.push_back(std::move(t));
                }
            }
            insns.resize(count);
        }
    } cut{c.insns, count};
    uint32_t at = 0;
    while (at < n) {
        if (count == c.insns.size()) {
            Instruction& made = c.insns.emplace_back();
            if (!spareTargets.empty()) {
                made.targets = std::move(spareTargets.back());
                spareTargets.pop_back();
            }
        }
        Instruction& insn = c.insns[count];
        insn.targets.clear();
        insn.wide = false;
        insn.length = 0;
        insn.offset = at;
        insn.opcode = c.bytes[at];
        const uint8_t op = insn.opcode;
        if (!IsValidOpcode(op)) {
            return Bad("no JVM instruction has opcode " + IntToHexText(op, 2) + " (offset " +
                           std::to_string(at) + ")",
                       at);
        }
        auto need = [&](uint64_t len) { return uint64_t(at) + len <= n; };
        if (op == kWide) {
            if (!need(2)) {
                return Bad("wide is cut off by the end of the code", at);
            }
            const uint8_t m = c.bytes[at + 1];
            const bool load = (m >= 0x15 && m <= 0x19) || (m >= 0x36 && m <= 0x3A) || m == kRet;
            if (!load && m != kIinc) {
                return Bad("wide cannot modify opcode " + IntToHexText(m, 2) + " (offset " +
                               std::to_string(at) + ")",
                           at);
            }
            insn.wide = true;
            insn.opcode = m;
            insn.length = m == kIinc ? 6 : 4;
        } else if (op == kTableswitch || op == kLookupswitch) {
            const uint32_t base = (at + 4) & ~3u;
            // A lookupswitch with no pairs has only its default and count.
            if (uint64_t(base) + (op == kTableswitch ? 12 : 8) > n) {
                return Bad("switch is cut off by the end of the code", at);
            }
            const int32_t def = S4(c.bytes, base);
            insn.targets.push_back(static_cast<uint32_t>(int64_t(at) + def));
            if (op == kTableswitch) {
                const int64_t low = S4(c.bytes, base + 4), high = S4(c.bytes, base + 8);
                if (high < low || uint64_t(base) + 12 + 4 * uint64_t(high - low + 1) > n) {
                    return Bad("tableswitch bounds do not fit the code (offset " +
                                   std::to_string(at) + ")",
                               at);
                }
                for (int64_t k = 0; k <= high - low; ++k) {
                    insn.targets.push_back(static_cast<uint32_t>(
                        int64_t(at) + S4(c.bytes, static_cast<uint32_t>(base + 12 + 4 * k))));
                }
                insn.length = static_cast<uint32_t>(base + 12 + 4 * (high - low + 1) - at);
            } else {
                const int64_t pairs = S4(c.bytes, base + 4);
                if (pairs < 0 || uint64_t(base) + 8 + 8 * uint64_t(pairs) > n) {
                    return Bad("lookupswitch pairs do not fit the code (offset " +
                                   std::to_string(at) + ")",
                               at);
                }
                for (int64_t k = 0; k < pairs; ++k) {
                    insn.targets.push_back(static_cast<uint32_t>(
                        int64_t(at) + S4(c.bytes, static_cast<uint32_t>(base + 12 + 8 * k))));
                }
                insn.length = static_cast<uint32_t>(base + 8 + 8 * pairs - at);
            }
        } else {
            insn.length = kLength[op];
            if (!need(insn.length)) {
                return Bad("the instruction at offset " + std::to_string(at) +
                               " is cut off by the end of the code",
                           at);
            }
            if ((op >= kIfeq && op <= kJsr) || op == kIfnull || op == kIfnonnull) {
                insn.targets.push_back(static_cast<uint32_t>(
                    int64_t(at) + static_cast<int16_t>(U2(c.bytes, at + 1))));
            } else if (op == kGotoW || op == kJsrW) {
                insn.targets.push_back(static_cast<uint32_t>(int64_t(at) + S4(c.bytes, at + 1)));
            }
        }
        if (!need(insn.length)) {
            return Bad("the instruction at offset " + std::to_string(at) +
                           " is cut off by the end of the code",
                       at);
        }
        c.indexAt[at] = static_cast<int32_t>(count);
        at += insn.length;
        ++count;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const Instruction& insn = c.insns[k];
        for (uint32_t t : insn.targets) {
            if (c.At(t) < 0) {
                return Bad("the branch at offset " + std::to_string(insn.offset) +
                               " goes to offset " + std::to_string(static_cast<int32_t>(t)) +
                               ", which is not the start of an instruction",
                           insn.offset);
            }
        }
    }
    return {};
}

std::string AlignmentKey(const DecodedCode& code, const Instruction& insn) {
    std::string key;
    if (insn.wide) {
        key.push_back(static_cast<char>(kWide));
    }
    key.push_back(static_cast<char>(insn.opcode));
    const uint8_t op = insn.opcode;
    if (op == kTableswitch) {
        // Bounds, not offsets: the cases are the same line if low and high are.
        const uint32_t base = (insn.offset + 4) & ~3u;
        key.append(reinterpret_cast<const char*>(&code.bytes[base + 4]), 8);
    } else if (op == kLookupswitch) {
        const uint32_t base = (insn.offset + 4) & ~3u;
        for (uint32_t k = base + 8; k < insn.offset + insn.length; k += 8) {
            key.append(reinterpret_cast<const char*>(&code.bytes[k]), 4);
        }
    } else if (insn.targets.empty()) {
        const uint32_t from = insn.offset + (insn.wide ? 2 : 1);
        key.append(reinterpret_cast<const char*>(&code.bytes[from]),
                   insn.offset + insn.length - from);
    }
    return key;
}

}  // namespace telmora::frames
