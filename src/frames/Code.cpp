/*
 * Turns a method's bytecode into a list of instructions with absolute branch targets, and builds
 * the keys by which instructions of two code versions are matched. Hex text goes through
 * DecodeCode and DecodeBytes to Decode, which works in place on c.bytes and stops at the first
 * fault. Decode reuses storage from call to call, both in the record it is given and in a spare
 * pool of its thread. AlignmentKey reads operands back from the bytes, so it needs the DecodedCode
 * its instruction came from.
 */
#include "frames/Code.h"

#include "hextext/hextext.h"

namespace telmora::frames {

namespace {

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
    // Takes effect on all returns, the failing ones too. An instruction that faulted was not
    // counted, so its half-filled record goes with the leftovers of an earlier method.
    struct Cut {
        std::vector<Instruction>& insns;
        const std::size_t& count;
        ~Cut() {
            constexpr std::size_t kMaxSpares = 1 << 14, kMaxTargets = 64;
            for (std::size_t k = count; k < insns.size() && spareTargets.size() < kMaxSpares; ++k) {
                std::vector<uint32_t>& t = insns[k].targets;
                // The two limits bound what a thread holds on to: at most 16384 vectors of at most
                // 64 targets, 4 MiB of offsets.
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
        // Records are reused, so the fields are reset by hand; the targets are appended below, and
        // old ones would otherwise stay in front.
        insn.targets.clear();
        insn.wide = false;
        insn.length = 0;
        jvm::Decoded d;
        const jvm::CodeFault fault = jvm::DecodeAt(c.bytes, at, d);
        insn.offset = at;
        insn.opcode = d.opcode;
        insn.wide = d.wide;
        const uint8_t op = c.bytes[at];
        switch (fault) {
            case jvm::CodeFault::None:
                break;
            case jvm::CodeFault::NoSuchOpcode:
                return Bad("no JVM instruction has opcode " + IntToHexText(op, 2) + " (offset " +
                               std::to_string(at) + ")",
                           at);
            case jvm::CodeFault::WideCutOff:
                return Bad("wide is cut off by the end of the code", at);
            case jvm::CodeFault::BadWide:
                return Bad("wide cannot modify opcode " + IntToHexText(d.opcode, 2) + " (offset " +
                               std::to_string(at) + ")",
                           at);
            case jvm::CodeFault::CutOff:
                if (op == kTableswitch || op == kLookupswitch) {
                    return Bad("switch is cut off by the end of the code", at);
                }
                return Bad("the instruction at offset " + std::to_string(at) +
                               " is cut off by the end of the code",
                           at);
            case jvm::CodeFault::SwitchBounds:
            case jvm::CodeFault::SwitchCutOff:
                return Bad(std::string(op == kTableswitch ? "tableswitch bounds" : "lookupswitch pairs") +
                               " do not fit the code (offset " + std::to_string(at) + ")",
                           at);
        }
        insn.length = d.length;
        // A target before the code's start wraps on the cast: -3 becomes 4294967293, which At
        // rejects as out of range, and the message below casts it back to print -3.
        jvm::ForEachTarget(c.bytes, d, [&](int64_t t) { insn.targets.push_back(static_cast<uint32_t>(t)); });
        c.indexAt[at] = static_cast<int32_t>(count);
        at += insn.length;
        ++count;
    }
    // This needs a second pass, because a forward branch's target has no entry in indexAt until
    // the code after the branch is decoded.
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
        // Operands start at the first multiple of 4 after the opcode, so the padding depends on
        // the offset: from 5, (5 + 4) & ~3 is 8. The default's branch offset sits at base and is
        // left out; low and high follow at base + 4.
        key.append(reinterpret_cast<const char*>(&code.bytes[base + 4]), 8);
    } else if (op == kLookupswitch) {
        const uint32_t base = (insn.offset + 4) & ~3u;
        // The pairs start after the default and the count, 8 bytes each; the first 4 are the match
        // value and the rest a branch offset, which is left out.
        for (uint32_t k = base + 8; k < insn.offset + insn.length; k += 8) {
            key.append(reinterpret_cast<const char*>(&code.bytes[k]), 4);
        }
    } else if (insn.targets.empty()) {
        // Reached by instructions without targets. A branch such as goto has its opcode alone as
        // key, so two gotos match wherever they lead.
        const uint32_t from = insn.offset + (insn.wide ? 2 : 1);
        key.append(reinterpret_cast<const char*>(&code.bytes[from]),
                   insn.offset + insn.length - from);
    }
    return key;
}

}  // namespace telmora::frames
