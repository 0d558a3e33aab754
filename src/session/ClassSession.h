// One loaded class and everything the front ends do with it: load, the views
// (header, pool, a method, a constant), apply, remove and save. The window and
// telmora-cli both stand on this, so each behaviour is written once. Texts
// that come out of a session are UTF-8; listings go in as UTF-8 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Sinks.h"
#include "ClassFile/Status.h"

namespace telmora {

// A row of the class view: the caption as the view shows it and its value.
struct HeaderRow {
    std::string caption;
    std::string value;
};

struct MethodSummary {
    std::string name;
    std::string descriptor;
    uint16_t flags = 0;
};

// What the method view shows of one method.
struct MethodView {
    std::size_t index = 0;
    std::string name;
    std::string descriptor;
    std::string nameIndex;        // four hex digits
    std::string descriptorIndex;  // four hex digits
    uint16_t flags = 0;
    bool hasCode = false;          // a Code attribute to edit
    int codeAttributes = 0;        // how many attributes are Code attributes
    std::string code;              // the code as hex text
    std::vector<std::string> listing;
    // Whether the listing assembles back to exactly the stored code; when it
    // does not, roundTrip says why (a syntax error) and reassembled holds
    // what it did assemble to (empty after an error).
    bool roundTripOk = true;
    Status roundTrip;
    std::string reassembled;
};

struct ConstRow {
    std::string key;
    std::string value;
};

// What the constant view shows of one pool entry.
struct ConstView {
    int poolIndex = 0;        // 1-based
    std::string number;       // "0x0001h (1)"
    std::string tagName;
    std::vector<ConstRow> rows;
};

// Flags as the flags label shows them: "0x0009h".
std::string FlagsText(uint16_t flags);

// Access flags as "0xFFFF", "FFFF" or the flags label's "0x0009h" (1 to 4 hex
// digits, either case).
std::optional<uint16_t> ParseFlags(std::string_view text);

// The saved class's name for a class loaded from path: "_res" before the
// ".class" that ends the file's name (case ignored), else "_res.class"
// appended. Only the file name changes.
std::string OutputNameFor(const std::string& path);

class ClassSession {
public:
    ClassSession();

    // The opcode table the listings are made and read with.
    Status LoadOpcodeTable(const std::string& path);
    const TOpcodeTable& Opcodes() const { return opcodes_; }

    // Reads the class file at path. On failure the class loaded before stays.
    Status Load(const std::string& path, IProgressSink* progress = nullptr);
    // The same from bytes already in memory; path names where they came from.
    Status LoadBytes(std::string_view bytes, const std::string& path,
                     IProgressSink* progress = nullptr);

    bool Loaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    const TClassFile& Class() const { return class_; }

    // The class view's ten rows, in its order.
    std::vector<HeaderRow> HeaderRows() const;
    // One line per pool element: "[0000h] Tag: text", the number counting from 0.
    std::vector<std::string> PoolLines() const;
    // The internal name of this class ("com/acme/Main").
    std::string ThisClassName() const;

    std::size_t MethodCount() const { return class_.methods.size(); }
    std::vector<MethodSummary> Methods() const;

    Result<MethodView> ViewMethod(std::size_t index) const;

    // What the source tab shows for method index, cut out of java, the
    // decompiled source of this class: the declaration whose parameter types
    // fit the method's descriptor, the static block for <clinit>, a note with
    // the method a lambda body or bridge belongs to, and where no declaration
    // fits, a note and the whole class. Bytes of java that are not UTF-8
    // come out as U+FFFD.
    Result<std::string> MethodSource(std::size_t index, std::string_view java) const;
    // pool is the element's position, counting from 0.
    Result<ConstView> ViewConst(std::size_t pool) const;

    // Stores an edit of method index: its listing (when given) and its flags
    // (when given). All or nothing: a listing that cannot be assembled, an
    // empty one for a method with code, one with instructions for a method
    // without code, or one headed "== INDEX NAME ..." for another method
    // changes nothing at all, flags included.
    Status Apply(std::size_t index, const std::vector<std::string>* listing,
                 std::optional<uint16_t> flags);

    Status Remove(std::size_t index);

    // Where Save writes when it is given no name.
    std::string OutputName() const { return OutputNameFor(path_); }
    // Writes the class to out (OutputName() when empty) through a temporary
    // file renamed into place. Never over the loaded file.
    Status Save(const std::string& out = {}) const;

private:
    Status Fail(Status::Code code, std::string text) const;

    TOpcodeTable opcodes_;
    TClassFile class_;
    std::string path_;
    bool loaded_ = false;
};

// The Java source of the class file at path from one run of the decompiler
// launcher programDir/JAD/jad (valid UTF-8). NoDecompiler when it, Procyon or
// the Java runtime is missing; DecompileFailed with its reason otherwise.
Result<std::string> DecompileClassFile(const std::string& programDir, const std::string& path);

// Reads a whole regular file into bytes. NotFound when nothing is there;
// OpenFailed with the reason for a folder, a device or a read error.
Status ReadClassBytes(const std::string& path, std::string& bytes);

// Checks of whole corpora, one class at a time, reusing their buffers.
class RoundTripCheck {
public:
    // Parses bytes, writes the class back and compares; the failure says
    // where the first difference is.
    Status Check(std::string_view bytes);

private:
    TClassFile class_;
    std::string hex_, block_, written_;
};

class RelistCheck {
public:
    explicit RelistCheck(const TOpcodeTable& opcodes) : opcodes_(opcodes) {}
    // Parses bytes and gives the pool its texts; then Method checks each method.
    Status Load(std::string_view bytes);
    const TClassFile& Class() const { return class_; }
    // Whether method index has code to check.
    bool HasCode(std::size_t index) const;
    std::string MethodName(std::size_t index) const;
    // Disassembles the method's code, assembles the listing and compares.
    Status Method(std::size_t index) const;

private:
    const TOpcodeTable& opcodes_;
    TClassFile class_;
};

}  // namespace telmora
