/*
 * Gives the fuzz targets a peak-memory check, predicates on code texts and failure statuses, and
 * an abort with a message. Allocation hooks feed process-wide atomics while metering is on: a
 * target brackets a stage with MemoryMeter::Start and Stop, then calls CheckMemory, which reads
 * the peak that Stop leaves in place. DisassemblyAgrees decodes a hex text and walks it with its
 * own length table, so it cannot share a mistake with the disassembler it is used to judge. The
 * predicates only return false; aborting is left to the caller.
 */
#include "FuzzSupport.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "ClassFile/Finding.h"

namespace telmora::fuzz {

namespace {

// The hooks run on whichever thread allocates or frees, so the state they share is atomic. It is
// plain numbers because a hook that allocated memory would be entered again.
std::atomic<bool> metering{false};
std::atomic<int64_t> currentBytes{0};
std::atomic<int64_t> peakBytes{0};

void OnMalloc(const volatile void*, std::size_t size) {
    if (!metering.load(std::memory_order_relaxed)) {
        return;
    }
    // fetch_add returns the total before the addition, so the size is added once more to get the
    // new one.
    int64_t now = currentBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with what another thread stored. With now at 500 and a peak
    // of 300 raised meanwhile to 600, the exchange fails, peak becomes 600 and the loop ends
    // without lowering it.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void OnFree(const volatile void* p) {
    if (p == nullptr || !metering.load(std::memory_order_relaxed)) {
        return;
    }
    // The hook is given only the pointer, so the size to take off is looked up from the allocator.
    currentBytes.fetch_sub(
        static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

// Operand bytes after the opcode for the instructions of fixed length,
// 0x00..0xC9 (JVM specification, chapter 6.5). tableswitch, lookupswitch and
// wide are measured apart.
int FixedOperandBytes(int op) {
    switch (op) {
        case 0x10:  // bipush
        case 0x12:  // ldc
        case 0xA9:  // ret
        case 0xBC:  // newarray
            return 1;
        case 0x11:  // sipush
        case 0x13:  // ldc_w
        case 0x14:  // ldc2_w
        case 0x84:  // iinc
        case 0xBB:  // new
        case 0xBD:  // anewarray
        case 0xC0:  // checkcast
        case 0xC1:  // instanceof
        case 0xC6:  // ifnull
        case 0xC7:  // ifnonnull
            return 2;
        case 0xC5:  // multianewarray
            return 3;
        case 0xB9:  // invokeinterface
        case 0xBA:  // invokedynamic
        case 0xC8:  // goto_w
        case 0xC9:  // jsr_w
            return 4;
        default:
            break;
    }
    if (op >= 0x15 && op <= 0x19) {  // iload .. aload
        return 1;
    }
    if (op >= 0x36 && op <= 0x3A) {  // istore .. astore
        return 1;
    }
    if (op >= 0x99 && op <= 0xA8) {  // if<cond>, if_<cmp>, goto, jsr
        return 2;
    }
    if (op >= 0xB2 && op <= 0xB8) {  // getstatic .. invokestatic
        return 2;
    }
    // Besides the instructions without operands, 0xAA, 0xAB and 0xC4 also end here;
    // DisassemblyAgrees works out their lengths itself.
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads big-endian; the caller must have checked that four bytes remain at this position. Each
// char goes through uint8_t first, since a negative char would sign-extend over the higher bytes.
// FF FF FF FE gives -2.
int32_t Int32At(const std::string& b, std::size_t at) {
    uint32_t v = (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
                 static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
    return static_cast<int32_t>(v);
}

}  // namespace

void Fail(const std::string& what) {
    std::fprintf(stderr, "\n==FUZZ PROPERTY FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void LoadShippedOpcodeTable() {
    if (!OpcodeTable.empty()) {
        return;
    }
    if (Status loaded = LoadOpcodeTable(TELMORA_OPCODE_TABLE); !loaded) {
        Fail("the shipped opcode table does not load: " + loaded.text);
    }
    Check(OpcodeTable.size() >= kMinOpcodeEntries, "the shipped opcode table is short");
}

void MemoryMeter::Start() {
    // A static initialiser runs once per process, so repeated calls to Start do not install the
    // hooks again. They stay installed, and metering decides whether they count.
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
        return true;
    }();
    (void)installed;
    // The counters are cleared before metering goes on, so no counted allocation is wiped.
    // Measurements do not nest: a second Start discards the first.
    currentBytes = 0;
    peakBytes = 0;
    metering = true;
}

void MemoryMeter::Stop() { metering = false; }

int64_t MemoryMeter::current() { return currentBytes.load(); }

int64_t MemoryMeter::peak() { return peakBytes.load(); }

void CheckMemory(const char* stage, std::size_t inputSize, int64_t perByte, int64_t fixed) {
    // The fixed part leaves room for small inputs. With perByte 64 and fixed 1048576, an input of
    // 100 bytes may reach 6400 + 1048576 = 1054976 bytes.
    const int64_t limit = perByte * static_cast<int64_t>(inputSize) + fixed;
    const int64_t peak = MemoryMeter::peak();
    if (peak > limit) {
        Fail(std::string(stage) + ": " + std::to_string(peak) + " bytes at peak for an input of " +
             std::to_string(inputSize) + " bytes (limit " + std::to_string(limit) + ")");
    }
}

bool IsSyntaxFailure(const Status& status, std::size_t lineCount) {
    // The message names the line as the listing editor numbers it.
    const std::string number = ListingLineText(status.line);
    // The text must be strictly longer than the number, which refuses a bare number and keeps the
    // subtraction below from wrapping.
    return status.code == Status::Syntax && status.line >= 1 &&
           static_cast<std::size_t>(status.line) <= lineCount &&
           status.text.size() > number.size() &&
           status.text.compare(status.text.size() - number.size(), number.size(), number) == 0;
}

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

bool DisassemblyAgrees(std::string_view code) {
    if (code.size() % 2 != 0) {
        return false;
    }
    std::string b;
    b.reserve(code.size() / 2);
    for (std::size_t i = 0; i < code.size(); i += 2) {
        int hi = HexValue(code[i]);
        int lo = HexValue(code[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        b.push_back(static_cast<char>(hi * 16 + lo));
    }
    const std::size_t n = b.size();
    std::size_t pc = 0;
    while (pc < n) {
        const int op = static_cast<uint8_t>(b[pc]);
        if (op > 0xC9) {
            return false;  // breakpoint, impdep1/2 and the unassigned codes
        }
        if (op == 0xAA || op == 0xAB) {
            std::size_t p = pc + 1;
            // Padding is counted from the start of the code, so that the operands begin at a
            // multiple of 4: a switch at pc 0 has p = 1 and 3 padding bytes, one at pc 3 has none.
            const std::size_t pad = (4 - p % 4) % 4;
            // p never exceeds n here, so n - p cannot wrap; comparing what remains also avoids
            // overflow in a sum, which matters for the large entry sizes below.
            if (n - p < pad) {
                return false;
            }
            for (std::size_t k = 0; k < pad; ++k) {
                if (b[p + k] != 0) {
                    return false;
                }
            }
            p += pad;
            // tableswitch has default, low and high (12 bytes) before its entries, lookupswitch
            // default and the pair count (8 bytes).
            if (n - p < (op == 0xAA ? 12u : 8u)) {
                return false;
            }
            uint64_t entryBytes;
            if (op == 0xAA) {
                // Held in 64 bits because the full int32 range makes 2^32 entries, which high -
                // low + 1 could not hold in 32.
                const int64_t low = Int32At(b, p + 4);
                const int64_t high = Int32At(b, p + 8);
                if (low > high) {
                    return false;
                }
                entryBytes = 4 * static_cast<uint64_t>(high - low + 1);
                p += 12;
            } else {
                const int32_t pairs = Int32At(b, p + 4);
                if (pairs < 0) {
                    return false;
                }
                entryBytes = 8 * static_cast<uint64_t>(pairs);
                p += 8;
            }
            if (n - p < entryBytes) {
                return false;
            }
            pc = p + static_cast<std::size_t>(entryBytes);
            continue;
        }
        std::size_t length = 1 + static_cast<std::size_t>(FixedOperandBytes(op));
        if (op == 0xC4) {  // wide: the modified opcode, a u2 index, and for iinc a s2 constant
            if (n - pc < 2) {
                return false;
            }
            // C4 84 0001 0005 takes 6 bytes, C4 15 0001 takes 4.
            length = static_cast<uint8_t>(b[pc + 1]) == 0x84 ? 6 : 4;
        }
        if (n - pc < length) {
            return false;
        }
        pc += length;
    }
    // Each step was checked to fit, so the walk ends exactly at n. An empty text also gets here.
    return true;
}

}  // namespace telmora::fuzz
