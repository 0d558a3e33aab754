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

namespace telmora {

struct LoadStatus {
    enum Code { Ok, OpenFailed, Truncated, BadCount, UnknownTag };
    Code code = Ok;
    std::string what;        // what was being read
    std::size_t offset = 0;  // byte offset where it went wrong
    std::string message;     // the text for the user
    // True when the message has already been shown through the message sink
    // (the unknown-tag message), so the caller must not show it again.
    bool reported = false;

    bool ok() const { return code == Ok; }
    explicit operator bool() const { return ok(); }
};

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
LoadStatus ParseClassFile(ClassByteStream& stream, IProgressSink* progress,
                          IMessageSink* messages, TClassFile& result);

// Opens path for reading only, reads it into memory in one go, sets the
// progress maximum to its size and parses it. result is untouched on failure.
LoadStatus LoadClassFile(const std::string& path, IProgressSink* progress,
                         IMessageSink* messages, TClassFile& result);

// Reads a whole file into bytes; false (and errorText set) when it cannot.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& errorText);

}  // namespace telmora
