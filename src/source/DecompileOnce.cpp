#include "source/DecompileOnce.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// POSIX leaves it to the program to declare this; the child is given the same environment as this
// process.
extern char** environ;

namespace telmora::source {

namespace fs = std::filesystem;

namespace {

// The launcher's exit code when Procyon or the Java runtime is missing.
constexpr int kExitNotInstalled = 127;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Trailing line ends and spaces go first, so "a\nb\r\n" gives "b" and not an empty last line.
std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    const std::size_t cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// A private folder, removed with this object.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/telmora-source-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure path_
        // stays empty, which is how the caller learns of it.
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000;
        }
        // len is still 0 for a byte that cannot start a sequence, such as a stray 0x80 or 0xC0; a
        // sequence cut off by the end of text fails here too.
        bool ok = len > 0 && i + len <= text.size();
        char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
        // past U+10FFFF are no characters either.
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken sequence survives: E2
            // 82 41 becomes two U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

Result<std::string> DecompileOnce(const std::string& programDir, const std::string& classPath) {
    const fs::path launcher = fs::path(programDir) / "JAD" / "jad";
    if (access(launcher.c_str(), X_OK) != 0) {
        return Status::Fail(Status::NoDecompiler, "the decompiler is not installed: no launcher " + launcher.string());
    }
    TempFolder temp;
    if (temp.path().empty()) {
        return Status::Fail(Status::DecompileFailed,
                            std::string("cannot make a temporary folder: ") + std::strerror(errno));
    }
    std::error_code ec;
    // An absolute path never reads as one of the launcher's options.
    const std::string input = fs::absolute(classPath, ec).string();
    const fs::path out = temp.path() / "out";
    // Kept beside the output folder, not in it, so the search for a .java file sees only what the
    // launcher wrote there.
    const fs::path err = temp.path() / "err";
    fs::create_directory(out, ec);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With a file instead of a pipe, the child cannot block on a full buffer while this process
    // just waits for it.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {launcher.string(), "-sjava", "-o", "-d", out.string(), "--", input};
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers reach into the strings of args, which must stay unchanged and alive until
        // the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns its error number, so the message is made from spawned and not from
        // errno.
        return Status::Fail(Status::NoDecompiler,
                            "the decompiler cannot be started: " + launcher.string() + ": " + std::strerror(spawned));
    }
    int wstatus = 0;
    // A signal handled here can interrupt the wait; without the retry wstatus would be read before
    // the child has ended.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    const std::string said = ValidUtf8(LastLine(ReadAll(err)));
    if (!WIFEXITED(wstatus)) {
        return Status::Fail(Status::DecompileFailed, "the decompiler crashed" + (said.empty() ? "" : ": " + said));
    }
    const int code = WEXITSTATUS(wstatus);
    if (code == kExitNotInstalled) {
        return Status::Fail(Status::NoDecompiler,
                            said.empty() ? std::string("the decompiler is not installed") : said);
    }
    if (code != 0) {
        return Status::Fail(Status::DecompileFailed,
                            said.empty() ? "the decompiler failed with status " + std::to_string(code) : said);
    }
    // If the folder cannot be opened, ec takes the error and the loop runs zero times, ending in
    // the failure below.
    for (const fs::directory_entry& entry : fs::directory_iterator(out, ec)) {
        if (entry.path().extension() == ".java") {
            return ValidUtf8(ReadAll(entry.path()));
        }
    }
    return Status::Fail(Status::DecompileFailed, "the decompiler wrote no source");
}

}  // namespace telmora::source
