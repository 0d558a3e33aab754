// Writes the fuzz targets' seed inputs from real class files, at fuzz time.
//
//   make_seeds classes OUT FILE...          OUT/classfile, OUT/verify, OUT/disasm, OUT/assembler
//   make_seeds extract OUT JAVADIR FILE...  OUT/extract, from JAVADIR/<class>.java
//
// Each seed is named by a hash of its content, so repeats collapse.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"

using namespace telmora;
namespace fs = std::filesystem;

namespace {

// Inputs larger than this slow every fuzzing run down for little gain.
constexpr std::size_t kMaxSeedBytes = 32 * 1024;
constexpr int kMethodsPerClass = 3;

void WriteSeed(const fs::path& dir, const std::string& content) {
    if (content.empty() || content.size() > kMaxSeedBytes) {
        return;
    }
    fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(content));
    std::ofstream(dir / name, std::ios::binary) << content;
}

bool Load(const std::string& path, TClassFile& cf, std::string& bytes) {
    if (Status read = ReadFileBytes(path, bytes); !read) {
        std::cerr << path << ": " << read.text << "\n";
        return false;
    }
    ClassByteStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!ParseClassFile(s, nullptr, cf).ok()) {
        return false;
    }
    ResolveConstPool(cf);
    return true;
}

std::string Name(const TClassFile& cf, std::string_view index) {
    return std::string(ConstText(cf, index));
}

void Classes(const fs::path& out, const std::vector<std::string>& files) {
    int flags = 0;
    for (const std::string& f : files) {
        TClassFile cf;
        std::string bytes;
        if (!Load(f, cf, bytes)) {
            continue;
        }
        WriteSeed(out / "classfile", bytes);
        WriteSeed(out / "verify", bytes);
        int done = 0;
        for (const TMethodInfo& m : cf.methods) {
            int k = FindCodeAttribute(m);
            if (k < 0 || done == kMethodsPerClass) {
                continue;
            }
            ++done;
            const std::string& code = m.attributes[static_cast<std::size_t>(k)].code;
            // Alternate the forms the disassembly target knows: bytes or text,
            // with or without comments.
            std::string seed(1, static_cast<char>(flags & 3));
            if (flags & 2) {
                seed += code;
            } else {
                HexToBytes(code, seed);
            }
            ++flags;
            WriteSeed(out / "disasm", seed);
            std::string listing;
            for (const std::string& line : DisassembleCode(code, (flags & 1) != 0, cf)) {
                listing += line;
                listing += '\n';
            }
            WriteSeed(out / "assembler", listing);
        }
    }
}

void Extract(const fs::path& out, const fs::path& javaDir, const std::vector<std::string>& files) {
    for (const std::string& f : files) {
        TClassFile cf;
        std::string bytes;
        if (!Load(f, cf, bytes)) {
            continue;
        }
        // Procyon writes a class given alone into <package>/<Name>.java, a
        // nested one under its own binary name.
        const std::string thisClass = Name(cf, cf.this_class);
        std::ifstream in(javaDir / (thisClass + ".java"), std::ios::binary);
        if (!in) {
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        int done = 0;
        for (const TMethodInfo& m : cf.methods) {
            if (done == kMethodsPerClass) {
                break;
            }
            ++done;
            // The fuzz target's input: access flags' bits, then this class,
            // the name and the descriptor a line each, then the text.
            std::string seed;
            seed += static_cast<char>(0);
            seed += thisClass + '\n';
            seed += Name(cf, m.name_index) + '\n';
            seed += Name(cf, m.descriptor_index) + '\n';
            seed += text.str();
            WriteSeed(out / "extract", seed);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: make_seeds classes OUT FILE... | extract OUT JAVADIR FILE...\n";
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path out = argv[2];
    if (Status loaded = LoadOpcodeTable(TELMORA_OPCODE_TABLE); !loaded) {
        std::cerr << loaded.text << "\n";
        return 1;
    }
    if (mode == "classes") {
        Classes(out, std::vector<std::string>(argv + 3, argv + argc));
        return 0;
    }
    if (mode == "extract" && argc >= 4) {
        Extract(out, argv[3], std::vector<std::string>(argv + 4, argv + argc));
        return 0;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}
