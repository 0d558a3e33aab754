#include "session/ClassSession.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <optional>
#include <system_error>
#include <utility>

#include "ClassFile/ConstTags.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "bytecode/PoolValues.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "classio/MethodRemoval.h"
#include "classpath/ClassPath.h"
#include "frames/CodeUpdate.h"
#include "frames/Types.h"
#include "hextext/TextCodec.h"
#include "verify/Verify.h"
#include "hextext/hextext.h"
#include "jar/Jar.h"
#include "source/DecompileOnce.h"
#include "source/MethodSource.h"

namespace telmora {

namespace {

std::string Text(std::string_view cp1251) {
    return Cp1251ToUtf8(cp1251);
}

std::string Decimal(std::string_view hexDigits) {
    return std::to_string(HexToUInt(hexDigits));
}

uint16_t Flags16(const HexField<4>& f) {
    return static_cast<uint16_t>(HexToUInt(f));
}

// Whether a listing holds any instruction (a line with more than blanks and
// a comment).
bool HasInstructions(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        std::string_view code(line);
        return !TrimCtl(code.substr(0, code.find(';'))).empty();
    });
}

// What the window's form must do with a constant's modified UTF-8.
enum class Utf8Kind {
    Plain,    // reads the same as standard UTF-8: shown as it is
    Decoded,  // holds C0 80 or surrogate pairs: decoded
    Foreign,  // not modified UTF-8 at all: read as code page 1251
};

// Sorts text as the decoder would take it: sequences of one to three bytes
// in their shortest form (or C0 80 for zero), a high surrogate only with a
// low one after it, no zero byte. Most constants are plain and need no
// decoding, which for a class of large strings is most of a load's texts;
// a foreign one is not decoded only to be thrown away.
Utf8Kind SortUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    Utf8Kind kind = Utf8Kind::Plain;
    while (p < end) {
        // Eight ASCII bytes at a time: no high bit and no zero byte.
        while (end - p >= 8) {
            uint64_t w = 0;
            std::memcpy(&w, p, sizeof w);
            if (((w | ((w - kOnes) & ~w)) & kHigh) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char b0 = *p;
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (b0 < 0x80) {
            if (b0 == 0) {
                return Utf8Kind::Foreign;
            }
            ++p;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left < 2 || !continues(p[1])) {
                return Utf8Kind::Foreign;
            }
            p += 2;
        } else if (b0 == 0xC0 && left >= 2 && p[1] == 0x80) {
            kind = Utf8Kind::Decoded;  // zero
            p += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (left < 3 || !continues(p[1]) || !continues(p[2]) || (b0 == 0xE0 && p[1] < 0xA0)) {
                return Utf8Kind::Foreign;  // cut short, or overlong
            }
            if (b0 == 0xED && p[1] >= 0xA0) {
                // A surrogate: only a high one followed by a low one is a character.
                if (p[1] >= 0xB0 || left < 6 || p[3] != 0xED || p[4] < 0xB0 || p[4] > 0xBF ||
                    !continues(p[5])) {
                    return Utf8Kind::Foreign;
                }
                kind = Utf8Kind::Decoded;
                p += 6;
            } else {
                p += 3;
            }
        } else {
            return Utf8Kind::Foreign;  // overlong, four bytes, a stray continuation
        }
    }
    return kind;
}

// Appends entries that an apply adds to the pool, and gives every entry its
// text again so the tree and the constant view show the new ones.
void AppendPoolEntries(TClassFile& cf, const std::vector<TConstPool>& added) {
    if (added.empty()) {
        return;
    }
    cf.constant_pool.insert(cf.constant_pool.end(), added.begin(), added.end());
    cf.constant_pool_count = HexField<4>();
    PutChars(cf.constant_pool_count,
             IntToHexText(static_cast<int64_t>(cf.constant_pool.size() + 1), 4));
    ResolveConstPool(cf);
}

// The first difference of two code texts, as a failure.
Status CodeDiffers(const std::string& again, const std::string& code) {
    std::size_t d = 0;
    while (d < again.size() && d < code.size() && again[d] == code[d]) {
        ++d;
    }
    Status s = Status::Fail(Status::BadText, "differs at byte offset " + std::to_string(d / 2) +
                                                 " (" + std::to_string(again.size() / 2) +
                                                 " bytes assembled, " +
                                                 std::to_string(code.size() / 2) + " stored)");
    s.offset = d / 2;
    return s;
}

// A listing line from UTF-8 to the code page the core reads. Inside a quoted
// string a character the code page lacks becomes its \uXXXX escape (two for
// one beyond U+FFFF), so a string typed in any script keeps its text;
// elsewhere it becomes "?" as in every other text.
std::string ListingLineToCp1251(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            if (quoted && c == '\\' && i + 1 < line.size() &&
                static_cast<unsigned char>(line[i + 1]) < 0x80) {
                out.push_back(line[++i]);
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                out.append(Utf8ToCp1251(line.substr(i + 1)));  // the comment
                return out;
            }
            ++i;
            continue;
        }
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::string_view one = line.substr(i, len);
        const std::string cp = Utf8ToCp1251(one);
        uint32_t code = 0;
        bool valid = one.size() == len && len > 1;
        if (valid) {
            code = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) {
                const auto b = static_cast<unsigned char>(one[k]);
                valid = valid && (b & 0xC0) == 0x80;
                code = (code << 6) | (b & 0x3F);
            }
        }
        if (quoted && valid && cp == "?") {
            auto escape = [&out](uint32_t unit) {
                out.append("\\u");
                out.append(IntToHexText(unit, 4));
            };
            if (code > 0xFFFF) {
                escape(0xD800 + ((code - 0x10000) >> 10));
                escape(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                escape(code);
            }
        } else {
            out.append(cp);
        }
        i += one.size();
    }
    return out;
}

