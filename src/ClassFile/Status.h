// The one shape in which the core and the session report a failure: a code to
// branch on, the text the user sees, and where it happened. Nothing in the
// core shows a failure itself; front ends decide how.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace telmora {

struct Status {
    enum Code {
        Ok,
        NotFound,      // no such file, or not a regular file
        OpenFailed,    // it exists but cannot be opened or read
        Truncated,     // the bytes end before what was being read
        BadCount,      // a count or length that cannot be right
        UnknownTag,    // a constant-pool tag the format does not have
        Syntax,        // a listing line that cannot be encoded
        EmptyCode,     // a listing with no instruction for a method with code
        NoCode,        // a listing for a method that has no Code attribute
        WrongMethod,   // a listing headed for another method
        NoSuchMethod,  // a method index beyond the class's methods
        BadFlags,      // access flags that are not 1 to 4 hex digits
        SameFile,      // an output that would overwrite the loaded file
        WriteFailed,   // the output could not be written
        BadText,       // the model holds text that cannot be written
        NothingLoaded, // a command that needs a class before one is loaded
        BadArchive,    // a jar that is not a whole, readable zip
        UnsafeName,    // a jar entry named with ".." or as an absolute path
        TooLarge,      // a jar entry larger, or compressed further, than allowed
        NotAClass,     // a jar entry that does not hold a class file
        BadStack,      // code whose stack cannot be typed: underflow, a join that disagrees, jsr/ret
        MissingClass,  // a class needed to merge types at a join is nowhere to be found
        NoDecompiler,  // the outside decompiler (or the Java runtime) is missing
        DecompileFailed, // the decompiler gave no source for the class
    };
    static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

    Code code = Ok;
    std::string text;                // what the user is told, UTF-8
    std::string what;                // the field or item it concerns
    std::size_t offset = kNoOffset;  // byte offset in the file or the code
    int line = 0;                    // listing line, counted from 1; 0 for none
    std::string path;                // the file it concerns, as given

    bool ok() const { return code == Ok; }
    explicit operator bool() const { return ok(); }

    static Status Fail(Code code, std::string text) {
        Status s;
        s.code = code;
        s.text = std::move(text);
        return s;
    }
};

// A value, or the Status that says why there is none.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status status) : status_(std::move(status)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The value, or fallback when there is none.
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace telmora
