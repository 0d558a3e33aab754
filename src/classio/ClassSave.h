// Saving a patched class beside the loaded one, never half-written.
#pragma once

#include <string>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Status.h"

namespace telmora {

// The loaded path with "_res" before the ".class" that ends the file's name
// (letter case ignored), or "_res.class" appended when it has no such ending.
// Only the file name is changed, never a folder's name.
std::string OutputFileName(const std::string& loadedPath);

// The class file's bytes; refuses what SaveClassFile refuses.
Status ClassFileBytes(const TClassFile& cf, std::string& bytes);

// Writes the class to a temporary file in outPath's folder and renames it
// over outPath only when every byte is written; on any failure an earlier
// outPath stays as it was. A code text with an odd number of digits or a
// non-hex character is never written.
Status SaveClassFile(const TClassFile& cf, const std::string& outPath);

}  // namespace telmora