// The heading disasm puts above a method: "== INDEX NAME DESCRIPTOR".
constexpr std::string_view kHeading = "== ";

bool IsClassEntry(const JarEntry& e) {
    constexpr std::string_view kExt = ".class";
    return !e.folder && e.name.size() > kExt.size() &&
           e.name.compare(e.name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

// A jar may hold anything under any name: only bytes that open as a class
// file are taken for one.
Status CheckClassMagic(std::string_view bytes, const std::string& path) {
    if (bytes.size() >= 4 && bytes.substr(0, 4) == "\xCA\xFE\xBA\xBE") {
        return {};
    }
    Status s = Status::Fail(Status::NotAClass,
                            "the entry is not a class file (it does not start with CAFEBABE)");
    s.offset = 0;
    s.path = path;
    return s;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool SplitJarPath(const std::string& path, std::string& jar, std::string& entry) {
    for (std::size_t at = path.find("!/"); at != std::string::npos; at = path.find("!/", at + 1)) {
        if (at > 0 && IsRegularFile(path.substr(0, at))) {
            jar = path.substr(0, at);
            entry = path.substr(at + 2);
            return true;
        }
    }
    return false;
}

bool IsJarFileName(const std::string& path) {
    return IsJarName(path);
}

std::string FlagsText(uint16_t flags) {
    return "0x" + IntToHexText(flags, 4) + "h";
}

std::optional<uint16_t> ParseFlags(std::string_view v) {
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
    }
    // The flags label's own form, "0x0009h", is taken as it stands.
    if (!v.empty() && (v.back() == 'h' || v.back() == 'H')) {
        v.remove_suffix(1);
    }
    if (v.empty() || v.size() > 4) {
        return std::nullopt;
    }
    uint16_t value = 0;
    for (char c : v) {
        int d = HexDigitOrMinus(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = static_cast<uint16_t>((value << 4) | d);
    }
    return value;
}

std::string OutputNameFor(const std::string& path) {
    return OutputFileName(path);
}

ClassSession::ClassSession() = default;
ClassSession::~ClassSession() = default;

Status ClassSession::Fail(Status::Code code, std::string text) const {
    Status s = Status::Fail(code, std::move(text));
    s.path = path_;
    return s;
}

Status ClassSession::LoadOpcodeTable(const std::string& path) {
    return telmora::LoadOpcodeTable(path, opcodes_);
}

Status ClassSession::Load(const std::string& path, IProgressSink* progress) {
    std::string jarPath, entry;
    if (SplitJarPath(path, jarPath, entry)) {
        return LoadFromJar(jarPath, entry, progress);
    }
    std::string bytes;
    if (Status read = ReadFileBytes(path, bytes); !read) {
        return read;
    }
    Status status = ParseBytes(bytes, path, progress);
    if (!status) {
        return status;
    }
    jar_.reset();
    entry_.clear();
    patched_.clear();
    changed_ = false;
    return status;
}

Status ClassSession::OpenJar(const std::string& jarPath) {
    std::unique_ptr<Jar> jar;
    if (Status opened = Jar::Open(jarPath, jar); !opened) {
        return opened;
    }
    jar_ = std::move(jar);
    class_ = TClassFile();
    path_.clear();
    loaded_ = false;
    entry_.clear();
    patched_.clear();
    changed_ = false;
    return {};
}

Status ClassSession::LoadEntry(const std::string& entry, IProgressSink* progress) {
    if (jar_ == nullptr) {
        return Fail(Status::NothingLoaded, "no jar is open");
    }
    return LoadFromJar(jar_->Path(), entry, progress);
}

Status ClassSession::LoadFromJar(const std::string& jarPath, const std::string& entry,
                                 IProgressSink* progress) {
    // The jar already open keeps its patches; another one is opened afresh
    // and takes their place only once its class has loaded.
    const bool sameJar = jar_ != nullptr && jar_->Path() == jarPath;
    std::unique_ptr<Jar> other;
    if (!sameJar) {
        if (Status opened = Jar::Open(jarPath, other); !opened) {
            return opened;
        }
    }
    const Jar& jar = sameJar ? *jar_ : *other;
    const std::string path = JarEntryPath(jarPath, entry);
    std::string bytes;
    auto kept = sameJar ? patched_.find(entry) : patched_.end();
    if (sameJar && entry == entry_ && changed_) {
        // Loading the class again while it has unsaved changes keeps them.
        if (Status built = ClassFileBytes(class_, bytes); !built) {
            built.path = path;
            return built;
        }
    } else if (kept != patched_.end()) {
        bytes = kept->second;
    } else if (Status read = jar.Read(entry, bytes); !read) {
        return read;
    }
    if (Status magic = CheckClassMagic(bytes, path); !magic) {
        return magic;
    }
    // A change to the class loaded now goes with the jar's other patches.
    if (sameJar && entry != entry_) {
        if (Status keep = KeepPatch(); !keep) {
            return keep;
        }
    }
    const bool wasChanged = sameJar && entry == entry_ && changed_;
    if (Status loaded = ParseBytes(bytes, path, progress); !loaded) {
        return loaded;
    }
    if (!sameJar) {
        jar_ = std::move(other);
        patched_.clear();
    }
    entry_ = entry;
    changed_ = wasChanged;
    return {};
}

Status ClassSession::KeepPatch() {
    if (!changed_ || jar_ == nullptr || !loaded_) {
        return {};
    }
    std::string bytes;
    if (Status built = ClassFileBytes(class_, bytes); !built) {
        built.path = path_;
        return built;
    }
    patched_[entry_] = std::move(bytes);
    changed_ = false;
    return {};
}

std::string ClassSession::JarPath() const {
    return jar_ != nullptr ? jar_->Path() : std::string();
}

std::vector<std::string> ClassSession::JarClasses() const {
    std::vector<std::string> names;
    if (jar_ != nullptr) {
        for (const JarEntry& e : jar_->Entries()) {
            if (IsClassEntry(e)) {
                names.push_back(e.name);
            }
        }
    }
    return names;
}

std::vector<std::string> ClassSession::PatchedEntries() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : patched_) {
        names.push_back(name);
    }
    if (changed_ && jar_ != nullptr && patched_.count(entry_) == 0) {
        names.insert(std::upper_bound(names.begin(), names.end(), entry_), entry_);
    }
    return names;
}

Status ClassSession::ClassBytes(std::string& bytes) const {
    if (!loaded_) {
        return Fail(Status::NothingLoaded, "no class is loaded");
    }
    Status built = ClassFileBytes(class_, bytes);
    if (!built) {
        built.path = path_;
    }
    return built;
}

std::string ClassSession::OutputName() const {
    return jar_ != nullptr ? JarOutputName(jar_->Path()) : OutputNameFor(path_);
}

Status ClassSession::LoadBytes(std::string_view bytes, const std::string& path,
                               IProgressSink* progress) {
    Status status = ParseBytes(bytes, path, progress);
    if (status) {
        jar_.reset();
        entry_.clear();
        patched_.clear();
        changed_ = false;
    }
    return status;
}

Status ClassSession::ParseBytes(std::string_view bytes, const std::string& path,
                                IProgressSink* progress) {
    if (progress != nullptr) {
        progress->SetMax(static_cast<int64_t>(bytes.size()));
    }
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TClassFile fresh;
    Status status = ParseClassFile(stream, progress, fresh);
    status.path = path;
    if (!status) {
        return status;
    }
    class_ = std::move(fresh);
    ResolveConstPool(class_);
    applied_.reset();
    path_ = path;
    loaded_ = true;
    return status;
}

std::vector<HeaderRow> ClassSession::HeaderRows() const {
    const TClassFile& cf = class_;
    return {
        {"Minor version:", cf.minor_version.toString() + "h"},
        {"Major version:", cf.major_version.toString() + "h"},
        {"Кол-во элементов константного пула:", Decimal(cf.constant_pool_count)},
        {"Access flags", cf.access_flags.toString() + "h"},
        {"This class:", Shown(ConstText(cf, cf.this_class))},
        {"Super class:", Shown(ConstText(cf, cf.super_class))},
        {"Interfaces count:", Decimal(cf.interfaces_count)},
        {"Fields count:", Decimal(cf.fields_count)},
        {"Methods count:", Decimal(cf.methods_count)},
        {"Attributes count:", Decimal(cf.attributes_count)},
    };
}

std::vector<std::string> ClassSession::PoolLines() const {
    std::vector<std::string> lines;
    lines.reserve(class_.constant_pool.size());
    std::string line;
    for (std::size_t i = 0; i < class_.constant_pool.size(); ++i) {
        const TConstPool& e = class_.constant_pool[i];
        line.clear();
        line.push_back('[');
        AppendIntHex(line, static_cast<uint32_t>(i), 4);
        line.append("h] ");
        line.append(ConstTagName(HexToInt(e.tag)));
        line.append(": ");
        const int tag = HexToInt(e.tag);
        if (textForm_ == TextForm::Decoded &&
            (tag == kTagFloat || tag == kTagLong || tag == kTagDouble)) {
            const uint64_t bits = tag == kTagFloat ? uint64_t{HexToUInt(e.bytes)}
                                                   : (uint64_t{HexToUInt(e.high_bytes)} << 32) | HexToUInt(e.low_bytes);
            // "float 1.5" without its kind: the line names the tag already.
            const std::string number = NumberText(tag, bits);
            line.append(number.substr(number.find(' ') + 1));
        } else {
            line.append(e.display_text);
        }
        lines.push_back(Shown(line));
    }
    return lines;
}

std::string ClassSession::ThisClassName() const {
    return Text(ConstText(class_, class_.this_class));
}

std::vector<MethodSummary> ClassSession::Methods() const {
    std::vector<MethodSummary> out;
    out.reserve(class_.methods.size());
    for (const TMethodInfo& m : class_.methods) {
        out.push_back({Shown(ConstText(class_, m.name_index)),
                       Shown(ConstText(class_, m.descriptor_index)), Flags16(m.access_flags)});
    }
    return out;
}

Result<std::string> ClassSession::MethodSource(std::size_t index, std::string_view java) const {
    if (index >= class_.methods.size()) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    const TMethodInfo& m = class_.methods[index];
    const std::string thisClass = ThisClassName();
    const std::string name = Text(ConstText(class_, m.name_index));
    const std::string descriptor = Text(ConstText(class_, m.descriptor_index));
    const std::string text = source::ValidUtf8(java);
    return source::MethodSourceText(text, {thisClass, name, descriptor, Flags16(m.access_flags)});
}

Result<std::string> DecompileClassFile(const std::string& programDir, const std::string& path) {
    return source::DecompileOnce(programDir, path);
}

Result<MethodView> ClassSession::ViewMethod(std::size_t index, ListingForm form) const {
    if (index >= class_.methods.size()) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    const TMethodInfo& m = class_.methods[index];
    MethodView v;
    v.index = index;
    v.name = Shown(ConstText(class_, m.name_index));
    v.descriptor = Shown(ConstText(class_, m.descriptor_index));
    v.nameIndex = m.name_index.toString();
    v.descriptorIndex = m.descriptor_index.toString();
    v.flags = Flags16(m.access_flags);
    v.codeAttributes = CountCodeAttributes(m);
    const int at = FindCodeAttribute(m);
    v.hasCode = at >= 0;
    if (!v.hasCode) {
        return v;
    }
    v.code = m.attributes[static_cast<std::size_t>(at)].code;
    std::vector<std::string> listing;
    if (form == ListingForm::Symbolic) {
        PoolResolver pool(class_);
        listing = DisassembleSymbolic(v.code, true, class_, pool, opcodes_);
        Result<AssembledListing> again = AssembleListing(listing, pool, opcodes_);
        if (!again) {
            v.roundTripOk = false;
            v.roundTrip = again.status();
        } else if (again->code != v.code || !again->added.empty()) {
            v.roundTripOk = false;
            v.reassembled = std::move(again->code);
        }
    } else {
        listing = DisassembleCode(v.code, true, class_, opcodes_);
        Result<std::string> again = AssembleCode(listing, opcodes_);
        if (!again) {
            v.roundTripOk = false;
            v.roundTrip = again.status();
        } else if (*again != v.code) {
            v.roundTripOk = false;
            v.reassembled = std::move(*again);
        }
    }
    v.listing.reserve(listing.size());
    for (const std::string& line : listing) {
        v.listing.push_back(ShownListingLine(line));
    }
    return v;
}

Result<ConstView> ClassSession::ViewConst(std::size_t pool) const {
    if (pool >= class_.constant_pool.size()) {
        return Fail(Status::BadCount, "there is no pool element " + std::to_string(pool));
    }
    const TConstPool& e = class_.constant_pool[pool];
    ConstView v;
    v.poolIndex = static_cast<int>(pool) + 1;
    v.number = "0x" + IntToHexText(v.poolIndex, 4) + "h (" + std::to_string(v.poolIndex) + ")";
    const int tag = HexToInt(e.tag);
    v.tagName = std::string(ConstTagName(tag));
    const ConstTagSpec* spec = FindConstTag(tag);
    if (spec == nullptr) {
        return v;
    }
    for (int k = 0; k < spec->fieldCount; ++k) {
        const ConstFieldSpec& f = spec->fields[static_cast<std::size_t>(k)];
        const std::string digits =
            VisitConstField(e, f.field, [](const auto& field) { return std::string(std::string_view(field)); });
        std::string value;
        if (f.field == ConstField::ReferenceKind) {
            const int kind = static_cast<int>(HexToUInt(digits));
            value = std::to_string(kind) + " (" + std::string(ReferenceKindName(kind)) + ")";
        } else if (f.isDecimal) {
            value = Decimal(digits);
        } else {
            value = digits;
        }
        v.rows.push_back({std::string(f.viewKey), value});
        if (f.isIndex) {
            v.rows.push_back({std::string(f.viewTextKey), Shown(ConstText(class_, digits))});
        }
    }
    return v;
}

std::string ApplyReport::Text() const {
    std::string text;
    for (const auto* list : {&changes, &warnings}) {
        for (const std::string& item : *list) {
            text += (text.empty() ? "" : "; ") + item;
        }
    }
    return text;
}

namespace {
Result<frames::Hierarchy> HierarchyFor(const TClassFile& cf, const ClassLookup& lookup, const std::string& origin);
}  // namespace

Status ClassSession::Apply(std::size_t index, const std::vector<std::string>* listing,
                           std::optional<uint16_t> flags, const ApplyOptions& options,
                           ApplyReport* report) {
    if (report != nullptr) {
        *report = {};
    }
    if (index >= class_.methods.size()) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    TMethodInfo& method = class_.methods[index];
    const int at = FindCodeAttribute(method);
    std::optional<std::string> code;
    std::vector<TConstPool> listingAdded;
    ListingLines given;  // the line each instruction of code came from
    if (listing != nullptr) {
        std::vector<std::string> lines;
        lines.reserve(listing->size());
        for (const std::string& line : *listing) {
            lines.push_back(ListingLineToCp1251(line));
        }
        // A heading from disasm must name this very method; it is blanked
        // so that line numbers still count the listing's lines.
        if (!lines.empty() && std::string_view(lines[0]).substr(0, kHeading.size()) == kHeading) {
            const std::string expected = std::to_string(index) + " " +
                                         std::string(ConstText(class_, method.name_index));
            std::string_view heading = std::string_view(lines[0]).substr(kHeading.size());
            const bool same = heading.substr(0, expected.size()) == expected &&
                              (heading.size() == expected.size() || heading[expected.size()] == ' ');
            if (!same) {
                Status s = Fail(Status::WrongMethod,
                                ListingLineText(1) + ": the listing is headed \"" + Text(lines[0]) +
                                    "\", not for method " + Text("== " + expected));
                s.line = 1;
                return s;
            }
            lines[0].clear();
        }
        const bool instructions = HasInstructions(lines);
        if (at < 0) {
            if (instructions) {
                return Fail(Status::NoCode, "method " + std::to_string(index) +
                                                " has no Code attribute to take the listing");
            }
        } else if (!instructions) {
            return Fail(Status::EmptyCode,
                        "the listing holds no instruction; the method's code cannot be empty");
        } else {
            Result<AssembledListing> assembled = AssembleListing(lines, class_, opcodes_);
            if (!assembled) {
                Status s = assembled.status();
                s.path = path_;
                return s;
            }
            code = std::move(assembled->code);
            listingAdded = std::move(assembled->added);
            given = std::move(assembled->lines);
        }
    }
    // The parts of Code that depend on the code follow it. They are worked
    // out on a copy that already holds the constants the listing adds, so
    // that the new code's pool operands can be typed.
    const bool follow = code && !options.keepFrames &&
                        *code != method.attributes[static_cast<std::size_t>(at)].code;
    std::optional<TClassFile> work;
    if (follow && !listingAdded.empty()) {
        work = class_;
        AppendPoolEntries(*work, listingAdded);
    }
    const TClassFile& typed = work ? *work : class_;
    std::optional<TCodeAttribute> updated;
    std::vector<TConstPool> frameAdded;
    if (follow) {
        Result<frames::Hierarchy> lookedUp = HierarchyFor(typed, ClassLookup{options.classPath, options.jdk}, path_);
        if (!lookedUp) {
            return lookedUp.status();
        }
        frames::Hierarchy& hierarchy = *lookedUp;
        frames::PoolAdditions pool(typed);
        frames::UpdateReport changes;
        updated.emplace();
        Status s = frames::UpdateCode(typed, index, typed.methods[index].attributes[static_cast<std::size_t>(at)],
                                      *code, hierarchy, *updated, pool, changes, flags);
        if (!s) {
            // The offset is in the new code, which no listing shows: the
            // line it came from is told first.
            if (s.offset != Status::kNoOffset) {
                if (const int line = given.LineOf(static_cast<int64_t>(s.offset)); line > 0) {
                    s.line = line;
                    s.text = ListingLineText(line) + ": " + s.text;
                }
            }
            s.path = path_;
            return s;
        }
        frameAdded = pool.Added();
        if (typed.constant_pool.size() + frameAdded.size() + 1 > 0xFFFF) {
            return Fail(Status::BadCount, "the frames need " + std::to_string(frameAdded.size()) +
                                              " more constants than the pool has room for");
        }
        if (report != nullptr) {
            report->changes = std::move(changes.changes);
            report->warnings = std::move(changes.warnings);
        }
    }
    // Nothing is stored before everything above has passed.
    if (work) {
        class_ = std::move(*work);
    } else {
        AppendPoolEntries(class_, listingAdded);
    }
    TMethodInfo& stored = class_.methods[index];
    if (updated) {
        stored.attributes[static_cast<std::size_t>(at)] = std::move(*updated);
        AppendPoolEntries(class_, frameAdded);
    } else if (code) {
        stored.attributes[static_cast<std::size_t>(at)].code = *code;
    }
    if (code) {
        applied_ = AppliedListing{index, std::move(*code), std::move(given.at)};
    }
    if (flags) {
        PutChars(stored.access_flags, IntToHexText(*flags, 4));
    }
    changed_ = true;
    return {};
}

std::string ClassSession::Shown(std::string_view raw) const {
    if (textForm_ == TextForm::Decoded) {
        switch (SortUtf8(raw)) {
            case Utf8Kind::Plain:
                return std::string(raw);  // decoding would give the same bytes
            case Utf8Kind::Decoded: {
                std::string out;
                if (ModifiedUtf8ToUtf8(raw, out)) {
                    return out;
                }
                break;
            }
            case Utf8Kind::Foreign:
                break;
        }
    }
    return Text(raw);
}

std::string ClassSession::ShownListingLine(std::string_view raw) const {
    if (textForm_ == TextForm::Cp1251) {
        return Text(raw);
    }
    // The comment starts at the first ";" outside a quoted string.
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (quoted && raw[i] == '\\') {
            ++i;
        } else if (raw[i] == '"') {
            quoted = !quoted;
        } else if (raw[i] == ';' && !quoted) {
            return Text(raw.substr(0, i + 1)) + Shown(raw.substr(i + 1));
        }
    }
    return Text(raw);
}

