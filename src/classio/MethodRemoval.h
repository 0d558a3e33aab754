#pragma once

#include "ClassFile/ClassFile.h"

namespace telmora {

// Removes methods[index]; methods_count is decremented as stored. An index
// that names no method leaves the class unchanged. Returns whether it removed.
bool RemoveMethod(TClassFile& cf, int index);

}  // namespace telmora
