/*
 * Turns class names into the few facts type checks need: super class, interface flag and member
 * keys. A lookup goes from a name to an entry in a folder, jar or jmod, then to its bytes, which
 * ReadFacts parses without building a class model. Both sources remember their answers, misses
 * included, so a repeated name costs one hash lookup. The JDK source is shared across the process
 * and locks itself, while a ClassPath has no lock. Install must run before hierarchies can get
 * either kind through the registered Installed object.
 */
#include "classpath/ClassPath.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <variant>

#include "jar/Jar.h"

namespace telmora::classpath {

namespace {

namespace fs = std::filesystem;

// The installed JDK: $JAVA_HOME, else the one the java on PATH belongs to.
fs::path InstalledJdkHome() {
    std::error_code ec;
    if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
        // A JAVA_HOME without a jmods folder is passed over rather than reported, and the search
        // goes on along PATH.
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
            // The java on PATH is often a symbolic link, so it is resolved before going up two
            // levels: a link to /opt/jdk/bin/java gives /opt/jdk.
            const fs::path real = fs::canonical(java, ec);
            if (!ec && fs::is_directory(real.parent_path().parent_path() / "jmods", ec)) {
                return real.parent_path().parent_path();
            }
        }
    }
    return {};
}

constexpr std::string_view kClassSuffix = ".class";

// A class file's bytes from a folder, within the size a jar entry may have.
std::optional<std::string> ReadClassFile(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > JarLimits{}.maxSize) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken gives nothing, not a buffer with a tail of
    // zeros.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

// The facts of entry (a class's name with its folder and ".class") of jar.
std::optional<frames::ClassFacts> FactsFromJar(const Jar& jar, const std::string& entry) {
    if (jar.Find(entry) == nullptr) {
        return std::nullopt;
    }
    std::string bytes;
    // A failed read looks the same to the caller as an absent class.
    if (!jar.Read(entry, bytes)) {
        return std::nullopt;
    }
    return ReadFacts(bytes);
}

// A JDK's modules: java.base at once, the others at the first class it
// lacks (most merges need java.base only).
class JdkModules : public frames::ClassSource {
public:
    explicit JdkModules(fs::path home) : home_(std::move(home)) {}

    std::optional<frames::ClassFacts> Find(std::string_view name) override {
        // Held for the whole lookup, archive reads included, because the index, the open jars and
        // the remembered facts are shared by every caller.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_) {
            Open();
        }
        const std::string key(name);
        if (auto it = facts_.find(key); it != facts_.end()) {
            return it->second;
        }
        auto where = index_.find(key);
        // A miss opens all remaining modules in one go, since the index alone can tell which of
        // them holds the name.
        if (where == index_.end() && !rest_.empty()) {
            for (const fs::path& jmod : rest_) {
                Add(jmod);
            }
            // Emptying the list means each jmod is tried once, even one that failed to open. The
            // name must then be looked up again, as the earlier iterator predates the new entries.
            rest_.clear();
            where = index_.find(key);
        }
        std::optional<frames::ClassFacts> facts;
        if (where != index_.end()) {
            // A jmod holds its classes under classes/.
            std::string entry = "classes/";
            entry.append(key).append(kClassSuffix);
            facts = FactsFromJar(*modules_[where->second], entry);
        }
        // An empty result is stored too, so an unknown name is not searched for again.
        facts_.emplace(key, facts);
        return facts;
    }

private:
    // Runs with mutex_ held, from the first Find. The flag is set before the folder is read, so a
    // folder that cannot be listed is not tried again and simply yields no classes.
    void Open() {
        opened_ = true;
        std::error_code ec;
        // The set sorts the paths, so which module wins a duplicate name does not depend on the
        // order the file system lists them in.
        std::set<fs::path> jmods;
        for (const auto& e : fs::directory_iterator(home_ / "jmods", ec)) {
            if (e.path().extension() == ".jmod") {
                jmods.insert(e.path());
            }
        }
        // java.base first: it is asked before the others.
        if (jmods.count(home_ / "jmods" / "java.base.jmod") != 0) {
            Add(home_ / "jmods" / "java.base.jmod");
        }
        for (const fs::path& jmod : jmods) {
            if (jmod.filename() != "java.base.jmod") {
                rest_.push_back(jmod);
            }
        }
    }
    // A jmod is a zip archive after a four-byte "JM\1\0" header.
    // Its classes go into one index of every module's, the first module
    // holding a name keeping it.
    void Add(const fs::path& jmod) {
        std::unique_ptr<Jar> jar;
        // The 4 skips the jmod header. An archive that does not open is left out, and its classes
        // count as not found.
        if (!Jar::OpenNames(jmod.string(), jar, 4)) {
            return;
        }
        constexpr std::string_view kFolder = "classes/";
        for (const JarEntry& e : jar->Entries()) {
            const std::string_view n = e.name;
            // The size test comes first so that the substr calls stay in range and the class name
            // is not empty: "classes/java/lang/Object.class" is indexed as "java/lang/Object".
            if (n.size() > kFolder.size() + kClassSuffix.size() && n.substr(0, kFolder.size()) == kFolder &&
                n.substr(n.size() - kClassSuffix.size()) == kClassSuffix) {
                // The current size of modules_ is the position this jar takes at the push_back
                // below, so the jar must be appended after the loop and modules_ must never be
                // reordered.
                index_.emplace(std::string(n.substr(kFolder.size(), n.size() - kFolder.size() - kClassSuffix.size())),
                               modules_.size());
            }
        }
        modules_.push_back(std::move(jar));
    }

    std::mutex mutex_;
    const fs::path home_;
    bool opened_ = false;
    std::vector<std::unique_ptr<Jar>> modules_;
    std::unordered_map<std::string, std::size_t> index_;  // class name -> module
    std::vector<fs::path> rest_;  // jmods not opened yet
    std::unordered_map<std::string, std::optional<frames::ClassFacts>> facts_;
};

