#include "frames/Hierarchy.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace telmora::frames {

namespace {

namespace fs = std::filesystem;

// The JDK whose jmods/ are read: $JAVA_HOME, else the one the java on PATH
// belongs to.
fs::path JdkHome() {
    std::error_code ec;
    if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
        if (fs::is_directory(fs::path(home) / "jmods", ec)) {
            return home;
        }
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) {
            continue;
        }
        const fs::path java = fs::path(dir) / "java";
        if (fs::is_regular_file(java, ec)) {
            const fs::path real = fs::canonical(java, ec);
            if (!ec && fs::is_directory(real.parent_path().parent_path() / "jmods", ec)) {
                return real.parent_path().parent_path();
            }
        }
    }
    return {};
}

// The header fields of a class file that the hierarchy needs.
std::optional<ClassFacts> ReadFacts(const std::string& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    auto u2 = [&](std::size_t at) { return static_cast<unsigned>((b[at] << 8) | b[at + 1]); };
    if (n < 10 || u2(0) != 0xCAFE) {
        return std::nullopt;
    }
    const unsigned count = u2(8);
    std::vector<std::size_t> where(count, 0);  // position of each entry's tag
    std::size_t at = 10;
    for (unsigned i = 1; i < count; ++i) {
        if (at >= n) {
            return std::nullopt;
        }
        where[i] = at;
        const uint8_t tag = b[at];
        switch (tag) {
            case 1:
                if (at + 3 > n) {
                    return std::nullopt;
                }
                at += 3 + u2(at + 1);
                break;
            case 7: case 8: case 16: case 19: case 20: at += 3; break;
            case 15: at += 4; break;
            case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18: at += 5; break;
            case 5: case 6: at += 9; ++i; break;
            default: return std::nullopt;
        }
    }
    if (at + 6 > n) {
        return std::nullopt;
    }
    ClassFacts facts;
    facts.isInterface = (u2(at) & 0x0200) != 0;
    const unsigned super = u2(at + 4);
    if (super != 0) {
        if (super >= count || b[where[super]] != 7) {
            return std::nullopt;
        }
        const std::size_t utf = where[u2(where[super] + 1)];
        if (utf == 0 || b[utf] != 1 || utf + 3 + u2(utf + 1) > n) {
            return std::nullopt;
        }
        facts.super.assign(bytes, utf + 3, u2(utf + 1));
    }
    return facts;
}

// Entries of zip archives by class name, each archive opened once.
class ZipIndex {
public:
    ~ZipIndex() {
        for (zip_t* z : archives_) {
            zip_discard(z);
        }
    }
    // Adds the archive at path, whose zip data starts at offset; entry names
    // under prefix ending in ".class" are indexed without either.
    bool Add(const fs::path& path, zip_uint64_t offset, std::string_view prefix) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_file_create(path.c_str(), offset, -1, &error);
        if (source == nullptr) {
            zip_error_fini(&error);
            return false;
        }
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (archive == nullptr) {
            zip_source_free(source);
            return false;
        }
        const std::size_t which = archives_.size();
        archives_.push_back(archive);
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        constexpr std::string_view kSuffix = ".class";
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            if (entry == nullptr) {
                continue;
            }
            std::string_view e(entry);
            if (e.substr(0, prefix.size()) == prefix && e.size() > prefix.size() + kSuffix.size() &&
                e.substr(e.size() - kSuffix.size()) == kSuffix) {
                entries_.emplace(std::string(e.substr(prefix.size(), e.size() - prefix.size() - kSuffix.size())),
                                 std::make_pair(which, static_cast<zip_uint64_t>(i)));
            }
        }
        return true;
    }
    // The bytes of class name, or nothing.
    std::optional<std::string> Read(const std::string& name) const {
        auto where = entries_.find(name);
        if (where == entries_.end()) {
            return std::nullopt;
        }
        zip_t* archive = archives_[where->second.first];
        zip_stat_t st;
        if (zip_stat_index(archive, where->second.second, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
            st.size > (64u << 20)) {
            return std::nullopt;
        }
        zip_file_t* file = zip_fopen_index(archive, where->second.second, 0);
        if (file == nullptr) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(file, bytes.data(), st.size);
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(st.size)) {
            return std::nullopt;
        }
        return bytes;
    }

