// Jars (zip archives) as a source of classes and as what a patch is saved
// into. Reading goes through libzip; no entry is trusted for its declared
// size, and no entry name can point outside the archive. Saving keeps every
// entry that was not patched exactly as it was stored.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"

namespace telmora {

struct JarEntry {
    std::string name;
    uint64_t index = 0;           // the archive's own number for it
    uint64_t size = 0;            // as declared, not to be trusted
    uint64_t compressedSize = 0;  // as declared
    bool folder = false;          // a name ending in "/"
};

// What reading an entry refuses: more than maxSize bytes, or more than
// maxRatio bytes for each compressed byte once the entry is past
// ratioFloor bytes (small entries of blanks compress far, harmlessly).
struct JarLimits {
    uint64_t maxSize = 64ull << 20;
    uint64_t maxRatio = 100;
    uint64_t ratioFloor = 64ull << 10;
};

// "JAR!/ENTRY" (the JDK's jar-URL form) for an entry of a jar.
std::string JarEntryPath(const std::string& jarPath, std::string_view entry);

// Why an entry name may not be used (a ".." part, an absolute path, a drive,
// a NUL), or empty when it may.
std::string UnsafeEntryName(std::string_view name);

// Whether name ends with ".jar" (letter case ignored).
bool IsJarName(std::string_view name);

// The saved jar's name: "_res" before the ".jar" that ends the file's name
// (letter case ignored), or "_res.jar" appended. Only the file name changes.
std::string JarOutputName(const std::string& jarPath);

class Jar {
public:
    ~Jar();
    Jar(const Jar&) = delete;
    Jar& operator=(const Jar&) = delete;

    // Opens the archive at path and lists its entries. A file that is not a
    // whole zip, or one holding an entry with an unsafe name, is refused.
    static Status Open(const std::string& path, std::unique_ptr<Jar>& jar);
    // The same for an archive whose zip data starts start bytes into the
    // file (a JDK's jmod has a four-byte header before it).
    static Status Open(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start);
    // The same listing names only, for a reader that looks up a few entries
    // by name among many: an entry's sizes are read when it is (Entries()
    // then holds sizes of 0).
    static Status OpenNames(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start = 0);

    const std::string& Path() const { return path_; }
    const std::vector<JarEntry>& Entries() const { return entries_; }
    const JarEntry* Find(std::string_view name) const;

    // The entry's bytes, read under limits; a failure names the entry.
    Status Read(std::string_view name, std::string& bytes, const JarLimits& limits = {}) const;

    // The first signature file under META-INF/ (*.SF, *.RSA, *.DSA, *.EC),
    // or empty for an unsigned jar.
    std::string SignatureFile() const;

private:
    Jar() = default;
    static Status OpenArchive(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start, bool sized);
    Status Fail(Status::Code code, std::string_view entry, std::string text) const;

    std::string path_;
    struct Archive;
    std::unique_ptr<Archive> archive_;
    std::vector<JarEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> byName_;
    bool sized_ = true;  // the entries' sizes were read with the listing
};

// Writes the jar at source to out with the patched entries' bytes replaced
// (each keeps its name, time, comment, extra fields and place; STORED stays
// STORED, anything else is deflated). Every other entry is copied as it was
// stored. The jar is written to a temporary file beside out and renamed into
// place only when complete. A signed jar is written too, and warning then
// says that its signature no longer holds.
Status SaveJar(const std::string& source, const std::map<std::string, std::string>& patched,
               const std::string& out, std::string* warning = nullptr);

}  // namespace telmora
