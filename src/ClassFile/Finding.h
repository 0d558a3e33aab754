// One thing the verifier found wrong with a class, in the words the user
// reads: where (method, code offset, listing line) and why.
#pragma once

#include <string>

namespace telmora {

// How a message names listing line `line` (counted from 1, as Status::line
// and Finding::line hold it): by the number the listing editor's gutter
// shows beside it, which counts from 0. "line 0" is the listing's first line.
inline std::string ListingLineText(int line) {
    return "line " + std::to_string(line - 1);
}

struct Finding {
    enum Severity {
        Error,      // the JVM refuses the class
        Unchecked,  // a check that needs a class nobody has; not an error
        Note,       // what the JVM does that the user should know; neither
    };
    std::string method;      // empty for the class as a whole
    std::string descriptor;
    long offset = -1;        // code offset, -1 for none
    // The listing line of the instruction, counted from 1; 0 for none. Which
    // listing is the session's to say (the one given to apply, or the
    // method's listing as disasm prints it); the text names it as the
    // editor's gutter does (ListingLineText).
    int line = 0;
    std::string text;        // "iadd needs two ints on the stack, found none"
    Severity severity = Error;

    // "pick (I)I @0, line 0: text" (for line 1); "not checked: " before the
    // text of an unchecked one, "note: " before a note's.
    std::string Text() const {
        std::string out;
        if (!method.empty()) {
            out = method + " " + descriptor;
            if (offset >= 0) {
                out += " @" + std::to_string(offset);
            }
            if (line > 0) {
                out += ", " + ListingLineText(line);
            }
            out += ": ";
        }
        if (severity == Unchecked) {
            out += "not checked: ";
        } else if (severity == Note) {
            out += "note: ";
        }
        return out + text;
    }
};

}  // namespace telmora
