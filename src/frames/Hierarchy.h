// Super classes of the classes a method's frames may have to merge: the
// class being edited, then the JDK's own classes, then a class path (jars
// and folders). Where those classes are read is not this part's business:
// the part that reads classes installs its sources (ClassSources).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClassFile/Status.h"
#include "frames/Types.h"

namespace telmora::frames {

struct ClassFacts {
    std::string super;  // empty for java/lang/Object
    bool isInterface = false;
    // The fields and methods the class declares, each as its MemberKey
    // shifted left by one, the low bit set for a protected one: what the
    // JVM's check of protected access looks up. Empty when not read.
    std::vector<uint64_t> members;
};

// A member's name and descriptor (fields and methods apart) as one number,
// 63 bits of FNV-1a.
inline uint64_t MemberKey(bool method, std::string_view name, std::string_view desc) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001B3ull;
    };
    mix(method ? 'M' : 'F');
    for (char c : name) mix(static_cast<unsigned char>(c));
    mix(0);
    for (char c : desc) mix(static_cast<unsigned char>(c));
    return h >> 1;
}

// Where the hierarchy finds a class it was not given: the facts of a class
// by internal name, or nothing when the source has none.
class ClassSource {
public:
    virtual ~ClassSource() = default;
    virtual std::optional<ClassFacts> Find(std::string_view name) = 0;
};

// What the part that reads classes gives every hierarchy: the JDK it uses
// unless told otherwise (whose classes never change, so that what is learnt
// of them is kept), and a class path opened from its entries.
class ClassSources {
public:
    virtual ~ClassSources() = default;
    // Nothing when there is no JDK.
    virtual std::shared_ptr<ClassSource> Jdk() = 0;
    // Fails with NotFound or OpenFailed naming an entry that cannot be read.
    virtual Result<std::shared_ptr<ClassSource>> Open(const std::vector<std::string>& entries) = 0;
};

// Installs the sources for the whole process; until then a hierarchy knows
// only the classes added to it.
void InstallClassSources(ClassSources* sources);

class Hierarchy {
public:
    // Facts known before the JDK is asked (the class itself).
    void Add(std::string_view name, ClassFacts facts) {
        own_[std::string(name)] = std::move(facts);
        known_.clear();
    }
    // Whether the JDK's classes are consulted (on by default).
    void UseJdk(bool use) {
        useJdk_ = use;
        known_.clear();
    }
    // The JDK whose classes are consulted; nothing for the installed one.
    // Its classes must never change while the process runs.
    void UseJdk(std::shared_ptr<ClassSource> jdk) {
        jdk_ = std::move(jdk);
        useJdk_ = true;
        known_.clear();
    }
    // Jars (or zips) and folders of classes, asked after the JDK, in order,
    // opened by the installed sources; they replace any class path before.
    // Fails with NotFound or OpenFailed naming an entry that cannot be read.
    Status UseClassPath(const std::vector<std::string>& entries);
    // A source asked after the JDK and the class path's sources so far.
    void AddClassPath(std::shared_ptr<ClassSource> source) {
        classPath_.push_back(std::move(source));
        known_.clear();
    }

    // What is known of a class, or nothing (name goes to Missing()).
    std::optional<ClassFacts> Find(std::string_view name);

    // The most specific common super type of two reference types, or nothing
    // when a class on the way is unknown.
    std::optional<VType> Merge(const VType& a, const VType& b);
    // Whether a value of type from may be used where the frame says to.
    // Unknown classes make it false.
    bool Assignable(const VType& from, const VType& to);

    // The same, but also true when a class the answer depends on is unknown:
    // for types the compiler chose, which stand unless proven wrong.
    bool AssignableOrUnknown(const VType& from, const VType& to);

    // Whether the field or method name desc, named through owner and looked
    // up as the JVM resolves it (owner, then its superclasses), is protected
    // and declared in another package than self's, owner being a superclass
    // of self (not self): the JVM then wants the object to be a self.
    // Nothing when a class on the way is unknown (Missing() names it).
    std::optional<bool> ProtectedElsewhere(std::string_view self, std::string_view owner, std::string_view name,
                                           std::string_view desc, bool method);

    // The last class that could not be found.
    const std::string& Missing() const { return missing_; }

private:
    // name and its superclasses up to java/lang/Object, into chain; false
    // (Missing() naming it) when one cannot be found.
    bool SuperChain(std::string_view name, std::vector<std::string_view>& chain);
    std::vector<std::string_view> chainA_, chainB_;  // Merge's, their room kept

    // Find's answer by interned name, kept: a class's code asks about the
    // same few classes again and again.
    struct Known {
        bool found = false;
        bool isInterface = false;
        std::string_view super;  // interned; empty for java/lang/Object
    };
    const Known& Lookup(std::string_view name);
    std::unordered_map<std::string_view, Known, SameViewHash, SameView> known_;

    // The JDK asked: jdk_, else the installed one (nothing for none).
    ClassSource* Jdk();

    std::map<std::string, ClassFacts, std::less<>> own_;
    bool useJdk_ = true;
    std::shared_ptr<ClassSource> jdk_;
    std::vector<std::shared_ptr<ClassSource>> classPath_;
    std::string missing_;
};

// A class of the installed JDK. Nothing when there is none.
std::optional<ClassFacts> FindJdkClass(std::string_view name);

}  // namespace telmora::frames
