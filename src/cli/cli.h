// Commands of telmora-cli. Each returns the process exit status: 0 success,
// 1 an error (told on standard error), 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace telmora::cli {

using Args = std::vector<std::string>;

int CmdRoundtrip(const Args& args);
int CmdPool(const Args& args);
int CmdDisasm(const Args& args);
int CmdRelist(const Args& args);

// Every .class file named, or found under a named folder (recursively), in a
// stable order. Unreadable paths are reported on standard error.
std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok);

// A single-byte code-page-1251 text as UTF-8.
std::string Cp1251ToUtf8(const std::string& text);

}  // namespace telmora::cli
