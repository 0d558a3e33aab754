// Commands of telmora-cli, each a short adapter over ClassSession. Each
// returns the process exit status: 0 success, 1 an error (told on standard
// error as "telmora-cli COMMAND: FILE: what"), 2 a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"
#include "session/ClassSession.h"

namespace telmora::cli {

using Args = std::vector<std::string>;

int CmdRoundtrip(const Args& args);
int CmdPool(const Args& args);
int CmdDisasm(const Args& args);
int CmdRelist(const Args& args);
int CmdInfo(const Args& args);
int CmdMethods(const Args& args);
int CmdApply(const Args& args);
int CmdRemove(const Args& args);
int CmdFlags(const Args& args);
int CmdSource(const Args& args);
int CmdVerify(const Args& args);

// A class path as java's -classpath has it: entries apart by ':', empty ones
// skipped.
std::vector<std::string> SplitClassPath(const std::string& path);

// The folder of the running executable, where "opcode2.TXT" and JAD/ lie.
std::string ProgramDir();

// Every class named (a file or "JAR!/ENTRY"), in a named jar, or found under a
// named folder (recursively, .class files and the classes of .jar files), in
// a stable order, to be read through corpus. Paths that are not there are
// reported on standard error; a jar that cannot be opened adds its
// "FAIL JAR: why" line to failures.
std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok, ClassCorpus& corpus,
                                           std::vector<std::string>& failures);

// A method index: decimal digits only.
bool ParseMethodIndex(const std::string& s, std::size_t& index);

// Arguments split into positionals and the options named in valued (each
// taking the next argument); "--" ends the options. False for an unknown
// option, a missing value or an option given twice.
struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    const std::string* Option(std::string_view name) const;
};
bool ParseArgs(const Args& args, const std::vector<std::string_view>& valued,
               const std::vector<std::string_view>& flags, ParsedArgs& parsed);

// Prints "telmora-cli COMMAND: PATH: TEXT" on standard error; returns 1.
int Report(const char* command, const Status& status);

// Prints "Usage: telmora-cli USAGE" on standard error; returns 2.
int Usage(const char* usage);

// A UTF-8 text and a line feed on standard output.
void PrintLine(std::string_view text);

// Reads the class at path into session; tells why not on standard error.
bool LoadClass(const char* command, const std::string& path, ClassSession& session);

// Loads "opcode2.TXT" from the executable's folder, as the window does.
bool LoadOpcodeTableBesideProgram(const char* command, ClassSession& session);

}  // namespace telmora::cli
