// The class-file model keeps its texts as single-byte code page 1251; the
// window works in Unicode. These are the only crossings between the two.
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace telmora {

// Code page 1251 bytes to Unicode (glibc's iconv). The one byte the code page
// leaves undefined, 0x98, becomes U+0098 so that it survives the way back.
QString FromCp1251(std::string_view bytes);

// Unicode to code page 1251; a character the code page cannot hold becomes "?".
std::string ToCp1251(const QString& text);

// A message text handed to a message sink: UTF-8 when it is valid UTF-8
// (the window's own texts, the core's ASCII texts), code page 1251 otherwise.
QString FromMessageText(const std::string& text);

}  // namespace telmora
