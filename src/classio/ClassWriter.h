// Turns the model back into class-file bytes, every count and length
// recomputed from the arrays and texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ClassFile/ClassFile.h"

namespace telmora {

// The whole class file as hex text, two digits per byte.
std::string BuildClassFileHex(const TClassFile& cf);

// The same text into out, replacing what it held but reusing its buffer
// (for callers that write class after class).
void BuildClassFileHex(const TClassFile& cf, std::string& out);

// The bytes that BuildClassFileHex's text spells, written straight into
// bytes (its buffer reused), when every field and text of the class is whole
// pairs of hex digits; false otherwise, and bytes is then unspecified: such a
// class goes through the text (ClassFileBytes does).
// sizeHint: about how many bytes it will take (the file it was read from),
// or 0 to reckon it from the class.
bool BuildClassFileBytes(const TClassFile& cf, std::string& bytes, std::size_t sizeHint = 0);

// The same at the start of buffer, for a caller that writes class after
// class: buffer keeps its size (never less than what was written) and length
// says how many of its bytes are the class's.
bool BuildClassFileBytesInto(const TClassFile& cf, std::string& buffer, std::size_t sizeHint,
                             std::size_t& length);

// Writes the bytes that text spells at the start of the stream, keeping the
// stream's position. Stops at the first pair that is incomplete or not two
// hex digits (either case); the bytes before it stay written. True when every
// pair was written.
bool WriteHexToStream(std::string_view text, std::iostream& stream);

// Byte length of an attribute body / Code attribute as the writer computes it.
uint32_t CodeAttributeLength(const TCodeAttribute& a);

}  // namespace telmora