// The sources every hierarchy gets from here.
class Installed : public frames::ClassSources {
public:
    std::shared_ptr<frames::ClassSource> Jdk() override {
        // The qualified name reaches the free function; a plain Jdk() would call this method
        // again. A failure becomes a null pointer, the same as having no JDK.
        Result<std::shared_ptr<frames::ClassSource>> jdk = classpath::Jdk();
        return jdk ? *jdk : nullptr;
    }
    Result<std::shared_ptr<frames::ClassSource>> Open(const std::vector<std::string>& entries) override {
        Result<std::shared_ptr<ClassPath>> path = ClassPath::Open(entries);
        if (!path) {
            return path.status();
        }
        return std::shared_ptr<frames::ClassSource>(*path);
    }
};

}  // namespace

Result<std::shared_ptr<frames::ClassSource>> Jdk(const std::string& home) {
    // One per home, for the process: what a JDK's classes say never changes.
    static std::mutex mutex;
    // Keyed by the home as it was spelled, with the empty string for the installed JDK.
    static std::map<std::string, std::shared_ptr<frames::ClassSource>> opened;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = opened.find(home); it != opened.end()) {
        return it->second;
    }
    fs::path where = home.empty() ? InstalledJdkHome() : fs::path(home);
    std::error_code ec;
    // Only a home that was named can fail here. The failure returns before the emplace below, so a
    // later call checks the folder again.
    if (!home.empty() && !fs::is_directory(where / "jmods", ec)) {
        Status s = Status::Fail(Status::NotFound, "the JDK " + home + " has no jmods folder");
        s.path = home;
        return s;
    }
    std::shared_ptr<frames::ClassSource> jdk;
    if (!where.empty()) {
        jdk = std::make_shared<JdkModules>(where);
    }
    // A null source is kept as well: once no installed JDK was found, later changes to JAVA_HOME
    // or PATH go unnoticed by this process.
    opened.emplace(home, jdk);
    return jdk;
}

struct ClassPath::Entries {
    // A folder or a jar each, in the order asked.
    std::vector<std::variant<fs::path, std::unique_ptr<Jar>>> entries;
    std::unordered_map<std::string, std::optional<frames::ClassFacts>> facts;
};

ClassPath::ClassPath() : entries_(std::make_unique<Entries>()) {}
// Defined here, where Entries is complete, because unique_ptr needs the full type to delete it.
ClassPath::~ClassPath() = default;

Result<std::shared_ptr<ClassPath>> ClassPath::Open(const std::vector<std::string>& entries) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<ClassPath> path(new ClassPath());
    for (const std::string& entry : entries) {
        std::error_code ec;
        const fs::path p(entry);
        if (fs::is_directory(p, ec)) {
            path->entries_->entries.emplace_back(p);
            continue;
        }
        // Tested apart from the opening below so that a missing path gives NotFound and an
        // unreadable one OpenFailed. Either one abandons the whole class path.
        if (!fs::exists(p, ec)) {
            Status s = Status::Fail(Status::NotFound, "the class path entry " + entry + " does not exist");
            s.path = entry;
            return s;
        }
        std::unique_ptr<Jar> jar;
        if (!fs::is_regular_file(p, ec) || !Jar::OpenNames(entry, jar)) {
            Status s = Status::Fail(Status::OpenFailed, "the class path entry " + entry + " is neither a folder nor a jar");
            s.path = entry;
            return s;
        }
        path->entries_->entries.emplace_back(std::move(jar));
    }
    return path;
}

std::optional<frames::ClassFacts> ClassPath::Find(std::string_view name) {
    const std::string key(name);
    if (auto it = entries_->facts.find(key); it != entries_->facts.end()) {
        return it->second;
    }
    std::optional<frames::ClassFacts> facts;
    // Names come from class files: none may climb out of a folder or a jar.
    std::string file = key;
    file.append(kClassSuffix);
    // An empty answer from UnsafeEntryName lets the name through. A refused name is remembered
    // below as not found, without touching any entry.
    if (!key.empty() && UnsafeEntryName(file).empty()) {
        for (const auto& entry : entries_->entries) {
            if (const fs::path* folder = std::get_if<fs::path>(&entry)) {
                if (std::optional<std::string> bytes = ReadClassFile(*folder / file)) {
                    facts = ReadFacts(*bytes);
                }
            } else {
                facts = FactsFromJar(*std::get<std::unique_ptr<Jar>>(entry), file);
            }
            // The first entry that yields facts wins. One whose copy cannot be read or parsed does
            // not end the search, so a later entry may still answer.
            if (facts) {
                break;
            }
        }
    }
    entries_->facts.emplace(key, facts);
    return facts;
}

