#include "frames/Hierarchy.h"

#include <atomic>
#include <string_view>
#include <unordered_map>

namespace telmora::frames {

namespace {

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

std::atomic<ClassSources*> installed{nullptr};

}  // namespace

void InstallClassSources(ClassSources* sources) {
    installed.store(sources);
}

std::optional<ClassFacts> FindJdkClass(std::string_view name) {
    ClassSources* sources = installed.load();
    if (sources == nullptr) {
        return std::nullopt;
    }
    std::shared_ptr<ClassSource> jdk = sources->Jdk();
    return jdk ? jdk->Find(name) : std::nullopt;
}

ClassSource* Hierarchy::Jdk() {
    if (!useJdk_) {
        return nullptr;
    }
    if (!jdk_) {
        if (ClassSources* sources = installed.load()) {
            jdk_ = sources->Jdk();
        }
    }
    return jdk_.get();
}

Status Hierarchy::UseClassPath(const std::vector<std::string>& entries) {
    ClassSources* sources = installed.load();
    if (sources == nullptr) {
        return Status::Fail(Status::OpenFailed, "no reader of class paths is installed");
    }
    Result<std::shared_ptr<ClassSource>> path = sources->Open(entries);
    if (!path) {
        return path.status();
    }
    classPath_.assign(1, std::move(*path));
    known_.clear();
    return {};
}

std::optional<ClassFacts> Hierarchy::Find(std::string_view name) {
    if (auto it = own_.find(name); it != own_.end()) {
        return it->second;
    }
    if (ClassSource* jdk = Jdk()) {
        if (auto facts = jdk->Find(name)) {
            return facts;
        }
    }
    for (const std::shared_ptr<ClassSource>& source : classPath_) {
        if (auto facts = source->Find(name)) {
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
    if (ClassSource* source = Jdk()) {
        // A JDK's classes never change: each thread keeps what it learnt of
        // them for every class it checks after, as long as it asks that JDK.
        struct Learnt {
            const ClassSource* jdk = nullptr;
            std::unordered_map<std::string_view, Known, SameViewHash, SameView> known;
        };
        thread_local Learnt learnt;
        if (learnt.jdk != source) {
            learnt.known.clear();
            learnt.jdk = source;
        }
        auto [j, fresh] = learnt.known.try_emplace(interned);
        if (fresh) {
            if (std::optional<ClassFacts> facts = source->Find(interned)) {
                j->second = Known{true, facts->isInterface, Intern(facts->super)};
            }
        }
        if (j->second.found) {
            k = j->second;
            return k;
        }
    }
    for (const std::shared_ptr<ClassSource>& source : classPath_) {
        if (std::optional<ClassFacts> facts = source->Find(interned)) {
            fill(*facts);
            break;
        }
    }
    return k;
}

std::optional<bool> Hierarchy::ProtectedElsewhere(std::string_view self, std::string_view owner,
                                                  std::string_view name, std::string_view desc, bool method) {
    // An array is no superclass.
    if (owner == self || owner.empty() || self.empty() || owner[0] == '[') {
        return false;
    }
    // Only a reference through one of self's superclasses is checked.
    bool below = false;
    std::string broken;  // where self's superclasses could not be followed
    std::string_view at = self;
    for (int guard = 0; guard < 1000 && !below; ++guard) {
        const Known& k = Lookup(at);
        if (!k.found) {
            broken = std::string(at);
            break;
        }
        if (k.super.empty()) {
            break;
        }
        at = k.super;
        below = at == owner;
    }
    if (!below && broken.empty()) {
        return false;
    }
    // The member as resolution finds it: most are not protected, which
    // settles it whatever self's superclasses.
    auto package = [](std::string_view n) {
        const std::size_t slash = n.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : n.substr(0, slash);
    };
    const uint64_t key = MemberKey(method, name, desc);
    std::string holder(owner);
    for (int guard = 0; guard < 1000; ++guard) {
        std::optional<ClassFacts> facts = Find(holder);
        if (!facts) {
            return std::nullopt;
        }
        for (uint64_t m : facts->members) {
            if ((m >> 1) == key) {
                if ((m & 1) == 0 || package(holder) == package(self)) {
                    return false;
                }
                if (below) {
                    return true;
                }
                missing_ = broken;
                return std::nullopt;
            }
        }
        if (facts->super.empty()) {
            return false;
        }
        holder = std::move(facts->super);
    }
    return false;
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
