// Constants written by value in a listing: "<java/lang/System/out
// Ljava/io/PrintStream;>", "<java/lang/StringBuilder>", "\"text\"", "int 5",
// "long 7", "float 1.5", "double 2.5". The texts a listing shows for pool
// entries, their parsing, and the lookup of the pool entry a value names,
// adding the entries a value needs when the pool has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClassFile/ClassFile.h"

namespace telmora {

// What an operand written by value asks for. Texts are as the listing holds
// them (single-byte): member and class texts byte for byte as the pool's
// Utf8 constants hold them; a string's bytes already in modified UTF-8.
struct PoolValue {
    enum Kind { Ref, String, Int, Float, Long, Double };
    Kind kind = Ref;
    bool interfaceRef = false;  // "interface <...>"
    std::string text;           // Ref: between "<" and ">"; String: its bytes
    uint64_t bits = 0;          // numbers: the constant's bits
};

enum class ValueParse {
    NotAValue,  // no value form at all (a hex operand, a name, ...)
    Ok,
    Bad,  // starts like a value but does not parse; reason says why
};

ValueParse ParsePoolValue(std::string_view operand, PoolValue& value, std::string& reason);

// Where a value that starts at text[0] ends: past the closing quote of a
// string, past the ">" of "<...>" (the first ">" followed by nothing but
// blanks up to the end, a "," or a ";"), or npos when there is no such end.
// For any other text, npos.
std::size_t ValueEnd(std::string_view text);

// A string constant's bytes (modified UTF-8) as a quoted literal, or nothing
// when the bytes are not text that the literal would give back exactly.
std::optional<std::string> StringLiteral(std::string_view bytes);

// "int 5", "float 1.5", "long 7", "double 2.5" for a number constant (tag 3
// to 6) of these bits; exact says whether parsing the text gives the same
// bits back (a NaN with another payload does not).
std::string NumberText(int tag, uint64_t bits, bool* exact = nullptr);

// The pool of one class with its entries found by what they hold, the first
// of equal entries winning, plus the entries a listing adds at its end.
class PoolResolver {
public:
    explicit PoolResolver(const TClassFile& cf);

    // The entry a value names for an instruction (its JVM opcode): the first
    // matching entry, or new entries appended. 0 with reason on failure.
    int Resolve(const PoolValue& value, uint8_t opcode, std::string& reason);

    // The value text by which a listing names entry index (1-based) as the
    // operand of opcode, when that text resolves back to this very entry and
    // the constant texts in it are at most maxLength bytes together.
    std::optional<std::string> ValueText(int index, uint8_t opcode,
                                         std::size_t maxLength = std::string::npos);

    const std::vector<TConstPool>& Added() const { return added_; }

private:
    enum class Want { Field, Method, InterfaceMethod, AnyMethod, Class, Loadable, Wide, None };
    static Want WantOf(uint8_t opcode);

    const TConstPool* Entry(int index) const;
    const TConstPool* Utf8Entry(std::string_view indexHex) const;
    // The first Utf8 index with the bytes of the Utf8 at indexHex; 0 for none.
    int CanonUtf8(std::string_view indexHex) const;
    std::optional<std::string> KeyOf(int index) const;
    int Find(const std::string& key) const;
    int Append(TConstPool e, int slots, std::string key, std::string& reason);
    int Utf8(std::string_view bytes, std::string& reason);
    int ClassOf(std::string_view name, std::string& reason);
    int Number(int tag, uint64_t bits, std::string& reason);

    const TClassFile& cf_;
    std::unordered_map<std::string, int> byKey_;
    std::vector<TConstPool> added_;
    std::vector<int> canon_;  // by pool index: CanonUtf8's answer
    std::size_t slots_ = 0;  // pool elements, added ones included
    bool add_ = true;        // false while a text is only read back
};

}  // namespace telmora