Status ClassSession::Remove(std::size_t index) {
    if (index >= class_.methods.size() || !RemoveMethod(class_, static_cast<int>(index))) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    applied_.reset();  // the methods after it moved up
    changed_ = true;
    return {};
}

namespace {

// Opening a class path's jars costs far more than checking one class, so the
// last class path opened is kept for the next class (a folder or a jar of
// classes is verified against the same path). It is opened again when an
// entry changes. Each thread keeps its own: the hierarchies handed out share
// the class path's readers and caches, which are not safe to use from two
// threads.
Result<std::shared_ptr<frames::ClassSource>> ClassPathSource(const std::vector<std::string>& entries) {
    thread_local std::vector<std::string> lastEntries;
    thread_local std::vector<std::filesystem::file_time_type> lastTimes;
    thread_local std::vector<bool> lastFolders;  // a folder's files are read as they are asked for
    thread_local std::shared_ptr<frames::ClassSource> last;
    thread_local std::vector<std::filesystem::file_time_type> times;
    const bool same = last && entries == lastEntries;
    times.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::error_code ec;
        times[k] = same && lastFolders[k] ? lastTimes[k] : std::filesystem::last_write_time(entries[k], ec);
    }
    if (!same || times != lastTimes) {
        lastFolders.assign(entries.size(), false);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            std::error_code ec;
            lastFolders[k] = std::filesystem::is_directory(entries[k], ec);
        }
        Result<std::shared_ptr<classpath::ClassPath>> path = classpath::ClassPath::Open(entries);
        if (!path) {
            return path.status();
        }
        last = std::move(*path);
        lastEntries = entries;
        lastTimes = times;
    }
    return last;
}

