/*
 * Lists and reads the entries of a jar through libzip, and writes a copy of a jar with some
 * entries replaced. OpenArchive fills entries_ with one record per name and byName_ with each
 * name's position there. Find and Read work from these two, and Read goes back to the open archive
 * by the record's stored index. Sizes are taken at opening or, after OpenNames, at each Read.
 * SaveJar checks the request against a Jar of its own, closes it, then edits a temporary copy that
 * takes the output's name as the last step. Failures come back as a Status carrying the path
 * concerned.
 */
#include "jar/Jar.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace telmora {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Folds the case of s alone, so ending must be given in lower case: ".jar" matches "A.JAR", but an
// ending of ".JAR" would match nothing.
bool EndsWithNoCase(std::string_view s, std::string_view ending) {
    if (s.size() < ending.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ending.size(); ++i) {
        if (Lower(s[s.size() - ending.size() + i]) != ending[i]) {
            return false;
        }
    }
    return true;
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Rounds down: 1,572,864 bytes read as "1 MiB", and anything under 1,048,576 as "0 MiB".
std::string MiB(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// Regular file at path, or why not.
Status CheckRegularFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes. A missing file is told
    // apart from one that cannot be examined.
    if (::stat(path.c_str(), &st) != 0) {
        Status s = Status::Fail(errno == ENOENT ? Status::NotFound : Status::OpenFailed,
                                std::strerror(errno));
        s.path = path;
        return s;
    }
    if (!S_ISREG(st.st_mode)) {
        Status s = Status::Fail(Status::OpenFailed, S_ISDIR(st.st_mode)
                                                        ? "it is a folder, not a file"
                                                        : "it is not a regular file");
        s.path = path;
        return s;
    }
    return {};
}

// Copies the file at from into the open descriptor fd.
bool CopyInto(const std::string& from, int fd, std::string& why) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = std::strerror(errno);
        return false;
    }
    char buf[1 << 16];
    for (;;) {
        ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = std::strerror(errno);
            ::close(in);
            return false;
        }
        if (got == 0) {
            break;
        }
        const char* p = buf;
        std::size_t left = static_cast<std::size_t>(got);
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A partial write is not an error.
        while (left > 0) {
            ssize_t put = ::write(fd, p, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                // A write that returns 0 need not set errno, so EIO stands in where there is no
                // code to report.
                why = std::strerror(errno ? errno : EIO);
                ::close(in);
                return false;
            }
            p += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    ::close(in);
    return true;
}

}  // namespace

// Owns the libzip handle. zip_discard closes it without writing anything back, which suits a jar
// opened for reading.
struct Jar::Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip != nullptr) {
            zip_discard(zip);
        }
    }
};

std::string JarEntryPath(const std::string& jarPath, std::string_view entry) {
    std::string s = jarPath;
    s += "!/";
    s += entry;
    return s;
}

// Gives the reason a name is refused, or an empty text when it is accepted. Both OpenArchive and
// Read apply it, so a name asked for meets the same rules as a name listed.
std::string UnsafeEntryName(std::string_view name) {
    if (name.empty()) {
        return "an entry without a name";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "its name holds a NUL character";
    }
    if (name[0] == '/' || name[0] == '\\') {
        return "its name is an absolute path";
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return "its name starts with a drive";
    }
    // Both separators count: an archive made elsewhere may use either.
    std::size_t start = 0;
    // The bound includes name.size() because a name ending in a separator has one last, empty
    // part; substr still accepts that position. Only a whole part counts: "a/../b" and "a\..\b"
    // are refused, while "a..b/c" passes.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return "its name has a \"..\" part";
        }
        start = end + 1;
    }
    return {};
}

bool IsJarName(std::string_view name) {
    return EndsWithNoCase(name, ".jar");
}

