// One loaded class and everything the front ends do with it: load, the views
// (header, pool, a method, a constant), apply, remove and save. The window and
// telmora-cli both stand on this, so each behaviour is written once. Texts
// that come out of a session are UTF-8; listings go in as UTF-8 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Finding.h"
#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Sinks.h"
#include "ClassFile/Status.h"

namespace telmora {

class Jar;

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

class PoolResolver;
namespace frames {
class Hierarchy;
class MemberTypes;
}  // namespace frames

// The two forms of a listing: the plain one (every operand in hex, as the
// code holds it) and the symbolic one (labels for branch targets, constants
// by value). Apply reads either.
enum class ListingForm { Plain, Symbolic };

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

// Whether path names a class inside a jar, "JAR!/ENTRY" (the JDK's jar-URL
// form): the part before the first "!/" is an existing file, not a folder.
// Then jar and entry are the two parts.
bool SplitJarPath(const std::string& path, std::string& jar, std::string& entry);

// Whether the file name ends with ".jar" (letter case ignored).
bool IsJarFileName(const std::string& path);

// Where the type checks look up the classes a class names, after the class
// itself: the JDK (jdk: the home of a JDK whose jmods/ give java.*; empty for
// the installed one), the jar or folder the class was read from, then the
// class path's jars and folders, in order.
struct ClassLookup {
    std::vector<std::string> classPath;
    std::string jdk;
};

// How apply treats what depends on a method's code.
struct ApplyOptions {
    // Keeps max_stack, max_locals, the exception table and the Code
    // attribute's own attributes exactly as they are (for classes crafted on
    // purpose).
    bool keepFrames = false;
    // Jars and folders whose classes settle merges of class types that
    // neither the class, the JDK nor the class's own jar or folder can
    // (asked after them, in order).
    std::vector<std::string> classPath;
    // The JDK's home, as in ClassLookup.
    std::string jdk;
};

// What apply changed besides the code, for the user to see.
struct ApplyReport {
    std::vector<std::string> changes;   // "max_stack 1 → 3", "2 frames rewritten"
    std::vector<std::string> warnings;  // attributes dropped and why
    // Everything on one line, "; " between the items; empty when nothing.
    std::string Text() const;
};

// Which listing of a method the lines of Verify's findings count in.
struct FindingLines {
    // The method's listing in this form, as the method view shows it.
    ListingForm form = ListingForm::Plain;
    // Lines before it: 1 for the "== INDEX NAME DESCRIPTOR" heading disasm
    // prints above it.
    int before = 0;
    // The method last applied with a listing counts in that listing, heading
    // and blank lines included, while its code is still what the listing made
    // (for a front end that tells findings on the new code at the lines the
    // user wrote).
    bool applied = false;
};

class ClassSession {
public:
    ClassSession();
    ~ClassSession();
    ClassSession(const ClassSession&) = delete;
    ClassSession& operator=(const ClassSession&) = delete;

    // How the views show the class's texts. Cp1251: every byte as code page
    // 1251, as the model holds it (the command line's form, stable for
    // scripts). Decoded: constant texts as the modified UTF-8 they are
    // (bytes that are not valid modified UTF-8 stay code page 1251), listing
    // comments alike, and Float, Long and Double pool entries by value. The
    // listing's instructions stay as they are in either form: they are read
    // back by apply.
    enum class TextForm { Cp1251, Decoded };
    void SetTextForm(TextForm form) { textForm_ = form; }
    TextForm GetTextForm() const { return textForm_; }

    // The opcode table the listings are made and read with.
    Status LoadOpcodeTable(const std::string& path);
    const TOpcodeTable& Opcodes() const { return opcodes_; }

    // Reads the class file at path, or the class entry "JAR!/ENTRY". On
    // failure the class loaded before stays. A class of the jar already open
    // keeps the patches made to its other classes; a loose class or another
    // jar drops them.
    Status Load(const std::string& path, IProgressSink* progress = nullptr);
    // The same from bytes already in memory; path names where they came from.
    // Like a loose class, it drops an open jar and its patches.
    Status LoadBytes(std::string_view bytes, const std::string& path,
                     IProgressSink* progress = nullptr);

    // Opens a jar without loading a class from it (the classes are then
    // loaded with Load("JAR!/ENTRY") or LoadEntry). Drops the class loaded
    // before and any patch not saved. On failure nothing changes.
    Status OpenJar(const std::string& jarPath);
    // Loads the class entry of the open jar, as it stands after the patches
    // made to it.
    Status LoadEntry(const std::string& entry, IProgressSink* progress = nullptr);
    bool InJar() const { return jar_ != nullptr; }
    // The open jar's path and the loaded class's entry in it.
    std::string JarPath() const;
    const std::string& Entry() const { return entry_; }
    // The open jar's ".class" entries, in the jar's order.
    std::vector<std::string> JarClasses() const;
    // Entries of the open jar whose class has been changed since it opened.
    std::vector<std::string> PatchedEntries() const;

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

