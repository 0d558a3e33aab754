// telmora-cli: the core of Telmora from the command line, for scripts that
// patch classes and for checking the core against whole corpora.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

#ifndef TELMORA_VERSION
// Used only when the build does not define the version itself; --version prints it.
#define TELMORA_VERSION "unknown"
#endif

namespace {

using namespace telmora::cli;

// One row of the command table, from which the help texts, the lookup by name and the call are all
// served. The rows are filled by position, so a field moved or added here must be moved or added
// in every row.
struct Command {
    const char* name;
    // Starts with the command's own name, because the help prints it straight after "telmora-cli
    // ".
    const char* usage;
    const char* summary;
    // Printed as it stands with no line end added, so each text has to finish with its own "\n".
    // The summary, in contrast, gets its line end from the format.
    const char* details;  // for "telmora-cli COMMAND --help"
    // Takes the arguments after the command's name and returns the exit status of the program,
    // which main passes on unless the output could not be written.
    int (*run)(const Args&);
};

// The order of the rows is the order in the general help. A new command needs just a row here and
// its function, as nothing else in main names a command. The usage strings of pool, disasm,
// source, roundtrip and relist also stand in their Cmd functions, for usage errors, so a changed
// option has to be changed in both places.
const Command kCommands[] = {
    {"info", "info FILE", "the class header, as the class view shows it",
     "Prints the ten rows of the class view, one a line, \"Caption: value\":\n"
     "versions and access flags as four hex digits and \"h\", counts in decimal,\n"
     "this and super class by their internal names.\n"
     "\nFILE is a class file, or a class in a jar named as JAR!/ENTRY\n"
     "(app.jar!/com/acme/Main.class), as every command here takes it.\n",
     CmdInfo},
    {"methods", "methods FILE", "one line per method: INDEX NAME DESCRIPTOR 0xFFFFh",
     "Prints every method in the class's order: its index (from 0, the INDEX the\n"
     "other commands take), name, descriptor and access flags as the flags label\n"
     "shows them (0x0009h is public static).\n",
     CmdMethods},
    {"pool", "pool FILE", "list the constant pool as the structure tree shows it",
     "Prints one line per constant-pool element: \"[0000h] Tag: text\", the number\n"
     "in brackets counting from 0 (one less than the entry's pool index).\n",
     CmdPool},
    {"disasm", "disasm [--symbolic] FILE [INDEX]", "disassemble every method (or the one at INDEX)",
     "Prints each method's listing under a heading \"== INDEX NAME DESCRIPTOR\",\n"
     "with the constant-pool comments the listing editor shows. The output for\n"
     "one method, edited, is what apply takes. --symbolic prints the symbolic\n"
     "form: a line \"L1:\" before each branch target, branch and switch targets by\n"
     "label, constants by value (<java/lang/System/out Ljava/io/PrintStream;>,\n"
     "<java/lang/StringBuilder>, \"text\", int 5, long 7, float 1.5, double 2.5).\n",
     CmdDisasm},
    {"source", "source FILE INDEX", "the Java source of method INDEX, as the source tab shows it",
     "Decompiles FILE with Procyon (through JAD/jad beside the program) and prints\n"
     "the declaration of method INDEX whose parameter types fit its descriptor,\n"
     "from its header to its closing brace: for <clinit> the static block, for a\n"
     "lambda body or a bridge method a note and the method it belongs to, and\n"
     "where no declaration fits, a note and the whole class. Status 1 with the\n"
     "reason when the decompiler is missing or gives no source for the class.\n",
     CmdSource},
    {"apply",
     "apply FILE INDEX LISTING [--flags 0xFFFF] [--keep-frames] [--classpath PATH[:PATH...]] [--jdk PATH] "
     "[--no-verify] [-o OUT]",
     "assemble LISTING into method INDEX's code, set its flags, save",
     "Assembles the listing file (UTF-8, one instruction a line, \";\" starts a\n"
     "comment; a first line \"== INDEX NAME ...\" from disasm must name method\n"
     "INDEX) into the Code attribute of method INDEX, sets the method's access\n"
     "flags when --flags is given, and saves the class as the window's save\n"
     "command does: to OUT, or beside FILE with \"_res\" before \".class\", through\n"
     "a temporary file, so an earlier output is replaced only by a complete one,\n"
     "and never over FILE. Prints the name written. A listing that cannot be\n"
     "assembled, or one with no instruction, changes nothing: its reason, status 1.\n"
     "The listing may be in either form of disasm: labels and constants by value\n"
     "are resolved, and constants the pool lacks are added to it.\n"
     "A method without code (abstract, native) takes a listing without\n"
     "instructions only.\n"
     "For JAR!/ENTRY the whole jar is saved: to OUT, or beside JAR with \"_res\"\n"
     "before \".jar\", the class replaced and every other entry copied as it\n"
     "was stored. A signed jar is saved with a warning: its signature no longer\n"
     "holds.\n"
     "When the code changes, the exception table and the line and local-variable\n"
     "tables follow it to the new offsets, and max_stack, max_locals and the\n"
     "StackMapTable are recomputed; what changed is told on standard error. Code\n"
     "whose stack cannot be typed is refused. --keep-frames leaves all of these\n"
     "as they are. Class types that meet at a join are merged with the class\n"
     "hierarchy of the class itself, the JDK's own classes (those of the JDK at\n"
     "--jdk PATH, whose jmods/ give java.*; by default the installed one), the jar\n"
     "or folder FILE is in, then the jars and folders of --classpath.\n"
     "Before writing, the class is verified as the JVM will (see verify): the\n"
     "findings go to standard error, and a class with errors is not written\n"
     "(status 1) unless --no-verify is given.\n",
     CmdApply},
    {"remove", "remove FILE INDEX [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] [-o OUT]",
     "remove method INDEX, save",
     "Removes method INDEX (later methods move up by one) and saves as apply does,\n"
     "verified first as apply is (--classpath and --jdk as for apply).\n"
     "The constant pool keeps the method's name and descriptor.\n",
     CmdRemove},
    {"flags", "flags FILE INDEX 0xFFFF [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] [-o OUT]",
     "set method INDEX's access flags, save",
     "Sets the access flags of method INDEX (1 to 4 hex digits, with or without\n"
     "\"0x\"; the flags label's form 0x0009h is taken too) and saves as apply does,\n"
     "verified first as apply is (--classpath and --jdk as for apply).\n",
     CmdFlags},
    {"verify", "verify [--time] [-j N] [--symbolic] [--classpath PATH[:PATH...]] [--jdk PATH] PATH...",
     "check every class under PATH as the JVM does before it runs it",
     "Checks every .class file named or found under a named folder as the JVM's\n"
     "verifier does: access flags, code bounds, the constants instructions name,\n"
     "branch targets, handler ranges, the pool's links, then the types of every\n"
     "method's code (by its StackMapTable from version 50 on, by inference before).\n"
     "One line per finding, \"FILE: METHOD DESCRIPTOR @OFFSET, line N: reason\"\n"
     "(N counts the instruction lines of the method's listing), then\n"
     "\"N passed, M failed\", and \", K with checks not made\" when K classes had no\n"
     "error but a check that needs a class nobody has (told as \"not checked\";\n"
     "it fails nothing). Classes are looked up in the class itself, the JDK's\n"
     "modules (of the JDK at --jdk PATH, by default the installed one), the jar\n"
     "or folder the class is in (always), then the jars and folders of\n"
     "--classpath. Status 0 when no class fails, 1 when any fails.\n"
     "-j N checks N classes at a time (by default one per processor); the output\n"
     "is the same as with -j 1, in the same order. --time prints the time of\n"
     "loading and checking; see roundtrip.\n",
     CmdVerify},
    {"roundtrip", "roundtrip [--time] [-j N] PATH...",
     "load and write back every class file under PATH; compare with its bytes",
     "Reads every class file named (or JAR!/ENTRY), every class entry of a named\n"
     "jar, and every .class file and jar found under a named folder, writes it back\n"
     "in memory and compares the bytes. One class at a time is held in memory by\n"
     "each worker, so a corpus of any size takes the same memory.\n"
     "-j N runs N workers (by default one per processor); the output is the same\n"
     "as with -j 1, in the same order.\n"
     "--time prints the time of one pass of parsing, writing and comparing the\n"
     "bytes in memory (reading a file is not timed), after one untimed pass that\n"
     "warms the heap and the caches. With several workers it is the largest of\n"
     "the workers' times.\n",
     CmdRoundtrip},
    {"relist", "relist [--time] [-j N] [--symbolic | --frames [--classpath PATH[:PATH...]] [--jdk PATH]] PATH...",
     "disassemble and reassemble every method under PATH; compare with the stored code",
     "For every method of every class under PATH (files, jars and folders, as\n"
     "roundtrip takes them): disassembles its code, assembles the listing again\n"
     "and compares with the stored code. --symbolic does so with the symbolic\n"
     "form. --frames instead recomputes each method's frames from nothing and\n"
     "compares them with the compiler's StackMapTable: equal, or assignable type\n"
     "by type; classes are looked up as verify does (--classpath, --jdk), and a\n"
     "method whose check needs a class nobody has is \"NOT CHECKED\", counted in\n"
     "\", K with checks not made\" after \"N passed, M failed\" and failing nothing.\n"
     "-j N and --time as for roundtrip: the time is that of parsing each class\n"
     "and checking its methods.\n",
     CmdRelist},
};

// The stream is the caller's choice: standard output when help was asked for, standard error when
// it follows a usage error, so that a script reading the output never takes the help for a result.
void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "Usage: telmora-cli COMMAND [ARGS]\n"
                 "Looks inside Java class files and patches them, as the Telmora window does.\n"
                 "\nCommands:\n");
    // Two lines for each command, its usage and its summary. The details are left to the help of
    // the single command, which keeps this list short.
    for (const Command& c : kCommands) {
        std::fprintf(out, "  %s\n      %s\n", c.usage, c.summary);
    }
    std::fprintf(out,
                 "\n  --help                 this text; COMMAND --help for one command\n"
                 "  --version              the version\n"
                 "\nExit status: 0 done, 1 an error (told on standard error), 2 a usage error.\n");
}