// The classes a check of cf consults: the class itself, the JDK (the one at
// lookup.jdk, else the installed one), the jar or folder the class came from
// (origin: its path, or none), then the user's class path.
Result<frames::Hierarchy> HierarchyFor(const TClassFile& cf, const ClassLookup& lookup, const std::string& origin) {
    classpath::Install();
    frames::Hierarchy hierarchy = frames::HierarchyOf(cf);
    std::shared_ptr<frames::ClassSource> jdk;
    if (!lookup.jdk.empty()) {
        Result<std::shared_ptr<frames::ClassSource>> opened = classpath::Jdk(lookup.jdk);
        if (!opened) {
            return opened.status();
        }
        jdk = *opened;
    }
    std::vector<std::string> entries;
    const std::string self(frames::PoolClassName(cf, HexToInt(cf.this_class)));
    if (!origin.empty()) {
        // What is not there was never read from there. Class after class
        // comes from the same root: it is looked for once.
        thread_local std::string lastRoot;
        thread_local bool lastThere = false;
        std::string root = classpath::OwnRoot(origin, self);
        if (root != lastRoot) {
            std::error_code ec;
            lastThere = std::filesystem::exists(root, ec);
            lastRoot = root;
        }
        if (lastThere) {
            entries.push_back(std::move(root));
        }
    }
    entries.insert(entries.end(), lookup.classPath.begin(), lookup.classPath.end());
    if (!entries.empty()) {
        Result<std::shared_ptr<frames::ClassSource>> path = ClassPathSource(entries);
        if (!path) {
            return path.status();
        }
        hierarchy.AddClassPath(std::move(*path));
    }
    if (jdk) {
        hierarchy.UseJdk(std::move(jdk));
    }
    return hierarchy;
}

}  // namespace

