#include "session/ClassSession.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "ClassFile/ConstTags.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "classio/ClassWriter.h"
#include "classio/ConstPoolText.h"
#include "classio/MethodRemoval.h"
#include "frames/CodeUpdate.h"
#include "hextext/TextCodec.h"
#include "verify/Verify.h"
#include "hextext/hextext.h"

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

// The heading disasm puts above a method: "== INDEX NAME DESCRIPTOR".
constexpr std::string_view kHeading = "== ";

}  // namespace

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
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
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

Status ClassSession::Fail(Status::Code code, std::string text) const {
    Status s = Status::Fail(code, std::move(text));
    s.path = path_;
    return s;
}

Status ClassSession::LoadOpcodeTable(const std::string& path) {
    return telmora::LoadOpcodeTable(path, opcodes_);
}

Status ClassSession::Load(const std::string& path, IProgressSink* progress) {
    TClassFile fresh;
    Status status = LoadClassFile(path, progress, fresh);
    if (!status) {
        return status;
    }
    class_ = std::move(fresh);
    ResolveConstPool(class_);
    path_ = path;
    loaded_ = true;
    return status;
}

Status ClassSession::LoadBytes(std::string_view bytes, const std::string& path,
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
        {"This class:", Text(ConstText(cf, cf.this_class))},
        {"Super class:", Text(ConstText(cf, cf.super_class))},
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
        line.append(e.display_text);
        lines.push_back(Text(line));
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
        out.push_back({Text(ConstText(class_, m.name_index)),
                       Text(ConstText(class_, m.descriptor_index)), Flags16(m.access_flags)});
    }
    return out;
}