// Goes to standard output, since it is reached only when the user asks for it. The blank line
// after the summary comes from the format, and the details follow unchanged.
void PrintCommandHelp(const Command& c) {
    std::printf("Usage: telmora-cli %s\n  %s\n\n%s", c.usage, c.summary, c.details);
}

// The match is exact, case included, with no abbreviations: "disasm" is found, "Disasm" and "dis"
// are not. The comparison is of the text, as one side is a std::string. The pointer returned leads
// into the constant table and stays valid for the whole run; an unknown name gives null, which
// callers must test.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // libzip turns every entry's time into local time as it opens a jar, and
    // without TZ the C library looks at /etc/localtime again for each one:
    // naming the same zone once spares a file system call per entry.
    if (std::getenv("TZ") == nullptr) {
        // This has to stay ahead of the command's run, because the corpus commands start threads
        // and changing the environment while another thread reads it is undefined. A TZ set by the
        // user is kept, even an empty one, since only a missing variable gives null.
        setenv("TZ", ":/etc/localtime", 0);
    }
    // Without a command there is nothing to do, which counts as a usage error: the help goes to
    // standard error with status 2. The test also guards the reading of argv[1] below.
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    // These words are taken only as the first argument. Behind a command, --help and -h are
    // handled further down, once the command is known.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        // "help disasm" and "--help disasm" print the same text as "disasm --help". The count must
        // be exactly 3: the program, the help word and one command.
        if (argc == 3 && FindCommand(argv[2]) != nullptr) {
            PrintCommandHelp(*FindCommand(argv[2]));
            return 0;
        }
        if (argc > 2) {
            std::fprintf(stderr, "telmora-cli: unknown command '%s'\n", argv[2]);
            return 2;
        }
        // Help that was asked for is a success, so it goes to standard output with status 0,
        // unlike the same text after a missing command.
        PrintHelp(stdout);
        return 0;
    }
    if (cmd == "--version" || cmd == "-V") {
        std::printf("telmora-cli %s\n", TELMORA_VERSION);
        return 0;
    }
    const Command* c = FindCommand(cmd);
    // An unknown command ends here, before its arguments are looked at, so "nosuch --help" is
    // still a usage error with status 2. The message comes first and the list of commands after
    // it.
    if (c == nullptr) {
        std::fprintf(stderr, "telmora-cli: unknown command '%s'\n", cmd.c_str());
        PrintHelp(stderr);
        return 2;
    }
    // Everything behind the command's name: for "telmora-cli disasm A.class 3" argc is 4 and args
    // holds "A.class" and "3". As argc is at least 2 here, the range is valid, and it is empty
    // when nothing follows the command.
    Args args(argv + 2, argv + argc);
    for (const std::string& a : args) {
        // A "--" ends the search for help, so that a file of that name can still be given: "pool
        // -- --help" reaches the command with both arguments. The "--" itself stays in args for
        // the command's own parsing.
        if (a == "--") {
            break;
        }
        // Help wins over the other arguments wherever it stands before a "--", and the command
        // does not run, so "remove A.class 2 --help" changes no file.
        if (a == "--help" || a == "-h") {
            PrintCommandHelp(*c);
            return 0;
        }
    }
    // The status is held back instead of returned at once, because text may still wait in the
    // buffer of standard output and its writing can fail.
    int status = c->run(args);
    // Output that could not be written (a full disk, a closed pipe) is a
    // failure, never a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // When errno is 0 there is no reason to name, and strerror would describe a success. EIO,
        // the general input/output error, stands in for it.
        std::fprintf(stderr, "telmora-cli %s: cannot write the output: %s\n", c->name,
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}
