#include <iconv.h>

#include <algorithm>
#include <cstring>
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

}  // namespace telmora::cli
