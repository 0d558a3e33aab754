#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <exception>

#include "ClassFile/OpcodeTable.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "cli/cli.h"

namespace telmora::cli {

namespace fs = std::filesystem;

namespace {

bool IsClassFile(const fs::path& p) {
    return p.extension() == ".class";
}

}  // namespace

std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok) {
    std::vector<std::string> files;
    ok = true;
    for (const std::string& arg : paths) {
        std::error_code ec;
        fs::file_status st = fs::status(arg, ec);
        if (ec || !fs::exists(st)) {
            std::fprintf(stderr, "telmora-cli: no such file or folder: %s\n", arg.c_str());
            ok = false;
            continue;
        }
        if (!fs::is_directory(st)) {
            files.push_back(arg);
            continue;
        }
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(arg, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && IsClassFile(it->path())) {
                found.push_back(it->path().string());
            }
        }
        if (ec) {
            std::fprintf(stderr, "telmora-cli: cannot read %s: %s\n", arg.c_str(),
                         ec.message().c_str());
            ok = false;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::string Cp1251ToUtf8(const std::string& text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        return text;
    }
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return text;
    }
    std::string out(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
            // 0x98 has no character in code page 1251: show it as U+FFFD.
            if (outLeft < 3) {
                break;
            }
            std::memcpy(o, "\xEF\xBF\xBD", 3);
            o += 3;
            outLeft -= 3;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

void StderrMessages::ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", Cp1251ToUtf8(text).c_str());
}

void PrintLine(std::string_view cp1251) {
    std::string utf8 = Cp1251ToUtf8(std::string(cp1251));
    utf8.push_back('\n');
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

bool LoadClass(const char* command, const std::string& path, TClassFile& cf) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        std::fprintf(stderr, "telmora-cli %s: %s: Файл не найден!\n", command, path.c_str());
        return false;
    }
    StderrMessages messages;
    LoadStatus status = LoadClassFile(path, nullptr, &messages, cf);
    if (!status.ok()) {
        if (!status.reported) {
            std::fprintf(stderr, "telmora-cli %s: %s: %s\n", command, path.c_str(),
                         Cp1251ToUtf8(status.message).c_str());
        }
        return false;
    }
    ResolveConstPool(cf);
    return true;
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

int ParseTimedPaths(const char* command, const Args& args, bool& timed, Args& paths) {
    timed = false;
    paths.clear();
    for (const std::string& a : args) {
        if (a == "--time") {
            timed = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "telmora-cli %s: unknown option %s\n", command, a.c_str());
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "Usage: telmora-cli %s [--time] PATH...\n", command);
        return 2;
    }
    return 0;
}

bool LoadOpcodeTableBesideProgram(const char* command) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string path = (ec ? fs::path(".") : exe.parent_path()) / "opcode2.TXT";
    try {
        LoadOpcodeTable(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telmora-cli %s: %s\n", command, e.what());
        return false;
    }
    return true;
}

}  // namespace telmora::cli
