// One method's Java source cut out of the decompiled source of its class:
// the declaration whose parameter types fit the method's descriptor, the
// static block for a class initialiser, and for compiler-made methods a note
// with the method they belong to. Plain C++, so that the window and
// telmora-cli show the very same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmora::source {

// A method of the loaded class as the class file names it.
struct MethodRef {
    std::string_view thisClass;   // internal name, "com/ex/Main$Inner"
    std::string_view name;        // "<init>", "<clinit>", "add", "lambda$main$0"
    std::string_view descriptor;  // "(IJ)V"
    uint16_t flags = 0;           // access flags (bridge 0x0040, synthetic 0x1000)
};

// What the source tab shows for method m, given java, the decompiled source
// of its class (UTF-8; "\n" or "\r\n" line ends): the declaration from its
// header to its closing brace, lines joined by "\n"; for a class initialiser
// the "static {" block; for a lambda body or a bridge method a "//" note
// saying what it is, then the method it belongs to; where nothing fits, a
// note saying so, then the whole source.
std::string MethodSourceText(std::string_view java, const MethodRef& m);

// The declaration alone: for a method or constructor the one whose
// parameter types fit the descriptor (among several that fit equally well,
// the first), for "<clinit>" the static block; nothing when none is there.
std::optional<std::string> MethodDeclaration(std::string_view java, const MethodRef& m);

// One parameter type as Java writes it, for comparisons: the simple name of
// its base type ("String" for "java.lang.String", "Entry" for "Map.Entry"
// and for "java/util/Map$Entry") and its array dimensions ("..." counts one).
struct ParamType {
    std::string base;
    int dims = 0;
    bool primitive = false;
    bool operator==(const ParamType&) const = default;
};

// The parameter types of a JVM method descriptor; nothing when it is not one.
std::optional<std::vector<ParamType>> DescriptorParameters(std::string_view descriptor);

// The parameter types of a method descriptor as Java writes them, qualified:
// "(char[], java.lang.String, java.util.Map.Entry)". The descriptor itself
// when it is not one.
std::string DescriptorAsJava(std::string_view descriptor);

}  // namespace telmora::source
