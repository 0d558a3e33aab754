/*
 * Feeds the command-line tool its inputs and carries its messages. CorpusWalk turns a list of
 * paths into single items: Next first empties the names of the jar last opened, then goes on in
 * the innermost open folder, then takes the next argument. The remaining helpers split arguments
 * into options and positionals, parse a method index, and load a class or the opcode table,
 * printing failures on stderr through Report.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/cli.h"

namespace telmora::cli {

namespace fs = std::filesystem;

namespace {

bool IsClassFile(const fs::path& p) {
    return p.extension() == ".class";
}

}  // namespace

void CorpusWalk::Restart() {
    arg_ = 0;
    folders_.clear();
    jarNames_.clear();
    jarAt_ = 0;
}

bool CorpusWalk::OpenJar(const std::string& path, CorpusItem& item) {
    jarNames_.clear();
    // Reset together with the names: Next reads jarNames_ from jarAt_, so a position left from the
    // previous jar would skip entries of this one.
    jarAt_ = 0;
    Status listed = jars_.ListJar(path, jarNames_);
    if (!listed) {
        item.failure = "FAIL " + (listed.path.empty() ? path : listed.path) + ": " + listed.text;
        return false;
    }
    return true;
}

bool CorpusWalk::List(const std::string& folder, Level& level, CorpusItem& item) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // Folders behind links are not entered; files behind links are read.
        std::error_code kind;
        const bool sub = it->is_directory(kind) && !it->is_symlink(kind);
        if (!sub && !(it->is_regular_file(kind) &&
                      (IsClassFile(it->path()) || IsJarFileName(it->path().string())))) {
            continue;
        }
        Entry e;
        e.path = it->path().string();
        e.key = it->path().filename().string();
        if (sub) {
            // With neighbours a.class and folder a, the keys are "a.class" and "a/": "." sorts
            // before "/", so a.class comes before a/x.class, as in the full paths. The bare name
            // "a" would put the folder first.
            e.key.push_back('/');
        }
        e.folder = sub;
        level.entries.push_back(std::move(e));
    }
    if (ec) {
        // An error part way through the listing also ends here, and Next then drops the level, so
        // a folder's list is used whole or not at all.
        item.error = "telmora-cli: cannot read " + folder + ": " + ec.message() + "\n";
        return false;
    }
    // A folder's key ends in "/", so every path under it sorts where the
    // folder's key does among its neighbours: the walk gives the order of
    // the full paths.
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return true;
}

bool CorpusWalk::Next(CorpusItem& item) {
    item = CorpusItem();
    for (;;) {
        if (jarAt_ < jarNames_.size()) {
            item.name = std::move(jarNames_[jarAt_++]);
            return true;
        }
        if (!folders_.empty()) {
            Level& top = folders_.back();
            if (top.at == top.entries.size()) {
                folders_.pop_back();
                continue;
            }
            // Moved out and counted before anything is pushed: push_back on folders_ may
            // reallocate and leave top dangling. Since the entry is already counted, a folder or
            // jar that cannot be read costs one item and the next call goes on after it.
            const Entry e = std::move(top.entries[top.at++]);
            if (e.folder) {
                Level level;
                if (!List(e.path, level, item)) {
                    return true;
                }
                folders_.push_back(std::move(level));
            } else if (IsJarFileName(e.path)) {
                if (!OpenJar(e.path, item)) {
                    return true;
                }
            } else {
                item.name = e.path;
                return true;
            }
            // An opened folder or jar is no item itself; the next turn takes its first entry, or
            // passes on if it is empty.
            continue;
        }
        if (arg_ == paths_.size()) {
            return false;
        }
        const std::string& arg = paths_[arg_++];
        std::string jar, entry;
        // Tried before fs::status, so a path it splits into jar and entry is handed on without
        // asking the disk for a file of that whole name.
        if (SplitJarPath(arg, jar, entry)) {
            item.name = arg;
            return true;
        }
        std::error_code ec;
        const fs::file_status st = fs::status(arg, ec);
        if (ec || !fs::exists(st)) {
            item.error = "telmora-cli: no such file or folder: " + arg + "\n";
            return true;
        }
        if (!fs::is_directory(st)) {
            if (!IsJarFileName(arg)) {
                item.name = arg;
                return true;
            }
            if (!OpenJar(arg, item)) {
                return true;
            }
            continue;
        }
        Level level;
        if (!List(arg, level, item)) {
            return true;
        }
        folders_.push_back(std::move(level));
    }
}

// Nine digits at most keep the value at or below 999999999, which fits even a 32-bit size_t. "007"
// gives 7; "", "+1" and "12x" are refused, the last after index has already become 12.
bool ParseMethodIndex(const std::string& s, std::size_t& index) {
    if (s.empty() || s.size() > 9) {
        return false;
    }
    index = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// Gives the first match, or null if the option was not given. A flag is stored with an empty
// value, so test the pointer and not the text.
const std::string* ParsedArgs::Option(std::string_view name) const {
    for (const auto& [key, value] : options) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

bool ParseArgs(const Args& args, const std::vector<std::string_view>& valued,
               const std::vector<std::string_view>& flags, ParsedArgs& parsed) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or an empty argument counts as positional, and so does anything after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            parsed.positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            // A valued option may be given once, and takes the next argument even if that begins
            // with "-". Repeated flags are accepted.
            if (i + 1 >= args.size() || args[i + 1].empty() || parsed.Option(a) != nullptr) {
                return false;
            }
            parsed.options.emplace_back(a, args[++i]);
        } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            parsed.options.emplace_back(a, std::string());
        } else {
            return false;
        }
    }
    return true;
}

int Report(const char* command, const Status& status) {
    if (status.path.empty()) {
        std::fprintf(stderr, "telmora-cli %s: %s\n", command, status.text.c_str());
    } else {
        std::fprintf(stderr, "telmora-cli %s: %s: %s\n", command, status.path.c_str(),
                     status.text.c_str());
    }
    return 1;
}

int Usage(const char* usage) {
    std::fprintf(stderr, "Usage: telmora-cli %s\n", usage);
    return 2;
}

void PrintLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

bool LoadClass(const char* command, const std::string& path, ClassSession& session) {
    Status status = session.Load(path);
    if (status) {
        return true;
    }
    // The window's words for a file that is not there; any other reason
    // (a folder, a device, a bad class) is told as it is.
    std::string jar, entry;
    if (status.code == Status::NotFound && !SplitJarPath(path, jar, entry)) {
        status.text = "Файл не найден!";
    }
    // A failure inside a jar names the jar or the entry it concerns.
    if (status.path.empty()) {
        status.path = path;
    }
    Report(command, status);
    return false;
}

std::string ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Where /proc/self/exe cannot be read, the current folder stands in for the program's.
    return (ec ? fs::path(".") : exe.parent_path()).string();
}

bool LoadOpcodeTableBesideProgram(const char* command, ClassSession& session) {
    std::string path = fs::path(ProgramDir()) / "opcode2.TXT";
    Status status = session.LoadOpcodeTable(path);
    if (!status) {
        status.path.clear();  // the text names it already
        Report(command, status);
        return false;
    }
    return true;
}

}  // namespace telmora::cli
