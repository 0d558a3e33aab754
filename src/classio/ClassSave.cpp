/*
 * Turns a parsed class back into bytes and puts them on disk under a name derived from the loaded
 * path. SaveClassFile gets all the bytes from ClassFileBytes before it touches the disk, so a
 * class that cannot be encoded leaves no temporary file. Failures come back as a Status, to which
 * SaveClassFile adds the output path.
 */
#include "classio/ClassSave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "classio/ClassWriter.h"
#include "hextext/hextext.h"

namespace telmora {

namespace {

bool EndsWithClass(const std::string& name) {
    static const char kExt[] = ".class";
    const std::size_t n = sizeof kExt - 1;
    if (name.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != kExt[i]) {
            return false;
        }
    }
    return true;
}

// The first code text that cannot be written byte for byte, or empty.
std::string BadCodeText(const TClassFile& cf) {
    // Opaque attributes are skipped here; bad digits elsewhere surface only when HexToBytes fails
    // in ClassFileBytes. The reported method number counts from 0.
    for (std::size_t i = 0; i < cf.methods.size(); ++i) {
        for (const TCodeAttribute& a : cf.methods[i].attributes) {
            if (a.opaque) {
                continue;
            }
            bool bad = a.code.size() % 2 != 0;
            for (char c : a.code) {
                bad = bad || !IsHexDigitChar(c);
            }
            if (bad) {
                return "the code of method " + std::to_string(i) +
                       " is not a whole number of hex digit pairs";
            }
        }
    }
    return {};
}

}  // namespace

std::string OutputFileName(const std::string& loadedPath) {
    std::size_t slash = loadedPath.find_last_of('/');
    std::string name = slash == std::string::npos ? loadedPath : loadedPath.substr(slash + 1);
    // A file named just ".class" has no stem, so it takes the appended form: "a/.class" gives
    // "a/.class_res.class", while "a/Foo.CLASS" gives "a/Foo_res.CLASS".
    if (EndsWithClass(name) && name.size() > 6) {
        return loadedPath.substr(0, loadedPath.size() - 6) + "_res" +
               loadedPath.substr(loadedPath.size() - 6);
    }
    return loadedPath + "_res.class";
}

Status ClassFileBytes(const TClassFile& cf, std::string& bytes) {
    // Whole pairs of digits everywhere: the code texts are sound too, and
    // the bytes are those the text would give.
    if (BuildClassFileBytes(cf, bytes)) {
        return {};
    }
    // The direct build failed, so whatever it left is dropped. The code texts are checked first
    // because that error can name the method; the slower route through hex text then decides for
    // the rest.
    bytes.clear();
    std::string bad = BadCodeText(cf);
    if (!bad.empty()) {
        return Status::Fail(Status::BadText, bad);
    }
    if (!HexToBytes(BuildClassFileHex(cf), bytes)) {
        bytes.clear();
        return Status::Fail(Status::BadText, "the class holds text that is not hex");
    }
    return {};
}

Status SaveClassFile(const TClassFile& cf, const std::string& outPath) {
    auto fail = [&outPath](Status::Code code, std::string text) {
        Status s = Status::Fail(code, std::move(text));
        s.path = outPath;
        return s;
    };
    std::string bytes;
    if (Status built = ClassFileBytes(cf, bytes); !built) {
        built.path = outPath;
        return built;
    }
    std::string tmp = outPath + ".tmp-XXXXXX";
    // mkstemp overwrites the X's in place, so from here tmp holds the real name that the messages,
    // remove and rename need.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return fail(Status::WriteFailed,
                    "cannot create a file beside " + outPath + ": " + std::strerror(errno));
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked: with 100 left and 60 taken, p moves on 60 and
        // the loop retries with 40.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The message is built before close and remove, since either may change errno.
            Status s = fail(Status::WriteFailed,
                            "cannot write " + tmp + ": " + std::strerror(errno ? errno : EIO));
            ::close(fd);
            std::remove(tmp.c_str());
            return s;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The output is an ordinary file for its owner, not the private 0600 of a
    // temporary file.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one goes straight back. A mask of 022
    // gives the file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // The data is flushed before the rename, so the final name does not come to point at contents
    // still unwritten.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        Status s = fail(Status::WriteFailed, "cannot write " + tmp + ": " + std::strerror(errno));
        std::remove(tmp.c_str());
        return s;
    }
    if (std::rename(tmp.c_str(), outPath.c_str()) != 0) {
        Status s = fail(Status::WriteFailed, "cannot replace " + outPath + ": " + std::strerror(errno));
        std::remove(tmp.c_str());
        return s;
    }
    return {};
}

}  // namespace telmora