std::string OwnRoot(const std::string& path, std::string_view internalName) {
    // "a/lib.jar!/p/C.class" gives "a/lib.jar".
    if (const std::size_t bang = path.find("!/"); bang != std::string::npos) {
        return path.substr(0, bang);
    }
    std::string file(internalName);
    file.append(kClassSuffix);
    if (!internalName.empty() && path == file) {
        return ".";
    }
    // With the name p/C, "/out/p/C.class" gives "/out". The slash before the match is required, or
    // "/out/xp/C.class" would pass for the same class.
    if (!internalName.empty() && path.size() > file.size() && path[path.size() - file.size() - 1] == '/' &&
        path.compare(path.size() - file.size(), file.size(), file) == 0) {
        return path.substr(0, path.size() - file.size() - 1);
    }
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::optional<frames::ClassFacts> ReadFacts(std::string_view bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    auto u2 = [&](std::size_t at) { return static_cast<unsigned>((b[at] << 8) | b[at + 1]); };
    // Ten bytes reach through the magic, the version and the pool count, so u2(8) is in range. The
    // u2 helper checks no bounds itself; each caller must do so first.
    if (n < 10 || u2(0) != 0xCAFE) {
        return std::nullopt;
    }
    const unsigned count = u2(8);
    // Zero marks an index with no entry, which is unambiguous because the first tag stands at 10.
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
            // Long and double take two indexes. The second keeps its zero in where, so a reference
            // to it is refused later.
            case 5: case 6: at += 9; ++i; break;
            default: return std::nullopt;
        }
    }
    // The position only moves forward, so passing this test also proves that every pool entry lies
    // whole within the bytes; text below relies on that.
    if (at + 6 > n) {
        return std::nullopt;
    }
    frames::ClassFacts facts;
    facts.isInterface = (u2(at) & 0x0200) != 0;
    const unsigned super = u2(at + 4);
    // A super index of zero is legal for java/lang/Object, and leaves facts.super empty.
    if (super != 0) {
        if (super >= count || where[super] == 0 || b[where[super]] != 7 || where[super] + 3 > n) {
            return std::nullopt;
        }
        const unsigned nameIndex = u2(where[super] + 1);
        if (nameIndex == 0 || nameIndex >= count) {
            return std::nullopt;
        }
        const std::size_t utf = where[nameIndex];
        if (utf == 0 || b[utf] != 1 || utf + 3 > n || utf + 3 + u2(utf + 1) > n) {
            return std::nullopt;
        }
        facts.super.assign(bytes.substr(utf + 3, u2(utf + 1)));
    }
    // The members, for the check of protected access; a table cut short
    // leaves the members read so far.
    auto text = [&](unsigned index, std::string_view& out) {
        if (index == 0 || index >= count || where[index] == 0 || b[where[index]] != 1) return false;
        const std::size_t utf = where[index];
        if (utf + 3 + u2(utf + 1) > n) return false;
        out = bytes.substr(utf + 3, u2(utf + 1));
        return true;
    };
    at += 6;
    if (at + 2 > n) {
        return facts;
    }
    // Skips the interface table, a count and two bytes for each: two interfaces move the position
    // by 6.
    at += 2 + 2 * std::size_t(u2(at));
    // Fields come first, then methods, in tables of the same layout; kind 1 marks the methods in
    // the key.
    for (int kind = 0; kind < 2; ++kind) {
        if (at + 2 > n) {
            return facts;
        }
        const unsigned members = u2(at);
        at += 2;
        for (unsigned k = 0; k < members; ++k) {
            if (at + 8 > n) {
                return facts;
            }
            std::string_view name, desc;
            if (text(u2(at + 2), name) && text(u2(at + 4), desc)) {
                // The low bit holds the protected flag (0x0004) and the key sits above it: a key
                // of 5 is stored as 11 when protected, else as 10.
                facts.members.push_back(frames::MemberKey(kind == 1, name, desc) << 1 | ((u2(at) & 0x0004) ? 1 : 0));
            }
            const unsigned attributes = u2(at + 6);
            at += 8;
            for (unsigned a = 0; a < attributes; ++a) {
                if (at + 6 > n) {
                    return facts;
                }
                const uint32_t length = (uint32_t(u2(at + 2)) << 16) | u2(at + 4);
                // The length comes from the file and may carry the position past the end; the test
                // before the next read catches that.
                at += 6 + std::size_t(length);
            }
        }
    }
    return facts;
}

void Install() {
    // Static because its address is handed over and must stay valid after this function returns.
    static Installed installed;
    static std::once_flag once;
    std::call_once(once, [] { frames::InstallClassSources(&installed); });
}

}  // namespace telmora::classpath