    Result<MethodView> ViewMethod(std::size_t index, ListingForm form = ListingForm::Plain) const;

    // What the source tab shows for method index, cut out of java, the
    // decompiled source of this class: the declaration whose parameter types
    // fit the method's descriptor, the static block for <clinit>, a note with
    // the method a lambda body or bridge belongs to, and where no declaration
    // fits, a note and the whole class. Bytes of java that are not UTF-8
    // come out as U+FFFD.
    Result<std::string> MethodSource(std::size_t index, std::string_view java) const;
    // pool is the element's position, counting from 0.
    Result<ConstView> ViewConst(std::size_t pool) const;

    // Stores an edit of method index: its listing (when given, in either
    // form) and its flags (when given). Constants the listing names by value
    // and the pool lacks are added at the pool's end. All or nothing: a
    // listing that cannot be assembled, an
    // empty one for a method with code, one with instructions for a method
    // without code, or one headed "== INDEX NAME ..." for another method
    // changes nothing at all, flags and pool included. When the code changes,
    // the exception table, the line and local-variable tables follow it to
    // the new offsets, and max_stack, max_locals and the StackMapTable are
    // recomputed, unless options.keepFrames; code that cannot be typed (a
    // stack that underflows or disagrees at a join, jsr/ret in a version 50+
    // class, a merge that needs an unknown class) is refused, as is a class
    // path entry that cannot be read. report (when given) says what else
    // changed. A refusal about a line of the listing has that line in line
    // (counted from 1: the first of the lines given, a heading included) and
    // names it in its text as the editor's gutter does ("line 0" for the
    // first).
    Status Apply(std::size_t index, const std::vector<std::string>* listing,
                 std::optional<uint16_t> flags, const ApplyOptions& options = {},
                 ApplyReport* report = nullptr);

    Status Remove(std::size_t index);

    // The JVM's checks of the class as it stands: format, then the types of
    // every method's code. Class types are compared through the class, the
    // JDK and classPath (jars and folders, after both); a class path entry
    // that cannot be read fails. Findings that need a class none of them has
    // are Unchecked, never errors. A finding at a code offset has the line of
    // its instruction in the listing lines asks for.
    Result<std::vector<Finding>> Verify(const std::vector<std::string>& classPath = {},
                                        const FindingLines& lines = {}) const;
    // The same with the classes looked up as lookup says; the loaded class's
    // own jar or folder is always asked.
    Result<std::vector<Finding>> Verify(const ClassLookup& lookup, const FindingLines& lines = {}) const;

    // The loaded class as a class file's bytes, with every change made to it
    // (what Save would write for it).
    Status ClassBytes(std::string& bytes) const;

    // Where Save writes when it is given no name: beside the loaded class,
    // or for a class from a jar beside the jar ("app.jar" -> "app_res.jar").
    std::string OutputName() const;
    // Writes the class to out (OutputName() when empty) through a temporary
    // file renamed into place. Never over the loaded file. From a jar, the
    // whole jar is written with every patched class and every other entry
    // as it was stored; warning (when given) then tells of a signature that
    // no longer holds, else is emptied.
    Status Save(const std::string& out = {}, std::string* warning = nullptr) const;

private:
    Status Fail(Status::Code code, std::string text) const;
    Status ParseBytes(std::string_view bytes, const std::string& path, IProgressSink* progress);
    Status LoadFromJar(const std::string& jarPath, const std::string& entry,
                       IProgressSink* progress);
    // The loaded class's bytes into patched_ when it has changed.
    Status KeepPatch();
    // A text of the class as the text form asks: raw is as the model holds it.
    std::string Shown(std::string_view raw) const;
    // A listing line: the instruction as the model holds it, the comment shown.
    std::string ShownListingLine(std::string_view raw) const;
    TextForm textForm_ = TextForm::Cp1251;

    // The listing the last Apply took for a method's code, and the code it
    // made: where the verifier's findings on that code are told.
    struct AppliedListing {
        std::size_t method = 0;
        std::string code;
        std::vector<std::pair<int64_t, int>> lines;  // ListingLines::at
    };
    std::optional<AppliedListing> applied_;

