// Where classes are looked up by name for the type checks: a JDK's modules,
// the jars and folders of a class path, and the jar or folder a class came
// from. Every archive is read through jar, under its limits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"
#include "frames/Hierarchy.h"

namespace telmora::classpath {

// The JDK whose modules are home/jmods/*.jmod; an empty home is the
// installed one ($JAVA_HOME, else the JDK of the java on PATH), and nothing
// when there is none. Opened once per home for the whole process, its
// classes read as they are first asked for and kept; safe to share between
// threads. Fails with NotFound for a home without jmods/.
Result<std::shared_ptr<frames::ClassSource>> Jdk(const std::string& home = {});

// Jars and folders of classes, asked in order. Not to be shared between
// threads: its readers and what it has learnt are its own.
class ClassPath : public frames::ClassSource {
public:
    ~ClassPath() override;
    // Fails with NotFound or OpenFailed naming an entry that cannot be read.
    static Result<std::shared_ptr<ClassPath>> Open(const std::vector<std::string>& entries);
    std::optional<frames::ClassFacts> Find(std::string_view name) override;

private:
    ClassPath();
    struct Entries;
    std::unique_ptr<Entries> entries_;
};

// The jar or folder a class was read from, which is always on its class
// path: for "JAR!/ENTRY" the jar; for a file, the folder its package starts
// in when the path ends with the class's internal name, else its own folder.
std::string OwnRoot(const std::string& path, std::string_view internalName);

// The hierarchy's facts of a class file's header (its super class, whether it
// is an interface), or nothing when the bytes are no class file.
std::optional<frames::ClassFacts> ReadFacts(std::string_view bytes);

// Gives every hierarchy of the process the installed JDK and class paths
// opened here. Called by the parts that check classes; repeating it is free.
void Install();

}  // namespace telmora::classpath
