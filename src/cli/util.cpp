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

// The classes of the jar at path, or its failure line.
void AddJar(const std::string& path, ClassCorpus& corpus, std::vector<std::string>& files,
            std::vector<std::string>& failures) {
    std::vector<std::string> names;
    Status listed = corpus.ListJar(path, names);
    if (!listed) {
        failures.push_back("FAIL " + (listed.path.empty() ? path : listed.path) + ": " + listed.text);
        return;
    }
    files.insert(files.end(), names.begin(), names.end());
}

}  // namespace

std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok, ClassCorpus& corpus,
                                           std::vector<std::string>& failures) {
    std::vector<std::string> files;
    ok = true;
    for (const std::string& arg : paths) {
        std::string jar, entry;
        if (SplitJarPath(arg, jar, entry)) {
            files.push_back(arg);
            continue;
        }
        std::error_code ec;
        fs::file_status st = fs::status(arg, ec);
        if (ec || !fs::exists(st)) {
            std::fprintf(stderr, "telmora-cli: no such file or folder: %s\n", arg.c_str());
            ok = false;
            continue;
        }
        if (!fs::is_directory(st)) {
            if (IsJarFileName(arg)) {
                AddJar(arg, corpus, files, failures);
            } else {
                files.push_back(arg);
            }
            continue;
        }
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(arg, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && (IsClassFile(it->path()) || IsJarFileName(it->path().string()))) {
                found.push_back(it->path().string());
            }
        }
        if (ec) {
            std::fprintf(stderr, "telmora-cli: cannot read %s: %s\n", arg.c_str(),
                         ec.message().c_str());
            ok = false;
        }
        std::sort(found.begin(), found.end());
        for (const std::string& f : found) {
            if (IsJarFileName(f)) {
                AddJar(f, corpus, files, failures);
            } else {
                files.push_back(f);
            }
        }
    }
    return files;
}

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
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            parsed.positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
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