namespace {

// Puts each finding at the line of its instruction in the listing lines asks
// for: the method's listing as the views make it, or the listing applied
// (when given and its code is still the method's).
void PlaceFindings(const TClassFile& cf, const TOpcodeTable& table, const FindingLines& lines,
                   const ListingLines* appliedLines, std::size_t appliedMethod,
                   const std::string* appliedCode, std::vector<Finding>& findings) {
    std::optional<PoolResolver> pool;   // the symbolic form's, made once when needed
    std::size_t method = 0;             // findings come method by method
    std::size_t placed = cf.methods.size();  // the method whose lines are in where
    ListingLines where;
    const ListingLines* in = nullptr;
    int before = 0;
    for (Finding& f : findings) {
        if (f.method.empty()) {
            continue;
        }
        // The verifier's own count of instructions, which is the plain
        // listing's count of lines: what is left without an opcode table to
        // list the code with.
        const int counted = f.line;
        f.line = 0;
        // The method is found by name and descriptor, from the last one found
        // on (a class may hold two of the same, which is itself an error).
        auto same = [&](std::size_t k) {
            const TMethodInfo& m = cf.methods[k];
            return frames::PoolUtf8(cf, HexToInt(m.name_index)) == f.method &&
                   frames::PoolUtf8(cf, HexToInt(m.descriptor_index)) == f.descriptor;
        };
        std::size_t k = method;
        while (k < cf.methods.size() && !same(k)) {
            ++k;
        }
        if (k == cf.methods.size()) {
            for (k = 0; k < method && !same(k); ++k) {
            }
            if (k == method) {
                continue;
            }
        }
        method = k;
        if (f.offset < 0) {
            continue;
        }
        if (placed != k) {
            placed = k;
            in = nullptr;
            before = lines.before;
            const TMethodInfo& m = cf.methods[k];
            const int at = FindCodeAttribute(m);
            if (at < 0) {
                continue;
            }
            const std::string& code = m.attributes[static_cast<std::size_t>(at)].code;
            if (appliedLines != nullptr && appliedMethod == k && *appliedCode == code) {
                in = appliedLines;
                before = 0;  // the listing given counts its heading itself
            } else if (!table.empty()) {
                if (lines.form == ListingForm::Symbolic) {
                    if (!pool) {
                        pool.emplace(cf);
                    }
                    DisassembleSymbolic(code, false, cf, *pool, table, where);
                } else {
                    // Only the lines' count matters: their strings are kept
                    // for the next method.
                    thread_local std::vector<std::string> text;
                    DisassembleCodeInto(code, false, cf, table, text, where);
                }
                in = &where;
            }
        }
        const int line = in != nullptr ? in->LineOf(f.offset) : table.empty() ? counted : 0;
        if (line > 0) {
            f.line = line + before;
        }
    }
}

}  // namespace

