// One run of the decompiler launcher JAD/jad on one class file, for a program
// that wants one class's source and then ends (telmora-cli). Plain POSIX.
#pragma once

#include <string>
#include <string_view>

#include "ClassFile/Status.h"

namespace telmora::source {

// Runs programDir/JAD/jad on the class file at classPath into a private
// temporary folder and returns the Java source it wrote, as valid UTF-8.
// Failures: NoDecompiler when the launcher, Procyon or the Java runtime is
// missing; DecompileFailed with the launcher's own one-line reason when it
// could not decompile the class (or took longer than its time limit).
Result<std::string> DecompileOnce(const std::string& programDir, const std::string& classPath);

// text with every byte that is no part of a valid UTF-8 sequence replaced
// by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace telmora::source
