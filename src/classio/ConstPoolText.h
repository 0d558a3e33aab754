// Gives every constant-pool entry its readable display_text.
#pragma once

#include "ClassFile/ClassFile.h"

namespace telmora {

// Four passes over the pool: Utf8; Class; NameAndType; then Integer, Float,
// String, member references and the tags 15..20. An index that names no
// entry gives the empty text.
void ResolveConstPool(TClassFile& cf);

// JVM name of a MethodHandle reference kind (1..9), or the empty text.
std::string_view ReferenceKindName(int kind);

}  // namespace telmora