Result<std::vector<Finding>> ClassSession::Verify(const std::vector<std::string>& classPath,
                                                  const FindingLines& lines) const {
    return Verify(ClassLookup{classPath, {}}, lines);
}

Result<std::vector<Finding>> ClassSession::Verify(const ClassLookup& lookup, const FindingLines& lines) const {
    if (!loaded_) {
        return Fail(Status::NothingLoaded, "no class is loaded");
    }
    Result<frames::Hierarchy> hierarchy = HierarchyFor(class_, lookup, path_);
    if (!hierarchy) {
        return hierarchy.status();
    }
    std::vector<Finding> findings = verify::VerifyClass(class_, *hierarchy);
    ListingLines applied;
    const bool useApplied = lines.applied && applied_ && applied_->method < class_.methods.size();
    if (useApplied) {
        applied.at = applied_->lines;
    }
    PlaceFindings(class_, opcodes_, lines, useApplied ? &applied : nullptr,
                  useApplied ? applied_->method : 0, useApplied ? &applied_->code : nullptr, findings);
    return findings;
}

Status ClassSession::Save(const std::string& out, std::string* warning) const {
    if (warning != nullptr) {
        warning->clear();
    }
    if (!loaded_ && jar_ == nullptr) {
        return Fail(Status::NothingLoaded, "no class is loaded");
    }
    const std::string target = out.empty() ? OutputName() : out;
    const std::string loaded = jar_ != nullptr ? jar_->Path() : path_;
    // The loaded file is never written: a patch goes beside it.
    std::error_code ec;
    namespace fs = std::filesystem;
    const bool same = fs::equivalent(target, loaded, ec) ||
                      fs::weakly_canonical(target, ec) == fs::weakly_canonical(loaded, ec);
    if (same) {
        Status s = Fail(Status::SameFile, "the output would overwrite the loaded file " + loaded);
        s.path = target;
        return s;
    }
    if (jar_ == nullptr) {
        return SaveClassFile(class_, target);
    }
    if (!changed_ || !loaded_) {
        return SaveJar(jar_->Path(), patched_, target, warning);
    }
    // The class in hand goes with the patches kept before.
    std::map<std::string, std::string> all = patched_;
    if (Status built = ClassFileBytes(class_, all[entry_]); !built) {
        built.path = path_;
        return built;
    }
    return SaveJar(jar_->Path(), all, target, warning);
}