std::string JarOutputName(const std::string& jarPath) {
    std::size_t slash = jarPath.find_last_of('/');
    std::string_view name = std::string_view(jarPath).substr(slash == std::string::npos ? 0 : slash + 1);
    // The size test keeps a file named just ".jar" from losing its whole name: it becomes
    // ".jar_res.jar". Otherwise the ending keeps its own case, so "lib/App.JAR" gives
    // "lib/App_res.JAR", and "notes" gives "notes_res.jar".
    if (IsJarName(name) && name.size() > 4) {
        return jarPath.substr(0, jarPath.size() - 4) + "_res" + jarPath.substr(jarPath.size() - 4);
    }
    return jarPath + "_res.jar";
}

// Defined here, after Archive, because destroying archive_ needs that type's full definition.
Jar::~Jar() = default;

// With an empty entry the Status names the jar itself; otherwise its path has the form
// "jar!/entry".
Status Jar::Fail(Status::Code code, std::string_view entry, std::string text) const {
    Status s = Status::Fail(code, std::move(text));
    s.what = std::string(entry);
    s.path = entry.empty() ? path_ : JarEntryPath(path_, entry);
    return s;
}

Status Jar::Open(const std::string& path, std::unique_ptr<Jar>& jar) {
    return Open(path, jar, 0);
}

// start is the byte offset in the file at which the archive begins; 0 takes the file as it is.
Status Jar::Open(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start) {
    return OpenArchive(path, jar, start, true);
}

// Leaves the sizes of the listed entries unset, which makes the opening cheaper; Read looks them
// up when it needs them.
Status Jar::OpenNames(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start) {
    return OpenArchive(path, jar, start, false);
}

// Builds the Jar in fresh and hands it over at the very end, so jar keeps what it held if anything
// fails. An early return destroys fresh and with it closes the archive.
Status Jar::OpenArchive(const std::string& path, std::unique_ptr<Jar>& jar, uint64_t start, bool sized) {
    if (Status file = CheckRegularFile(path); !file) {
        return file;
    }
    std::unique_ptr<Jar> fresh(new Jar());
    fresh->path_ = path;
    int code = 0;
    zip_t* zip = nullptr;
    if (start == 0) {
        zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    } else {
        zip_error_t error;
        zip_error_init(&error);
        // A length of -1 takes everything from start to the end of the file.
        zip_source_t* source = zip_source_file_create(path.c_str(), start, -1, &error);
        if (source != nullptr) {
            zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (zip == nullptr) {
                // zip_open_from_source takes over the source only when it succeeds, so after a
                // failure it must be freed here.
                zip_source_free(source);
            }
        }
        code = zip_error_code_zip(&error);
        zip_error_fini(&error);
    }
    if (zip == nullptr) {
        // Trouble opening or reading the file is kept apart from content that libzip does not
        // accept as an archive.
        return fresh->Fail(code == ZIP_ER_OPEN || code == ZIP_ER_READ ? Status::OpenFailed
                                                                      : Status::BadArchive,
                           {}, "cannot read the jar: " + ZipErrorText(code));
    }
    fresh->archive_ = std::make_unique<Archive>();
    // The handle gets its owner before the listing starts, so the returns inside the loop below
    // need no cleanup of their own.
    fresh->archive_->zip = zip;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    fresh->entries_.reserve(static_cast<std::size_t>(count < 0 ? 0 : count));
    fresh->sized_ = sized;
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        JarEntry e;
        e.index = index;
        if (sized) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
                return fresh->Fail(Status::BadArchive, {},
                                   "cannot read entry " + std::to_string(i) + " of the jar: " +
                                       zip_strerror(zip));
            }
            e.name = st.name;
            // A size the archive does not state counts as 0, and Read then refuses the entry as
            // soon as it yields a byte.
            e.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
            e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
        } else {
            // A stat would also convert the entry's time, which costs more
            // than the name.
            const char* name = zip_get_name(zip, index, 0);
            if (name == nullptr) {
                return fresh->Fail(Status::BadArchive, {},
                                   "cannot read entry " + std::to_string(i) + " of the jar: " +
                                       zip_strerror(zip));
            }
            e.name = name;
        }
        e.folder = !e.name.empty() && e.name.back() == '/';
        // No name that could reach outside the jar goes further than here.
        if (std::string why = UnsafeEntryName(e.name); !why.empty()) {
            // One refused name fails the whole opening; the entry is not merely left out.
            return fresh->Fail(Status::UnsafeName, e.name, "the jar holds an unsafe entry: " + why);
        }
        // A name the archive holds more than once is listed once, as the
        // entry that the JDK's zip reader (and so the JVM's class loader)
        // finds for it: the last. Reading a name then gives the very entry
        // listed under it.
        if (auto [at, added] = fresh->byName_.try_emplace(e.name, fresh->entries_.size()); !added) {
            // The later entry takes over the earlier one's slot, so positions already in byName_
            // stay right. Names a, b, a leave two records: a with archive index 2 in slot 0, and b
            // with index 1 in slot 1. This is why libzip calls must use the record's index, not
            // its position in entries_.
            fresh->entries_[at->second] = std::move(e);
            continue;
        }
        fresh->entries_.push_back(std::move(e));
    }
    jar = std::move(fresh);
    return {};
}

