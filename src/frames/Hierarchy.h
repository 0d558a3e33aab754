// Super classes of the classes a method's frames may have to merge: the
// class being edited, then the JDK's own classes (read from the running
// JDK's jmods/), then a class path the user gives (jars and folders).
#pragma once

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
};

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
    // Jars (or zips) and folders of classes, asked after the JDK, in order.
    // Fails with NotFound or OpenFailed naming an entry that cannot be read.
    Status UseClassPath(const std::vector<std::string>& entries);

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

    std::map<std::string, ClassFacts, std::less<>> own_;
    bool useJdk_ = true;
    std::shared_ptr<class ClassPath> classPath_;
    std::string missing_;
};

// The running JDK's classes, read once per process from $JAVA_HOME/jmods (or
// the JDK of the java on PATH). Nothing when there is no such JDK.
std::optional<ClassFacts> FindJdkClass(std::string_view name);

}  // namespace telmora::frames