private:
    std::vector<zip_t*> archives_;
    std::unordered_map<std::string, std::pair<std::size_t, zip_uint64_t>> entries_;
};

class JdkClasses {
public:
    std::optional<ClassFacts> Find(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_) {
            Open();
        }
        if (auto it = facts_.find(name); it != facts_.end()) {
            return it->second;
        }
        std::optional<std::string> bytes = index_.Read(name);
        if (!bytes && !rest_.empty()) {
            // Not in java.base: the other modules are indexed once, now.
            for (const fs::path& jmod : rest_) {
                index_.Add(jmod, 4, "classes/");
            }
            rest_.clear();
            bytes = index_.Read(name);
        }
        std::optional<ClassFacts> facts = bytes ? ReadFacts(*bytes) : std::nullopt;
        if (facts) {
            facts_[name] = *facts;
        }
        return facts;
    }

private:
    void Open() {
        opened_ = true;
        const fs::path home = JdkHome();
        if (home.empty()) {
            return;
        }
        std::error_code ec;
        std::set<fs::path> jmods;
        for (const auto& e : fs::directory_iterator(home / "jmods", ec)) {
            if (e.path().extension() == ".jmod") {
                jmods.insert(e.path());
            }
        }
        // A jmod is a zip archive after a four-byte "JM\1\0" header. Most
        // merges need java.base only, so the others wait for a miss.
        for (const fs::path& jmod : jmods) {
            if (jmod.filename() == "java.base.jmod") {
                index_.Add(jmod, 4, "classes/");
            } else {
                rest_.push_back(jmod);
            }
        }
    }

    std::mutex mutex_;
    bool opened_ = false;
    ZipIndex index_;
    std::vector<fs::path> rest_;  // jmods not indexed yet
    std::unordered_map<std::string, ClassFacts> facts_;
};

JdkClasses& Jdk() {
    static JdkClasses jdk;
    return jdk;
}

constexpr const char* kObjectName = "java/lang/Object";

// The element type of an array descriptor's component ("Ljava/lang/String;"
// gives the class, "[I" stays an array, a primitive gives nothing).
std::optional<VType> Component(std::string_view arrayDesc) {
    std::size_t pos = 1;
    VType t;
    if (!ParseFieldType(arrayDesc, pos, t) || t.tag != kObject) {
        return std::nullopt;
    }
    return t;
}

std::string ArrayOf(std::string_view element) {
    std::string out;
    out.reserve(element.size() + 3);
    out.append(element[0] == '[' ? "[" : "[L").append(element);
    if (element[0] != '[') {
        out.push_back(';');
    }
    return out;
}

}  // namespace