Status ReadClassBytes(const std::string& path, std::string& bytes) {
    return ReadFileBytes(path, bytes);
}

ClassCorpus::ClassCorpus() = default;
ClassCorpus::~ClassCorpus() = default;

Status ClassCorpus::ListJar(const std::string& jarPath, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<Jar> jar;
    if (Status opened = Jar::Open(jarPath, jar); !opened) {
        return opened;
    }
    for (const JarEntry& e : jar->Entries()) {
        if (IsClassEntry(e)) {
            names.push_back(JarEntryPath(jarPath, e.name));
        }
    }
    jar_ = std::move(jar);
    return {};
}

Status ClassCorpus::Read(const std::string& name, std::string& bytes) {
    // Entries of the jar last opened are read without looking at the disk.
    if (jar_ != nullptr && name.size() > jar_->Path().size() + 2 &&
        name.compare(0, jar_->Path().size(), jar_->Path()) == 0 &&
        name.compare(jar_->Path().size(), 2, "!/") == 0) {
        Status read = jar_->Read(std::string_view(name).substr(jar_->Path().size() + 2), bytes);
        return read ? CheckClassMagic(bytes, name) : read;
    }
    std::string jarPath, entry;
    if (!SplitJarPath(name, jarPath, entry)) {
        return ReadFileBytes(name, bytes);
    }
    std::unique_ptr<Jar> jar;
    if (Status opened = Jar::Open(jarPath, jar); !opened) {
        return opened;
    }
    jar_ = std::move(jar);
    Status read = jar_->Read(entry, bytes);
    return read ? CheckClassMagic(bytes, name) : read;
}

std::size_t TypingFootprint(const TClassFile& cf) {
    // At most each instruction keeps its incoming frame: two vectors of
    // types, one type per local and stack slot. The checks of an old class
    // keep them all; an analysis for a StackMapTable keeps one at each join
    // only, which this overstates many times. Every byte of code is taken
    // for an instruction, which overstates what a method needs, never
    // understates.
    constexpr std::size_t kPerInstruction = sizeof(std::optional<frames::Frame>) + 64;
    std::size_t most = 0;
    for (const TMethodInfo& m : cf.methods) {
        const int at = FindCodeAttribute(m);
        if (at < 0) {
            continue;
        }
        const TCodeAttribute& code = m.attributes[static_cast<std::size_t>(at)];
        const std::size_t slots = HexToUInt(code.max_locals) + HexToUInt(code.max_stack);
        most = std::max(most, code.code.size() / 2 * (kPerInstruction + slots * sizeof(frames::VType)));
    }
    return most;
}

