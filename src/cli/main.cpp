// telmora-cli: the core of Telmora from the command line, for scripts and for
// checking the core against whole corpora of class files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

using namespace telmora::cli;

struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(const Args&);
};

const Command kCommands[] = {
    {"roundtrip", "roundtrip [--time] PATH...",
     "load and write back every class file under PATH; compare with its bytes", CmdRoundtrip},
#ifndef TELMORA_NO_TEXT_COMMANDS
    {"pool", "pool FILE", "list the constant pool as the structure tree shows it", CmdPool},
    {"disasm", "disasm FILE [INDEX]", "disassemble every method (or the one at INDEX)", CmdDisasm},
    {"relist", "relist [--time] PATH...",
     "disassemble and reassemble every method under PATH; compare with the stored code",
     CmdRelist},
#endif
};

void PrintHelp(FILE* out) {
    std::fprintf(out, "Usage: telmora-cli COMMAND [ARGS]\n\nCommands:\n");
    for (const Command& c : kCommands) {
        std::fprintf(out, "  %-28s %s\n", c.usage, c.summary);
    }
    std::fprintf(out, "\n  --help                       this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        PrintHelp(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (cmd == c.name) {
            Args args(argv + 2, argv + argc);
            for (const std::string& a : args) {
                if (a == "--help" || a == "-h") {
                    std::printf("Usage: telmora-cli %s\n  %s\n", c.usage, c.summary);
                    return 0;
                }
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "telmora-cli: unknown command '%s'\n", cmd.c_str());
    PrintHelp(stderr);
    return 2;
}
