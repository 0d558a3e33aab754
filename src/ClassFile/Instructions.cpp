/*
 * Answers questions about opcodes and access flags from constant data alone, with no state. Pool
 * operands are judged in two steps: PoolOperandOf turns an opcode into a kind of operand, then
 * PoolTags turns that kind and the class version into a mask where bit n stands for constant tag
 * n. A value with no entry gives an empty name, None or 0, not an error.
 */
#include "ClassFile/Instructions.h"

namespace telmora::jvm {

namespace {

// The position is the opcode, so an entry added or dropped in the middle shifts every name after
// it: "nop" sits at 0 and "jsr_w" at 201 (0xC9). A surplus entry fails to compile, but a missing
// one just leaves an empty name at the end.
constexpr std::array<std::string_view, kLastOpcode + 1> kMnemonics = {
    "nop", "aconst_null", "iconst_m1", "iconst_0", "iconst_1", "iconst_2", "iconst_3", "iconst_4", "iconst_5",
    "lconst_0", "lconst_1", "fconst_0", "fconst_1", "fconst_2", "dconst_0", "dconst_1", "bipush", "sipush", "ldc",
    "ldc_w", "ldc2_w", "iload", "lload", "fload", "dload", "aload", "iload_0", "iload_1", "iload_2", "iload_3",
    "lload_0", "lload_1", "lload_2", "lload_3", "fload_0", "fload_1", "fload_2", "fload_3", "dload_0", "dload_1",
    "dload_2", "dload_3", "aload_0", "aload_1", "aload_2", "aload_3", "iaload", "laload", "faload", "daload",
    "aaload", "baload", "caload", "saload", "istore", "lstore", "fstore", "dstore", "astore", "istore_0",
    "istore_1", "istore_2", "istore_3", "lstore_0", "lstore_1", "lstore_2", "lstore_3", "fstore_0", "fstore_1",
    "fstore_2", "fstore_3", "dstore_0", "dstore_1", "dstore_2", "dstore_3", "astore_0", "astore_1", "astore_2",
    "astore_3", "iastore", "lastore", "fastore", "dastore", "aastore", "bastore", "castore", "sastore", "pop",
    "pop2", "dup", "dup_x1", "dup_x2", "dup2", "dup2_x1", "dup2_x2", "swap", "iadd", "ladd", "fadd", "dadd",
    "isub", "lsub", "fsub", "dsub", "imul", "lmul", "fmul", "dmul", "idiv", "ldiv", "fdiv", "ddiv", "irem",
    "lrem", "frem", "drem", "ineg", "lneg", "fneg", "dneg", "ishl", "lshl", "ishr", "lshr", "iushr", "lushr",
    "iand", "land", "ior", "lor", "ixor", "lxor", "iinc", "i2l", "i2f", "i2d", "l2i", "l2f", "l2d", "f2i", "f2l",
    "f2d", "d2i", "d2l", "d2f", "i2b", "i2c", "i2s", "lcmp", "fcmpl", "fcmpg", "dcmpl", "dcmpg", "ifeq", "ifne",
    "iflt", "ifge", "ifgt", "ifle", "if_icmpeq", "if_icmpne", "if_icmplt", "if_icmpge", "if_icmpgt", "if_icmple",
    "if_acmpeq", "if_acmpne", "goto", "jsr", "ret", "tableswitch", "lookupswitch", "ireturn", "lreturn",
    "freturn", "dreturn", "areturn", "return", "getstatic", "putstatic", "getfield", "putfield",
    "invokevirtual", "invokespecial", "invokestatic", "invokeinterface", "invokedynamic", "new", "newarray",
    "anewarray", "arraylength", "athrow", "checkcast", "instanceof", "monitorenter", "monitorexit", "wide",
    "multianewarray", "ifnull", "ifnonnull", "goto_w", "jsr_w",
};

constexpr uint32_t Bit(int tag) { return 1u << tag; }

}  // namespace

// The range check must come first: a uint8_t reaches 255, while the table ends at 201.
std::string_view Mnemonic(uint8_t op) { return op <= kLastOpcode ? kMnemonics[op] : std::string_view(); }

// Groups opcodes by what the operand names, not by its width: ldc has a one-byte index and ldc_w a
// two-byte one, yet both are Loadable. newarray falls to None because its operand is a primitive
// type code, not a pool index.
PoolOperand PoolOperandOf(uint8_t op) {
    switch (op) {
        case kLdc: case kLdcW: return PoolOperand::Loadable;
        case kLdc2W: return PoolOperand::Wide;
        case kGetstatic: case kPutstatic: case kGetfield: case kPutfield: return PoolOperand::Field;
        case kInvokevirtual: return PoolOperand::Method;
        case kInvokespecial: case kInvokestatic: return PoolOperand::AnyMethod;
        case kInvokeinterface: return PoolOperand::InterfaceMethod;
        case kInvokedynamic: return PoolOperand::Dynamic;
        case kNew: case kAnewarray: case kCheckcast: case kInstanceof: case kMultianewarray: return PoolOperand::Class;
        default: return PoolOperand::None;
    }
}

uint32_t PoolTags(PoolOperand kind, int major) {
    switch (kind) {
        case PoolOperand::None: return 0;
        case PoolOperand::Loadable: {
            // Integer, Float, String; Class from 49; MethodHandle, MethodType from 51; Dynamic from 55.
            uint32_t tags = Bit(3) | Bit(4) | Bit(8);
            // The version steps add up, since each if stands alone. Version 52 passes the first
            // two and gives tags 3, 4, 7, 8, 15 and 16, a mask of 0x18198.
            if (major >= 49) tags |= Bit(7);
            if (major >= 51) tags |= Bit(15) | Bit(16);
            if (major >= 55) tags |= Bit(17);
            return tags;
        }
        case PoolOperand::Wide: return Bit(5) | Bit(6) | Bit(17);
        case PoolOperand::Field: return Bit(9);
        case PoolOperand::Method: return Bit(10);
        // Interface methods from version 52, for static and private ones.
        case PoolOperand::AnyMethod: return major >= 52 ? Bit(10) | Bit(11) : Bit(10);
        case PoolOperand::InterfaceMethod: return Bit(11);
        case PoolOperand::Dynamic: return Bit(18);
        case PoolOperand::Class: return Bit(7);
    }
    // Reached only by a value outside the enumeration; an empty mask admits no tag.
    return 0;
}

// Expects a single bit. A combination such as 0x0009 (public and static) matches no case and gives
// an empty name, so a set of flags must be split first.
std::string_view FlagName(FlagsOf where, uint16_t bit) {
    switch (bit) {
        case kAccPublic: return "public";
        case kAccPrivate: return where == FlagsOf::Class ? "" : "private";
        case kAccProtected: return where == FlagsOf::Class ? "" : "protected";
        case kAccStatic: return where == FlagsOf::Class ? "" : "static";
        case kAccFinal: return "final";
        // A number, because two flags share it: kAccSuper and kAccSynchronized are both 0x0020,
        // and a case label for each would be a duplicate that does not compile.
        case 0x0020: return where == FlagsOf::Class ? "super" : where == FlagsOf::Method ? "synchronized" : "";
        case 0x0040: return where == FlagsOf::Field ? "volatile" : where == FlagsOf::Method ? "bridge" : "";
        case 0x0080: return where == FlagsOf::Field ? "transient" : where == FlagsOf::Method ? "varargs" : "";
        case kAccNative: return where == FlagsOf::Method ? "native" : "";
        case kAccInterface: return where == FlagsOf::Class ? "interface" : "";
        case kAccAbstract: return where == FlagsOf::Field ? "" : "abstract";
        case kAccStrict: return where == FlagsOf::Method ? "strict" : "";
        case kAccSynthetic: return "synthetic";
        case kAccAnnotation: return where == FlagsOf::Class ? "annotation" : "";
        case kAccEnum: return where == FlagsOf::Method ? "" : "enum";
        case kAccModule: return where == FlagsOf::Class ? "module" : "";
        default: return "";
    }
}

}  // namespace telmora::jvm