Result<MethodView> ClassSession::ViewMethod(std::size_t index) const {
    if (index >= class_.methods.size()) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    const TMethodInfo& m = class_.methods[index];
    MethodView v;
    v.index = index;
    v.name = Text(ConstText(class_, m.name_index));
    v.descriptor = Text(ConstText(class_, m.descriptor_index));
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
    const std::vector<std::string> listing = DisassembleCode(v.code, true, class_, opcodes_);
    Result<std::string> again = AssembleCode(listing, opcodes_);
    if (!again) {
        v.roundTripOk = false;
        v.roundTrip = again.status();
    } else if (*again != v.code) {
        v.roundTripOk = false;
        v.reassembled = std::move(*again);
    }
    v.listing.reserve(listing.size());
    for (const std::string& line : listing) {
        v.listing.push_back(Text(line));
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
            v.rows.push_back({std::string(f.viewTextKey), Text(ConstText(class_, digits))});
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
    if (listing != nullptr) {
        std::vector<std::string> lines;
        lines.reserve(listing->size());
        for (const std::string& line : *listing) {
            lines.push_back(Utf8ToCp1251(line));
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
                                "the listing is headed \"" + Text(lines[0]) +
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
            Result<std::string> assembled = AssembleCode(lines, opcodes_);
            if (!assembled) {
                Status s = assembled.status();
                s.path = path_;
                return s;
            }
            code = std::move(*assembled);
        }
    }
    // The parts of Code that depend on the code follow it.
    std::optional<TCodeAttribute> updated;
    std::vector<TConstPool> added;
    if (code && !options.keepFrames && *code != method.attributes[static_cast<std::size_t>(at)].code) {
        frames::Hierarchy hierarchy = frames::HierarchyOf(class_);
        if (!options.classPath.empty()) {
            if (Status s = hierarchy.UseClassPath(options.classPath); !s) {
                return s;
            }
        }
        frames::PoolAdditions pool(class_);
        frames::UpdateReport changes;
        updated.emplace();
        Status s = frames::UpdateCode(class_, index, method.attributes[static_cast<std::size_t>(at)],
                                      *code, hierarchy, *updated, pool, changes);
        if (!s) {
            s.path = path_;
            return s;
        }
        added = pool.Added();
        if (class_.constant_pool.size() + added.size() + 1 > 0xFFFF) {
            return Fail(Status::BadCount, "the frames need " + std::to_string(added.size()) +
                                              " more constants than the pool has room for");
        }
        if (report != nullptr) {
            report->changes = std::move(changes.changes);
            report->warnings = std::move(changes.warnings);
        }
    }
    // Nothing is stored before everything above has passed.
    if (updated) {
        method.attributes[static_cast<std::size_t>(at)] = std::move(*updated);
        for (TConstPool& e : added) {
            class_.constant_pool.push_back(std::move(e));
        }
        PutChars(class_.constant_pool_count,
                 IntToHexText(static_cast<int64_t>(class_.constant_pool.size() + 1), 4));
    } else if (code) {
        method.attributes[static_cast<std::size_t>(at)].code = std::move(*code);
    }
    if (flags) {
        PutChars(method.access_flags, IntToHexText(*flags, 4));
    }
    return {};
}

Status ClassSession::Remove(std::size_t index) {
    if (index >= class_.methods.size() || !RemoveMethod(class_, static_cast<int>(index))) {
        return Fail(Status::NoSuchMethod, "there is no method " + std::to_string(index) +
                                              " (the class has " +
                                              std::to_string(class_.methods.size()) + ")");
    }
    return {};
}

namespace {

// Opening a class path's jars costs far more than checking one class, so the
// last class path opened is kept for the next class (a folder of classes is
// verified against the same path). It is opened again when an entry changes.
Result<frames::Hierarchy> ClassPathHierarchy(const std::vector<std::string>& entries) {
    static std::mutex mutex;
    static std::vector<std::string> lastEntries;
    static std::vector<std::filesystem::file_time_type> lastTimes;
    static std::optional<frames::Hierarchy> last;
    std::vector<std::filesystem::file_time_type> times;
    for (const std::string& e : entries) {
        std::error_code ec;
        times.push_back(std::filesystem::last_write_time(e, ec));
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!last || entries != lastEntries || times != lastTimes) {
        frames::Hierarchy h;
        if (Status s = h.UseClassPath(entries); !s) {
            return s;
        }
        last = std::move(h);
        lastEntries = entries;
        lastTimes = std::move(times);
    }
    return *last;
}

}  // namespace

Result<std::vector<Finding>> ClassSession::Verify(const std::vector<std::string>& classPath) const {
    if (!loaded_) {
        return Fail(Status::NothingLoaded, "no class is loaded");
    }
    frames::Hierarchy hierarchy = frames::HierarchyOf(class_);
    if (!classPath.empty()) {
        Result<frames::Hierarchy> path = ClassPathHierarchy(classPath);
        if (!path) {
            return path.status();
        }
        // The class path's classes, then the class itself ahead of them.
        frames::Hierarchy own = std::move(hierarchy);
        hierarchy = *path;
        const std::string self = ThisClassName();
        if (std::optional<frames::ClassFacts> facts = own.Find(self)) {
            hierarchy.Add(self, *facts);
        }
    }
    return verify::VerifyClass(class_, hierarchy);
}

Status ClassSession::Save(const std::string& out) const {
    if (!loaded_) {
        return Fail(Status::NothingLoaded, "no class is loaded");
    }
    const std::string target = out.empty() ? OutputName() : out;
    // The loaded file is never written: a patch goes beside it.
    std::error_code ec;
    namespace fs = std::filesystem;
    const bool same = fs::equivalent(target, path_, ec) ||
                      fs::weakly_canonical(target, ec) == fs::weakly_canonical(path_, ec);
    if (same) {
        Status s = Fail(Status::SameFile, "the output would overwrite the loaded file " + path_);
        s.path = target;
        return s;
    }
    return SaveClassFile(class_, target);
}

Status ReadClassBytes(const std::string& path, std::string& bytes) {
    return ReadFileBytes(path, bytes);
}

Status RoundTripCheck::Check(std::string_view bytes) {
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Status status = ParseClassFile(stream, nullptr, class_);
    if (!status) {
        return status;
    }
    BuildClassFileHex(class_, hex_);
    // Compared a block at a time, so the block stays small and in cache.
    constexpr std::size_t kBlock = 4096;
    bool same = hex_.size() == 2 * bytes.size();
    for (std::size_t at = 0; same && at < bytes.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, bytes.size() - at);
        block_.clear();
        same = HexToBytes(std::string_view(hex_).substr(2 * at, 2 * n), block_) &&
               std::memcmp(block_.data(), bytes.data() + at, n) == 0;
    }
    if (same) {
        return status;
    }
    written_.clear();
    if (!HexToBytes(hex_, written_)) {
        return Status::Fail(Status::BadText, "the written text is not hex");
    }
    std::size_t at = 0;
    while (at < written_.size() && at < bytes.size() && written_[at] == bytes[at]) {
        ++at;
    }
    Status s = Status::Fail(Status::BadText, "differs at byte offset " + std::to_string(at) + " (" +
                                                 std::to_string(written_.size()) +
                                                 " bytes written, " + std::to_string(bytes.size()) +
                                                 " read)");
    s.offset = at;
    return s;
}

Status RelistCheck::Load(std::string_view bytes) {
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Status status = ParseClassFile(stream, nullptr, class_);
    if (status) {
        ResolveConstPool(class_);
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
    Result<std::string> again = AssembleCode(DisassembleCode(code, true, class_, opcodes_), opcodes_);
    if (!again) {
        Status s = again.status();
        s.text = "the listing does not assemble: " + s.text;
        return s;
    }
    if (*again == code) {
        return {};
    }
    std::size_t d = 0;
    while (d < again->size() && d < code.size() && (*again)[d] == code[d]) {
        ++d;
    }
    Status s = Status::Fail(Status::BadText, "differs at byte offset " + std::to_string(d / 2) +
                                                 " (" + std::to_string(again->size() / 2) +
                                                 " bytes assembled, " +
                                                 std::to_string(code.size() / 2) + " stored)");
    s.offset = d / 2;
    return s;
}

Status RelistCheck::Frames(std::size_t index) const {
    frames::Hierarchy hierarchy = frames::HierarchyOf(class_);
    return frames::CheckFrames(class_, index, hierarchy);
}

}  // namespace telmora
