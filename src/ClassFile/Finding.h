// One thing the verifier found wrong with a class, in the words the user
// reads: where (method, code offset, listing line) and why.
#pragma once

#include <string>

namespace telmora {

struct Finding {
    enum Severity {
        Error,      // the JVM refuses the class
        Unchecked,  // a check that needs a class nobody has; not an error
        Note,       // what the JVM does that the user should know; neither
    };
    std::string method;      // empty for the class as a whole
    std::string descriptor;
    long offset = -1;        // code offset, -1 for none
    int line = 0;            // listing line of the instruction, from 1; 0 for none
    std::string text;        // "iadd needs two ints on the stack, found none"
    Severity severity = Error;

    // "pick (I)I @0, line 1: text"; "not checked: " before the text of an
    // unchecked one, "note: " before a note's.
    std::string Text() const {
        std::string out;
        if (!method.empty()) {
            out = method + " " + descriptor;
            if (offset >= 0) {
                out += " @" + std::to_string(offset);
            }
            if (line > 0) {
                out += ", line " + std::to_string(line);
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