Status RoundTripCheck::Check(std::string_view bytes) {
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Status status = ParseClassFile(stream, nullptr, class_);
    if (!status) {
        return status;
    }
    // The bytes a save would write, compared with the file's.
    std::size_t length = 0;
    if (!BuildClassFileBytesInto(class_, written_, bytes.size(), length)) {
        if (Status built = ClassFileBytes(class_, written_); !built) {
            return built;
        }
        length = written_.size();
    }
    const std::string_view written(written_.data(), length);
    if (written == bytes) {
        return status;
    }
    std::size_t at = 0;
    while (at < written.size() && at < bytes.size() && written[at] == bytes[at]) {
        ++at;
    }
    Status s = Status::Fail(Status::BadText, "differs at byte offset " + std::to_string(at) + " (" +
                                                 std::to_string(written.size()) +
                                                 " bytes written, " + std::to_string(bytes.size()) +
                                                 " read)");
    s.offset = at;
    return s;
}

VerifyCheck::VerifyCheck(std::vector<std::string> classPath) : lookup_{std::move(classPath), {}} {}

VerifyCheck::VerifyCheck(ClassLookup lookup) : lookup_(std::move(lookup)) {}

void VerifyCheck::ListWith(const TOpcodeTable& table, FindingLines lines) {
    table_ = &table;
    lines_ = lines;
}

VerifyCheck::~VerifyCheck() = default;

Status VerifyCheck::Load(std::string_view bytes, std::string origin) {
    origin_ = std::move(origin);
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The checks read the pool's names and nothing else of its texts: the
    // reader copies them from the file as it goes.
    return ParseClassFile(stream, nullptr, class_, Utf8Texts::Bytes);
}

Result<std::vector<Finding>> VerifyCheck::Verify() {
    Result<frames::Hierarchy> hierarchy = HierarchyFor(class_, lookup_, origin_);
    if (!hierarchy) {
        return hierarchy.status();
    }
    std::vector<Finding> findings = verify::VerifyClass(class_, *hierarchy);
    static const TOpcodeTable kNone;
    PlaceFindings(class_, table_ != nullptr ? *table_ : kNone, lines_, nullptr, 0, nullptr, findings);
    return findings;
}

std::size_t VerifyCheck::InferenceFootprint() const {
    return HexToInt(class_.major_version) >= 50 ? 0 : TypingFootprint(class_);
}

RelistCheck::RelistCheck(const TOpcodeTable& opcodes, ListingForm form, bool framesOnly)
    : opcodes_(opcodes), form_(form), framesOnly_(framesOnly) {}

RelistCheck::~RelistCheck() = default;

void RelistCheck::UseLookup(ClassLookup lookup) {
    lookup_ = std::move(lookup);
}

Status RelistCheck::Load(std::string_view bytes, std::string origin) {
    origin_ = std::move(origin);
    pool_.reset();
    hierarchy_.reset();
    types_.reset();
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (framesOnly_) {
        // The Utf8 entries' texts as the reader copies them, which are what
        // ResolveConstPool would give them.
        return ParseClassFile(stream, nullptr, class_, Utf8Texts::Bytes);
    }
    Status status = ParseClassFile(stream, nullptr, class_);
    if (status) {
        ResolveConstPool(class_);
        if (form_ == ListingForm::Symbolic) {
            pool_ = std::make_unique<PoolResolver>(class_);
        }
    }
    return status;
}

bool RelistCheck::HasCode(std::size_t index) const {
    return index < class_.methods.size() && FindCodeAttribute(class_.methods[index]) >= 0;
}

std::string RelistCheck::MethodName(std::size_t index) const {
    return index < class_.methods.size() ? Text(ConstText(class_, class_.methods[index].name_index))
                                         : std::string();
}

Status RelistCheck::Method(std::size_t index) const {
    const TMethodInfo& m = class_.methods[index];
    const std::string& code = m.attributes[static_cast<std::size_t>(FindCodeAttribute(m))].code;
    if (form_ == ListingForm::Symbolic) {
        Result<AssembledListing> again = AssembleListing(
            DisassembleSymbolic(code, true, class_, *pool_, opcodes_), *pool_, opcodes_);
        if (!again) {
            Status s = again.status();
            s.text = "the listing does not assemble: " + s.text;
            return s;
        }
        if (!again->added.empty()) {
            return Status::Fail(Status::BadText, "the listing names a constant the pool lacks");
        }
        return again->code == code ? Status() : CodeDiffers(again->code, code);
    }
    const std::size_t n = DisassembleCodeInto(code, true, class_, opcodes_, lines_);
    Result<std::string> again =
        AssembleCode(std::span<const std::string>(lines_.data(), n), opcodes_);
    if (!again) {
        Status s = again.status();
        s.text = "the listing does not assemble: " + s.text;
        return s;
    }
    return *again == code ? Status() : CodeDiffers(*again, code);
}

Status RelistCheck::Frames(std::size_t index) const {
    // The class's hierarchy and member references, made at its first method
    // and kept for the others.
    if (!hierarchy_) {
        Result<frames::Hierarchy> hierarchy = HierarchyFor(class_, lookup_, origin_);
        if (!hierarchy) {
            return hierarchy.status();
        }
        hierarchy_ = std::make_unique<frames::Hierarchy>(std::move(*hierarchy));
        types_ = std::make_unique<frames::MemberTypes>(class_);
    }
    return frames::CheckFrames(class_, index, *hierarchy_, types_.get());
}

}  // namespace telmora
