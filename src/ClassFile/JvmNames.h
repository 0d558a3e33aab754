// The JVM's rules for the names and descriptors a class file holds (class,
// field and method names, field and method descriptors), by class version:
// before version 49 names are Java identifiers, from 49 on any text without
// the characters that separate them. Checked for every pool entry of every
// class a corpus command reads, so none of them allocates.
#pragma once

#include <cstddef>
#include <string_view>

namespace telmora::jvm {

// A class name as a Class constant holds it: binary names with '/', or an
// array descriptor.
bool LegalClassName(std::string_view name, int major);
bool LegalFieldName(std::string_view name, int major);
// <init> and <clinit> are the only method names that may hold '<' or '>'.
bool LegalMethodName(std::string_view name, int major);

// Past the field descriptor at pos (void too where voidOk), or npos when
// none starts there.
std::size_t SkipFieldDescriptor(std::string_view text, std::size_t pos, bool voidOk, int major);
bool LegalFieldDescriptor(std::string_view desc, int major);
// The argument slots of a legal method descriptor (longs and doubles take
// two), or -1 for one that is not legal.
int MethodDescriptorSlots(std::string_view desc, int major);
// Where the bytes of a Utf8 constant stop being modified UTF-8 as the JVM
// reads it (no zero byte, no byte F0 to FF or stray continuation, and from
// version 48 each character in its shortest form), or npos when they never do.
std::size_t BadModifiedUtf8(std::string_view bytes, int major);

// Whether the descriptor is meant as a method's: it opens with '('.
inline bool IsMethodDescriptor(std::string_view desc) { return !desc.empty() && desc[0] == '('; }

}  // namespace telmora::jvm