// The result points into entries_ and so must not be used after the Jar is gone; null means the
// name is not listed.
const JarEntry* Jar::Find(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &entries_[it->second];
}

// Checks the name, the listing and the declared sizes before opening the data, then holds the data
// to exactly the declared size. On failure bytes comes back empty.
Status Jar::Read(std::string_view name, std::string& bytes, const JarLimits& limits) const {
    bytes.clear();
    if (std::string why = UnsafeEntryName(name); !why.empty()) {
        return Fail(Status::UnsafeName, name, "cannot read this entry: " + why);
    }
    const JarEntry* e = Find(name);
    if (e == nullptr) {
        return Fail(Status::NotFound, name, "the jar has no such entry");
    }
    // Declared outside the block below because e may point at it for the rest of the method. The
    // sizes go into this copy, not into entries_, so each Read of a jar opened by names looks them
    // up again.
    JarEntry stated;
    if (!sized_) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_->zip, e->index, 0, &st) != 0) {
            return Fail(Status::BadArchive, name, std::string("cannot read the entry: ") + zip_strerror(archive_->zip));
        }
        stated = *e;
        stated.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        stated.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
        e = &stated;
    }
    if (e->folder) {
        return Fail(Status::OpenFailed, name, "it is a folder, not a file");
    }
    if (e->size > limits.maxSize) {
        return Fail(Status::TooLarge, name,
                    "the entry declares " + std::to_string(e->size) + " bytes, more than the " +
                        MiB(limits.maxSize) + " an entry may hold");
    }
    // The division rounds down, so the limit is slightly lenient. With maxRatio 100 and 10
    // compressed bytes, 1,099 declared bytes give 10 and pass, while 1,100 give 11 and are
    // refused. Entries of at most ratioFloor bytes skip this test, since small repetitive files
    // can compress very well.
    if (e->size > limits.ratioFloor && e->size / limits.maxRatio > e->compressedSize) {
        return Fail(Status::TooLarge, name,
                    "the entry declares " + std::to_string(e->size) + " bytes from " +
                        std::to_string(e->compressedSize) +
                        " compressed, a ratio beyond " + std::to_string(limits.maxRatio) + ":1");
    }
    // Opened by index, not by name, so that a name held more than once yields the entry the
    // listing chose.
    zip_file_t* f = zip_fopen_index(archive_->zip, e->index, 0);
    if (f == nullptr) {
        return Fail(Status::BadArchive, name,
                    std::string("cannot read the entry: ") + zip_strerror(archive_->zip));
    }
    // Never more than declared: whatever the data holds beyond is refused
    // before it takes memory.
    bytes.reserve(static_cast<std::size_t>(e->size));
    char buf[1 << 16];
    Status status;
    for (;;) {
        zip_int64_t got = zip_fread(f, buf, sizeof buf);
        if (got < 0) {
            status = Fail(Status::BadArchive, name,
                          std::string("cannot read the entry: ") + zip_file_strerror(f));
            break;
        }
        if (got == 0) {
            break;
        }
        // Tested before the append, so bytes never grows past the declared size.
        if (bytes.size() + static_cast<uint64_t>(got) > e->size) {
            status = Fail(Status::TooLarge, name,
                          "the entry holds more than the " + std::to_string(e->size) +
                              " bytes it declares");
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    zip_fclose(f);
    // Too much data has been refused in the loop, so a difference here means the data ended early.
    // The test on status keeps an earlier error from being overwritten.
    if (status && bytes.size() != e->size) {
        status = Fail(Status::Truncated, name,
                      "the entry ends after " + std::to_string(bytes.size()) + " of the " +
                          std::to_string(e->size) + " bytes it declares");
    }
    // Drops what was read so far, so a caller cannot take a partial entry for a whole one.
    if (!status) {
        bytes.clear();
        bytes.shrink_to_fit();
    }
    return status;
}

// Gives the first entry directly inside META-INF that has a signature ending, or an empty text.
// "META-INF/CERT.RSA" counts and "META-INF/x/CERT.RSA" does not. The folder must match in case,
// the ending need not.
std::string Jar::SignatureFile() const {
    static constexpr std::string_view kFolder = "META-INF/";
    for (const JarEntry& e : entries_) {
        std::string_view name = e.name;
        if (name.size() <= kFolder.size() || name.substr(0, kFolder.size()) != kFolder ||
            name.find('/', kFolder.size()) != std::string_view::npos) {
            continue;
        }
        for (std::string_view ext : {".sf", ".rsa", ".dsa", ".ec"}) {
            if (EndsWithNoCase(name, ext)) {
                return e.name;
            }
        }
    }
    return {};
}

// Replaces entries that already exist; it does not add new ones. The source is copied in full
// before out is touched, so both may name the same file. An existing out keeps its content until
// the final rename.
Status SaveJar(const std::string& source, const std::map<std::string, std::string>& patched,
               const std::string& out, std::string* warning) {
    auto fail = [&out](Status::Code code, std::string text, const std::string& entry = {}) {
        Status s = Status::Fail(code, std::move(text));
        s.what = entry;
        s.path = entry.empty() ? out : JarEntryPath(out, entry);
        return s;
    };
    // Everything is checked before a byte is written.
    std::unique_ptr<Jar> jar;
    if (Status opened = Jar::Open(source, jar); !opened) {
        return opened;
    }
    // Copies: the listing goes before the copy is written.
    std::vector<std::pair<JarEntry, const std::string*>> changes;
    for (const auto& [name, bytes] : patched) {
        const JarEntry* e = jar->Find(name);
        // The first name that is missing or is a folder ends the call, before any temporary file
        // exists.
        if (e == nullptr || e->folder) {
            Status s = Status::Fail(Status::NotFound, "the jar has no such entry to replace");
            s.what = name;
            s.path = JarEntryPath(source, name);
            return s;
        }
        // The pointer leads into patched, which must stay unchanged until zip_close has read the
        // bytes.
        changes.emplace_back(*e, &bytes);
    }
    // warning may be null. It is set, or emptied for an unsigned jar, once the names have been
    // checked, so it can hold a text even when the writing then fails.
    if (warning != nullptr) {
        const std::string signature = jar->SignatureFile();
        *warning = signature.empty()
                       ? std::string()
                       : "the jar is signed (" + signature +
                             "): its signature no longer holds for the patched classes";
    }
    jar.reset();

    // The unchanged entries stay as they are stored because the archive is
    // copied whole and only the patched entries are replaced in the copy.
    std::string tmp = out + ".tmp-XXXXXX";
    // mkstemp writes the chosen name back into tmp, which the later steps use. The file lies
    // beside out because rename cannot move a file across file systems.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return fail(Status::WriteFailed,
                    "cannot create a file beside " + out + ": " + std::strerror(errno));
    }
    std::string why;
    const bool copied = CopyInto(source, fd, why);
    // close can report a write error that was held back until now, so it counts as a failure too.
    // An error from the copying itself is kept in preference.
    if (::close(fd) != 0 && copied) {
        why = std::strerror(errno);
    }
    if (!copied || !why.empty()) {
        std::remove(tmp.c_str());
        return fail(Status::WriteFailed, "cannot write " + tmp + ": " + why);
    }
    int code = 0;
    // The copy is byte for byte the source, so the entry indexes taken from the source's listing
    // hold here as well.
    zip_t* zip = zip_open(tmp.c_str(), 0, &code);
    if (zip == nullptr) {
        std::remove(tmp.c_str());
        return fail(Status::WriteFailed, "cannot open the copy " + tmp + ": " + ZipErrorText(code));
    }
    // For failures while zip is open. The message is built first because its text belongs to the
    // handle that zip_discard frees.
    auto abandon = [&](const std::string& entry, const std::string& what) {
        Status s = fail(Status::WriteFailed, what + ": " + zip_strerror(zip), entry);
        zip_discard(zip);
        std::remove(tmp.c_str());
        return s;
    };
    for (const auto& [e, bytes] : changes) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Read before the replacement, because afterwards a stat would describe the new data and
        // not the old entry's method and time.
        if (zip_stat_index(zip, e.index, 0, &st) != 0) {
            return abandon(e.name, "cannot read the entry");
        }
        // The last argument, 0, leaves the buffer with its owner: libzip neither copies nor frees
        // it, and reads it during zip_close.
        zip_source_t* src = zip_source_buffer(zip, bytes->data(), bytes->size(), 0);
        if (src == nullptr) {
            return abandon(e.name, "cannot replace the entry");
        }
        // On success the archive owns src. It is therefore freed here after a failure but not in
        // the failures that follow, where zip_discard takes care of it.
        if (zip_file_replace(zip, e.index, src, 0) != 0) {
            zip_source_free(src);
            return abandon(e.name, "cannot replace the entry");
        }
        // An entry stored without compression stays so; one with any other method, or with none
        // stated, is written deflated.
        const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_STORE;
        if (zip_set_file_compression(zip, e.index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            return abandon(e.name, "cannot set the entry's compression");
        }
        if ((st.valid & ZIP_STAT_MTIME) != 0 && zip_file_set_mtime(zip, e.index, st.mtime, 0) != 0) {
            return abandon(e.name, "cannot keep the entry's time");
        }
    }
    // The replacements are compressed and written here, not in the loop above. A failed zip_close
    // leaves the handle open, so abandon may still use it; after success the handle is gone and
    // abandon must not be called.
    if (zip_close(zip) != 0) {
        return abandon({}, "cannot write " + tmp);
    }
    // The output is an ordinary file for its owner, not the private 0600 of a
    // temporary file, and it is on the disk before it takes the name.
    fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The mask can be read only by setting it, so it is set to 0 and put straight back. A mask
        // of 022 gives 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    if (fd < 0 || ::fsync(fd) != 0) {
        // The Status is built before close and remove, since either may change errno.
        Status s = fail(Status::WriteFailed, "cannot write " + tmp + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        std::remove(tmp.c_str());
        return s;
    }
    ::close(fd);
    // rename puts the finished file in place of an existing out in one step, so a reader finds
    // either the old jar or the new one.
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        Status s = fail(Status::WriteFailed, "cannot replace " + out + ": " + std::strerror(errno));
        std::remove(tmp.c_str());
        return s;
    }
    return {};
}

}  // namespace telmora
