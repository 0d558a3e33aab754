// The one text codec of Telmora. The model keeps its texts as single-byte
// code page 1251, as the class file's bytes stand; front ends, files and
// terminals speak UTF-8. Constant texts in class files are the JVM's modified
// UTF-8. Every crossing between these goes through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmora {

// Code page 1251 to UTF-8. The one byte the code page leaves undefined, 0x98,
// becomes U+0098 so that it survives the way back.
std::string Cp1251ToUtf8(std::string_view text);

// UTF-8 to code page 1251. A character the code page cannot hold becomes "?";
// a byte that is no part of a valid UTF-8 sequence is kept as it is (a text
// already in code page 1251).
std::string Utf8ToCp1251(std::string_view text);

// Unicode code point of a code-page-1251 byte (0x98 gives U+0098).
char32_t Cp1251CodePoint(unsigned char byte);

// The JVM's modified UTF-8 (a constant's bytes) to standard UTF-8: C0 80 is
// U+0000, a surrogate pair written as two three-byte sequences is one
// character. A malformed sequence gives U+FFFD for its first byte; returns
// false when there was any.
bool ModifiedUtf8ToUtf8(std::string_view bytes, std::string& out);

// Standard UTF-8 to the JVM's modified UTF-8: U+0000 as C0 80, a character
// beyond U+FFFF as a surrogate pair. Malformed input bytes give U+FFFD;
// returns false when there were any.
bool Utf8ToModifiedUtf8(std::string_view text, std::string& out);

}  // namespace telmora