    TOpcodeTable opcodes_;
    TClassFile class_;
    std::string path_;
    bool loaded_ = false;
    // A class from a jar: the jar, the class's entry, whether the class
    // has changed since it was loaded, and the bytes of the other classes
    // changed before.
    std::unique_ptr<Jar> jar_;
    std::string entry_;
    bool changed_ = false;
    std::map<std::string, std::string> patched_;
};

// The Java source of the class file at path from one run of the decompiler
// launcher programDir/JAD/jad (valid UTF-8). NoDecompiler when it, Procyon or
// the Java runtime is missing; DecompileFailed with its reason otherwise.
Result<std::string> DecompileClassFile(const std::string& programDir, const std::string& path);

// Reads a whole regular file into bytes. NotFound when nothing is there;
// OpenFailed with the reason for a folder, a device or a read error.
Status ReadClassBytes(const std::string& path, std::string& bytes);

// The classes of a corpus: loose class files and the class entries of jars,
// each jar opened once for all its entries.
class ClassCorpus {
public:
    ClassCorpus();
    ~ClassCorpus();
    // The ".class" entries of the jar at path as "JAR!/ENTRY" names, in the
    // jar's order. A jar that cannot be opened is the failure.
    Status ListJar(const std::string& jarPath, std::vector<std::string>& names);
    // The bytes of a class file or of "JAR!/ENTRY"; an entry must hold a
    // class file.
    Status Read(const std::string& name, std::string& bytes);

private:
    std::unique_ptr<Jar> jar_;
};

// The most memory that typing one method of the class can take (a frame of
// every slot at every instruction of its largest method), in bytes; for
// running many classes at once within a bound.
std::size_t TypingFootprint(const TClassFile& cf);

// Checks of whole corpora, one class at a time, reusing their buffers.
class RoundTripCheck {
public:
    // Parses bytes, writes the class back and compares; the failure says
    // where the first difference is.
    Status Check(std::string_view bytes);

private:
    TClassFile class_;
    std::string written_;
};

// The JVM's checks (ClassSession::Verify) of class after class.
class VerifyCheck {
public:
    explicit VerifyCheck(std::vector<std::string> classPath = {});
    explicit VerifyCheck(ClassLookup lookup);
    ~VerifyCheck();
    // Parses bytes into the reused record, giving the pool's names texts.
    // origin: where the bytes were read (a file or "JAR!/ENTRY"), whose jar
    // or folder the checks ask; empty for none.
    Status Load(std::string_view bytes, std::string origin = {});
    // Findings are told at the lines of the method's listing as disasm
    // prints it with table (heading first, plain form), unless lines says
    // otherwise. Without a table (or with an empty one) lines count the
    // plain listing's instructions.
    void ListWith(const TOpcodeTable& table, FindingLines lines = {ListingForm::Plain, 1, false});
    // The loaded class's findings, or why the class path cannot be read.
    Result<std::vector<Finding>> Verify();
    // TypingFootprint of the loaded class when the checks infer its types
    // (before version 50); 0 when they follow its frames.
    std::size_t InferenceFootprint() const;

private:
    ClassLookup lookup_;
    std::string origin_;
    const TOpcodeTable* table_ = nullptr;
    FindingLines lines_{ListingForm::Plain, 1, false};
    TClassFile class_;
};

class RelistCheck {
public:
    // framesOnly: only Frames is asked, which reads no pool text but the
    // Utf8 entries' (so the others are not made).
    explicit RelistCheck(const TOpcodeTable& opcodes, ListingForm form = ListingForm::Plain,
                         bool framesOnly = false);
    ~RelistCheck();
    // Where Frames looks up classes (the class's own jar or folder always).
    void UseLookup(ClassLookup lookup);
    // Parses bytes and gives the pool its texts; then Method checks each
    // method. origin as in VerifyCheck::Load.
    Status Load(std::string_view bytes, std::string origin = {});
    const TClassFile& Class() const { return class_; }
    // Whether method index has code to check.
    bool HasCode(std::size_t index) const;
    std::string MethodName(std::size_t index) const;
    // Disassembles the method's code, assembles the listing and compares (in
    // the symbolic form, also that the listing names no constant the pool
    // lacks).
    Status Method(std::size_t index) const;
    // Recomputes the method's frames from nothing and compares them with the
    // compiler's: each equal, or assignable type by type.
    Status Frames(std::size_t index) const;

private:
    const TOpcodeTable& opcodes_;
    ListingForm form_;
    bool framesOnly_;
    ClassLookup lookup_;
    std::string origin_;
    TClassFile class_;
    std::unique_ptr<PoolResolver> pool_;  // the symbolic form's, one per class
    // The listing's lines, their buffers kept from method to method (so a
    // check is for one thread at a time).
    mutable std::vector<std::string> lines_;
    // The frames check's, one per class.
    mutable std::unique_ptr<frames::Hierarchy> hierarchy_;
    mutable std::unique_ptr<frames::MemberTypes> types_;
};

}  // namespace telmora
