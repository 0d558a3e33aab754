// Reads a class file into a fresh TClassFile, field by field in the order of
// the class-file format. Every count and length is checked against the bytes
// that remain before anything is allocated, so a truncated or hostile file
// ends the load with an error that names what was being read and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Sinks.h"
#include "ClassFile/Status.h"

namespace telmora {


// A bounded cursor over the bytes of a class file in memory.
class ClassByteStream {
public:
    ClassByteStream(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t position() const { return pos_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return size_ - pos_; }
    const uint8_t* current() const { return data_ + pos_; }
    void skip(std::size_t n) { pos_ += n; }
    void seek(std::size_t p) { pos_ = p; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads digits / 2 bytes as upper-case hex into out (replacing it). Reports
// the stream position to progress first. False when the bytes run out.
bool ReadHexBytes(ClassByteStream& stream, IProgressSink* progress, std::size_t digits,
                  std::string& out);

// Fills result (which it empties first) from the stream's position. On
// failure result is left empty: nothing half-read ever comes out.
// A failure names the field being read (what) and the byte offset; its text
// is the one the user sees.
Status ParseClassFile(ClassByteStream& stream, IProgressSink* progress, TClassFile& result);

// What the reader also gives each Utf8 constant's display_text.
enum class Utf8Texts {
    None,   // nothing: the texts are made after the load (ResolveConstPool)
    Bytes,  // its bytes, one single-byte character each (HexToChars of
            // hex_data), copied from the file while it is read
};
Status ParseClassFile(ClassByteStream& stream, IProgressSink* progress, TClassFile& result,
                      Utf8Texts texts);

// Opens path for reading only, reads it into memory in one go, sets the
// progress maximum to its size and parses it. result is untouched on failure.
Status LoadClassFile(const std::string& path, IProgressSink* progress, TClassFile& result);

// Reads a whole regular file into bytes. NotFound when nothing is there;
// OpenFailed (the reason in text) for a folder, a device or a read error.
Status ReadFileBytes(const std::string& path, std::string& bytes);

}  // namespace telmora
