// Commands of telmora-cli. Each returns the process exit status: 0 success,
// 1 an error (told on standard error), 2 a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Sinks.h"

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

// Every .class file named, or found under a named folder (recursively), in a
// stable order. Unreadable paths are reported on standard error.
std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok);

// A single-byte code-page-1251 text as UTF-8.
std::string Cp1251ToUtf8(const std::string& text);

// A UTF-8 text in code page 1251: a character the code page cannot hold
// becomes "?", U+FFFD the undefined byte 0x98, and a byte that is no part of
// a UTF-8 sequence is kept as it is (a text already in code page 1251).
std::string Utf8ToCp1251(const std::string& text);

// A method index: decimal digits only.
bool ParseMethodIndex(const std::string& s, std::size_t& index);

// Access flags as "0xFFFF", "FFFF" or the flags label's "0x0009h" (1 to 4
// hex digits, either case) into four upper-case digits.
bool ParseFlags(const std::string& s, std::string& digits);

// Messages of the core on standard error, in UTF-8.
class StderrMessages : public IMessageSink {
public:
    void ShowMessage(const std::string& text) override;
};

// A code-page-1251 text and a line feed on standard output, in UTF-8.
void PrintLine(std::string_view cp1251);

// Reads the class at path as the window's load command does and gives its
// constant pool its texts. A missing file or a folder gets "Файл не найден!",
// anything the reader meets the reader's text, on standard error.
bool LoadClass(const char* command, const std::string& path, TClassFile& cf);

// The options of roundtrip and relist: "--time" and one or more paths.
// Returns 0, or 2 after telling a usage error.
int ParseTimedPaths(const char* command, const Args& args, bool& timed, Args& paths);

// Loads "opcode2.TXT" from the executable's folder, as the window does;
// false (and the reason on standard error) when it cannot.
bool LoadOpcodeTableBesideProgram(const char* command);

}  // namespace telmora::cli