// The user's class path: jars and folders, asked in order.
class ClassPath {
public:
    Status Add(const std::string& entry) {
        std::error_code ec;
        const fs::path path(entry);
        if (fs::is_directory(path, ec)) {
            folders_.push_back(path);
            return {};
        }
        if (!fs::exists(path, ec)) {
            Status s = Status::Fail(Status::NotFound, "the class path entry " + entry + " does not exist");
            s.path = entry;
            return s;
        }
        if (!fs::is_regular_file(path, ec) || !zips_.emplace_back(std::make_unique<ZipIndex>())->Add(path, 0, "")) {
            Status s = Status::Fail(Status::OpenFailed,
                                    "the class path entry " + entry + " is neither a folder nor a jar");
            s.path = entry;
            return s;
        }
        return {};
    }
    std::optional<ClassFacts> Find(const std::string& name) {
        if (auto it = facts_.find(name); it != facts_.end()) {
            return it->second;
        }
        std::optional<ClassFacts> facts;
        // Names come from class files: none may climb out of a folder.
        const bool plain = !name.empty() && name[0] != '/' && name.find("..") == std::string::npos;
        for (std::size_t k = 0; plain && k < folders_.size(); ++k) {
            const fs::path& folder = folders_[k];
            std::string bytes;
            std::ifstream in(folder / (name + ".class"), std::ios::binary);
            if (in) {
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                if ((facts = ReadFacts(bytes))) {
                    break;
                }
            }
        }
        for (std::size_t k = 0; !facts && k < zips_.size(); ++k) {
            if (std::optional<std::string> bytes = zips_[k]->Read(name)) {
                facts = ReadFacts(*bytes);
            }
        }
        if (facts) {
            facts_[name] = *facts;
        }
        return facts;
    }

private:
    std::vector<fs::path> folders_;
    std::vector<std::unique_ptr<ZipIndex>> zips_;
    std::unordered_map<std::string, ClassFacts> facts_;
};

Status Hierarchy::UseClassPath(const std::vector<std::string>& entries) {
    auto path = std::make_shared<ClassPath>();
    for (const std::string& e : entries) {
        if (Status s = path->Add(e); !s) {
            return s;
        }
    }
    classPath_ = std::move(path);
    known_.clear();
    return {};
}

std::optional<ClassFacts> FindJdkClass(std::string_view name) {
    return Jdk().Find(std::string(name));
}

std::optional<ClassFacts> Hierarchy::Find(std::string_view name) {
    if (auto it = own_.find(name); it != own_.end()) {
        return it->second;
    }
    if (useJdk_) {
        if (auto facts = FindJdkClass(name)) {
            return facts;
        }
    }
    if (classPath_) {
        if (auto facts = classPath_->Find(std::string(name))) {
            return facts;
        }
    }
    missing_ = std::string(name);
    return std::nullopt;
}

const Hierarchy::Known& Hierarchy::Lookup(std::string_view name) {
    // Names of types come interned: found by where they stand.
    if (auto hit = known_.find(name); hit != known_.end()) {
        return hit->second;
    }
    const std::string_view interned = Intern(name);
    auto [it, added] = known_.try_emplace(interned);
    if (!added) {
        return it->second;
    }
    Known& k = it->second;
    auto fill = [&k](const ClassFacts& facts) { k = Known{true, facts.isInterface, Intern(facts.super)}; };
    // Find's order: the class itself, the JDK, the class path.
    if (auto own = own_.find(interned); own != own_.end()) {
        fill(own->second);
        return k;
    }
    if (useJdk_) {
        // The JDK's classes never change: each thread keeps what it learnt
        // of them for every class it checks after.
        thread_local std::unordered_map<std::string_view, Known, SameViewHash, SameView> jdk;
        auto [j, fresh] = jdk.try_emplace(interned);
        if (fresh) {
            if (std::optional<ClassFacts> facts = FindJdkClass(interned)) {
                j->second = Known{true, facts->isInterface, Intern(facts->super)};
            }
        }
        if (j->second.found) {
            k = j->second;
            return k;
        }
    }
    if (classPath_) {
        if (std::optional<ClassFacts> facts = classPath_->Find(std::string(interned))) {
            fill(*facts);
        }
    }
    return k;
}

bool Hierarchy::SuperChain(std::string_view name, std::vector<std::string_view>& chain) {
    chain.assign(1, name);
    while (chain.back() != kObjectName) {
        const Known& k = Lookup(chain.back());
        if (!k.found) {
            missing_ = std::string(chain.back());
            return false;
        }
        if (k.super.empty() || chain.size() > 1000) {
            break;
        }
        chain.push_back(k.super);
    }
    return true;
}

std::optional<VType> Hierarchy::Merge(const VType& a, const VType& b) {
    if (a == b || b.tag == kNull) {
        return a;
    }
    if (a.tag == kNull) {
        return b;
    }
    if (a.tag != kObject || b.tag != kObject) {
        return std::nullopt;
    }
    // A type without a name comes only from a broken constant, which the
    // format checks report: it merges with nothing.
    if (a.name.empty() || b.name.empty()) {
        missing_.clear();
        return std::nullopt;
    }
    const VType object = VType::Obj(kObjectName);
    if (a.name == kObjectName || b.name == kObjectName) {
        return object;
    }
    const bool arrayA = a.name[0] == '[', arrayB = b.name[0] == '[';
    if (arrayA && arrayB) {
        std::optional<VType> ca = Component(a.name), cb = Component(b.name);
        if (!ca || !cb) {
            return object;  // different primitive arrays
        }
        std::optional<VType> c = Merge(*ca, *cb);
        if (!c) {
            return std::nullopt;
        }
        return VType::Obj(ArrayOf(c->name));
    }
    if (arrayA || arrayB) {
        return object;
    }
    // Interfaces are Object to the type checker: any reference may stand where
    // one is expected.
    // Missing() names the first class not found. What Lookup finds is kept
    // (by interned name) for every merge after.
    // An interface known on either side makes it Object, whatever the other.
    const Known& fa = Lookup(a.name);
    if (fa.found && fa.isInterface) {
        return object;
    }
    const Known& fb = Lookup(b.name);
    if (fb.found && fb.isInterface) {
        return object;
    }
    if (!fa.found) {
        missing_ = std::string(a.name);
        return std::nullopt;
    }
    if (!fb.found) {
        missing_ = std::string(b.name);
        return std::nullopt;
    }
    if (!SuperChain(a.name, chainA_) || !SuperChain(b.name, chainB_)) {
        return std::nullopt;
    }
    for (std::string_view s : chainB_) {
        for (std::string_view t : chainA_) {
            if (s == t) {
                return VType::Obj(s);
            }
        }
    }
    return object;
}

bool Hierarchy::AssignableOrUnknown(const VType& from, const VType& to) {
    const std::string before = missing_;
    missing_.clear();
    const bool yes = Assignable(from, to) || !missing_.empty();
    if (missing_.empty()) {
        missing_ = before;
    }
    return yes;
}

bool Hierarchy::Assignable(const VType& from, const VType& to) {
    if (from == to || to.tag == kTop) {
        return true;
    }
    if (to.tag != kObject) {
        return false;
    }
    if (from.tag == kNull) {
        return true;
    }
    if (from.tag != kObject || from.name.empty() || to.name.empty()) {
        return false;
    }
    if (to.name == kObjectName) {
        return true;
    }
    const bool arrayFrom = from.name[0] == '[';
    if (to.name[0] == '[') {
        if (!arrayFrom) {
            return false;
        }
        std::optional<VType> cf = Component(from.name), ct = Component(to.name);
        if (!cf || !ct) {
            return false;
        }
        return Assignable(*cf, *ct);
    }
    if (arrayFrom) {
        return to.name == "java/lang/Cloneable" || to.name == "java/io/Serializable";
    }
    const Known& target = Lookup(to.name);
    if (!target.found) {
        missing_ = std::string(to.name);
        return false;
    }
    if (target.isInterface) {
        return true;
    }
    // Up from's super classes to Object; a class on the way that no source
    // has leaves the answer open.
    const std::string_view want = Intern(to.name);
    std::string_view at = Intern(from.name);
    for (int steps = 0; steps <= 1000; ++steps) {
        if (at.data() == want.data()) {
            return true;
        }
        if (at == kObjectName) {
            return false;
        }
        const Known& k = Lookup(at);
        if (!k.found) {
            missing_ = std::string(at);
            return false;
        }
        if (k.super.empty()) {
            return false;
        }
        at = k.super;
    }
    return false;
}

}  // namespace telmora::frames
