#include "source/MethodSource.h"

#include <algorithm>
#include <set>

namespace telmora::source {

// ---------------------------------------------------------------------------
// Reading declarations line by line.
//
// A line is a declaration of the name when it reads, after its indentation:
//   annotations and modifiers, optional type parameters, then for a method a
//   result type (a possibly qualified name, type arguments, "[]"s) and never
//   for a constructor; the name; "(" parameters ")"; optional "throws ...";
//   and then "{" (the body opens here), ";" (no body) or nothing (the body
//   opens with "{" alone on the next line).
// Each line is scanned once from its start, so arbitrary text costs time in
// proportion to its length.

namespace {

enum class Body { OpensHere, OpensOnNextLine, OnThisLine, None };

struct Header {
    std::size_t line = 0;
    std::size_t indent = 0;
    std::string_view params;              // the text between the parentheses
    std::vector<std::string> typeParams;  // the method's own "<T, U>"
    Body body = Body::None;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes of a multi-byte UTF-8 sequence count as letters: Java names may hold them.
bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

bool IsOneOf(std::string_view w, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

bool IsModifier(std::string_view w) {
    return IsOneOf(w, {"public", "protected", "private", "static", "final", "abstract", "synchronized",
                       "native", "strictfp", "transient", "volatile", "default", "sealed", "non-sealed"});
}

// Words that can stand neither for a modifier nor for a type before a name.
bool IsOtherKeyword(std::string_view w) {
    return IsOneOf(w, {"assert", "break", "case", "catch", "class", "const", "continue", "do", "else",
                       "enum", "extends", "finally", "for", "goto", "if", "implements", "import",
                       "instanceof", "interface", "new", "package", "return", "super", "switch", "this",
                       "throw", "throws", "try", "while", "yield", "record", "var", "true", "false",
                       "null"});
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

class LineScanner {
public:
    explicit LineScanner(std::string_view line) : s_(line) {}

    std::size_t pos() const { return i_; }
    void seek(std::size_t i) { i_ = i; }
    void advance() { ++i_; }
    bool startsWith(std::string_view text) const { return s_.substr(i_).starts_with(text); }
    std::string_view rest() const { return s_.substr(i_); }
    std::string_view slice(std::size_t from, std::size_t to) const { return s_.substr(from, to - from); }
    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    void skipBlanks() {
        while (!atEnd() && IsBlank(s_[i_])) {
            ++i_;
        }
    }
    std::string_view word() {
        const std::size_t start = i_;
        while (!atEnd() && IsNameChar(s_[i_])) {
            ++i_;
        }
        return s_.substr(start, i_ - start);
    }
    // A name with "." parts ("java.util.List"); empty when it is not one.
    std::string_view qualifiedWord() {
        const std::size_t start = i_;
        while (true) {
            if (word().empty()) {
                return {};
            }
            // "T..." is a type and varargs, not a qualified name.
            if (peek() != '.' || i_ + 1 >= s_.size() || !IsNameChar(s_[i_ + 1])) {
                break;
            }
            ++i_;
        }
        // "non-sealed" is the one modifier with a "-" in it.
        if (s_.substr(start, i_ - start) == "non" && s_.substr(i_).starts_with("-sealed")) {
            i_ += 7;
        }
        return s_.substr(start, i_ - start);
    }
    // Skips a quoted literal that starts here; false when it does not end on the line.
    bool skipLiteral() {
        const char quote = s_[i_++];
        while (!atEnd() && s_[i_] != quote) {
            i_ += s_[i_] == '\\' ? 2 : 1;
        }
        if (atEnd()) {
            return false;
        }
        ++i_;
        return true;
    }
    // Skips a balanced group from the opening character here to its match.
    bool skipGroup(char open, char close, bool typeOnly) {
        int depth = 0;
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                if (typeOnly || !skipLiteral()) {
                    return false;
                }
                continue;
            }
            if (typeOnly && !(IsNameChar(c) || IsBlank(c) || c == '<' || c == '>' || c == ',' || c == '.' ||
                              c == '?' || c == '&' || c == '[' || c == ']' || c == '@')) {
                return false;
            }
            ++i_;
            if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return true;
            }
        }
        return false;
    }
    // The parameter list from "(" here to its ")": the text inside, or
    // nothing when the list does not close on the line.
    std::optional<std::string_view> parameterList() {
        const std::size_t start = ++i_;
        int parens = 1;
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                if (!skipLiteral()) {
                    return std::nullopt;
                }
                continue;
            }
            ++i_;
            if (c == '(') {
                ++parens;
            } else if (c == ')' && --parens == 0) {
                return s_.substr(start, i_ - 1 - start);
            }
        }
        return std::nullopt;
    }
    // From "{" here: true when the braces close again on this line.
    bool bodyClosesOnLine() {
        int depth = 0;
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                if (!skipLiteral()) {
                    return false;
                }
                continue;
            }
            if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                return false;
            }
            ++i_;
            if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Splits text at commas outside of "<>", "()", "[]" and "{}".
std::vector<std::string_view> SplitTopLevel(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (!Trimmed(text).empty()) {
        parts.push_back(text.substr(start));
    }
    return parts;
}

// The names a "<T extends Comparable<T>, U>" group declares.
std::vector<std::string> TypeParameterNames(std::string_view group) {
    std::vector<std::string> names;
    if (group.size() < 2) {
        return names;
    }
    for (std::string_view part : SplitTopLevel(group.substr(1, group.size() - 2))) {
        LineScanner in(part);
        in.skipBlanks();
        while (in.peek() == '@') {  // an annotated type variable
            in.advance();
            in.qualifiedWord();
            in.skipBlanks();
        }
        const std::string_view name = in.word();
        if (!name.empty()) {
            names.emplace_back(name);
        }
    }
    return names;
}

// What follows the parameter list: an optional throws clause, then where the
// body begins.
std::optional<Body> ParseTail(LineScanner& in) {
    in.skipBlanks();
    while (in.peek() == '[') {  // the old "int f()[]" form
        if (!in.skipGroup('[', ']', true)) {
            return std::nullopt;
        }
        in.skipBlanks();
    }
    const std::size_t mark = in.pos();
    if (in.word() == "throws" && (in.atEnd() || IsBlank(in.peek()))) {
        while (!in.atEnd() && in.peek() != '{' && in.peek() != ';' && !in.startsWith("//")) {
            const char c = in.peek();
            if (c == '<') {
                if (!in.skipGroup('<', '>', true)) {
                    return std::nullopt;
                }
            } else if (IsNameChar(c) || c == '.' || c == ',' || c == '@' || IsBlank(c)) {
                in.advance();
            } else {
                return std::nullopt;
            }
        }
    } else {
        in.seek(mark);
    }
    in.skipBlanks();
    if (in.atEnd() || in.startsWith("//")) {
        return Body::OpensOnNextLine;
    }
    if (in.peek() == ';') {
        return Body::None;
    }
    if (in.peek() == '{') {
        return in.bodyClosesOnLine() ? Body::OnThisLine : Body::OpensHere;
    }
    // An annotation element with its default value: String value() default "";
    if (in.word() == "default" && Trimmed(in.rest()).ends_with(';')) {
        return Body::None;
    }
    return std::nullopt;
}

// The header of a declaration of name on this line, or nothing.
std::optional<Header> ParseHeader(std::string_view line, std::string_view name, bool constructor) {
    if (line.find(name) == std::string_view::npos) {
        return std::nullopt;
    }
    LineScanner in(line);
    in.skipBlanks();
    Header header;
    header.indent = in.pos();
    bool hasType = false;   // a method's result type has been read
    bool typeOpen = false;  // type arguments or "[]" may still follow it
    while (true) {
        in.skipBlanks();
        if (in.atEnd()) {
            return std::nullopt;
        }
        const char c = in.peek();
        if (c == '@') {  // an annotation, with its arguments if any
            in.advance();
            if (in.qualifiedWord().empty()) {
                return std::nullopt;
            }
            const std::size_t after = in.pos();
            in.skipBlanks();
            if (in.peek() == '(') {
                if (!in.skipGroup('(', ')', false)) {
                    return std::nullopt;
                }
            } else {
                in.seek(after);
            }
            typeOpen = false;
            continue;
        }
        if (c == '<') {  // type parameters, or the type arguments of the result type
            if (hasType && !typeOpen) {
                return std::nullopt;
            }
            const std::size_t from = in.pos();
            if (!in.skipGroup('<', '>', true)) {
                return std::nullopt;
            }
            if (!hasType) {
                header.typeParams = TypeParameterNames(in.slice(from, in.pos()));
            }
            continue;
        }
        if (c == '[') {
            if (!hasType || !typeOpen || !in.skipGroup('[', ']', true)) {
                return std::nullopt;
            }
            continue;
        }
        if (!IsNameChar(c)) {
            return std::nullopt;
        }
        const std::string_view word = in.qualifiedWord();
        if (word.empty()) {
            return std::nullopt;
        }
        const std::size_t after = in.pos();
        in.skipBlanks();
        if (in.peek() == '(') {
            // The declared name: a method needs a result type before it, a
            // constructor has none.
            if (word != name || hasType == constructor) {
                return std::nullopt;
            }
            const std::optional<std::string_view> params = in.parameterList();
            if (!params) {
                return std::nullopt;
            }
            const std::optional<Body> body = ParseTail(in);
            if (!body) {
                return std::nullopt;
            }
            if (constructor && *body == Body::None) {
                return std::nullopt;  // a call such as "Inner(1);": constructors have bodies
            }
            header.params = *params;
            header.body = *body;
            return header;
        }
        in.seek(after);
        if (IsModifier(word)) {
            if (hasType) {
                return std::nullopt;
            }
            continue;
        }
        if (hasType || IsOtherKeyword(word)) {
            return std::nullopt;
        }
        hasType = true;
        typeOpen = true;
    }
}

// ---------------------------------------------------------------------------
// Parameter types.

bool IsPrimitive(std::string_view w) {
    return IsOneOf(w, {"byte", "char", "double", "float", "int", "long", "short", "boolean"});
}

std::string SimpleName(std::string_view qualified) {
    const std::size_t cut = qualified.find_last_of("./$");
    return std::string(cut == std::string_view::npos ? qualified : qualified.substr(cut + 1));
}

// One declared parameter: "@A final Map<K, V>[] m", "String... args", "int a[]".
std::optional<ParamType> ParseParameter(std::string_view text) {
    // Type arguments and annotations carry nothing the descriptor keeps.
    std::string plain;
    int angles = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            ++angles;
        } else if (c == '>') {
            angles = angles > 0 ? angles - 1 : 0;
        } else if (angles == 0) {
            if (c == '@') {
                LineScanner in(text.substr(i + 1));
                in.qualifiedWord();
                std::size_t end = in.pos();
                in.skipBlanks();
                if (in.peek() == '(' && in.skipGroup('(', ')', false)) {
                    end = in.pos();
                }
                i += end;
                plain += ' ';
                continue;
            }
            plain += c;
        }
    }
    // Words and the "[]" / "..." marks between and after them.
    std::vector<std::string> words;
    std::vector<int> dimsAfter;  // marks after each word
    LineScanner in(plain);
    while (true) {
        in.skipBlanks();
        if (in.atEnd()) {
            break;
        }
        if (in.startsWith("...")) {
            if (words.empty()) {
                return std::nullopt;
            }
            ++dimsAfter.back();
            in.seek(in.pos() + 3);
        } else if (in.startsWith("[")) {
            in.advance();
            in.skipBlanks();
            if (in.peek() != ']' || words.empty()) {
                return std::nullopt;
            }
            in.advance();
            ++dimsAfter.back();
        } else {
            const std::string_view w = in.qualifiedWord();
            if (w.empty()) {
                return std::nullopt;
            }
            if (w == "final") {
                continue;
            }
            words.emplace_back(w);
            dimsAfter.push_back(0);
        }
    }
    if (words.empty()) {
        return std::nullopt;
    }
    // "Type name" with marks after either, or a lone type without a name.
    ParamType t;
    t.base = SimpleName(words.front());
    t.primitive = IsPrimitive(words.front());
    for (int d : dimsAfter) {
        t.dims += d;
    }
    if (words.size() > 2) {
        return std::nullopt;
    }
    return t;
}

std::optional<std::vector<ParamType>> ParseParameters(std::string_view list) {
    std::vector<ParamType> types;
    for (std::string_view part : SplitTopLevel(list)) {
        std::optional<ParamType> t = ParseParameter(part);
        if (!t) {
            return std::nullopt;
        }
        types.push_back(std::move(*t));
    }
    return types;
}

std::optional<ParamType> FieldType(std::string_view d, std::size_t& i, std::string* java) {
    ParamType t;
    while (i < d.size() && d[i] == '[') {
        ++t.dims;
        ++i;
    }
    if (i >= d.size()) {
        return std::nullopt;
    }
    static const struct {
        char code;
        const char* name;
    } kPrimitives[] = {{'B', "byte"}, {'C', "char"},  {'D', "double"}, {'F', "float"},
                       {'I', "int"},  {'J', "long"},  {'S', "short"},  {'Z', "boolean"}};
    std::string qualified;
    if (d[i] == 'L') {
        const std::size_t semicolon = d.find(';', i + 1);
        if (semicolon == std::string_view::npos || semicolon == i + 1) {
            return std::nullopt;
        }
        qualified = std::string(d.substr(i + 1, semicolon - i - 1));
        t.base = SimpleName(qualified);
        i = semicolon + 1;
    } else {
        for (const auto& p : kPrimitives) {
            if (p.code == d[i]) {
                t.base = p.name;
                t.primitive = true;
            }
        }
        if (!t.primitive) {
            return std::nullopt;
        }
        qualified = t.base;
        ++i;
    }
    if (java) {
        std::replace(qualified.begin(), qualified.end(), '/', '.');
        std::replace(qualified.begin(), qualified.end(), '$', '.');
        *java = qualified;
        for (int k = 0; k < t.dims; ++k) {
            *java += "[]";
        }
    }
    return t;
}

std::optional<std::vector<ParamType>> ParseDescriptor(std::string_view d, std::string* java) {
    if (d.empty() || d[0] != '(') {
        return std::nullopt;
    }
    std::vector<ParamType> types;
    std::size_t i = 1;
    std::string part;
    while (i < d.size() && d[i] != ')') {
        std::optional<ParamType> t = FieldType(d, i, java ? &part : nullptr);
        if (!t) {
            return std::nullopt;
        }
        if (java) {
            *java += types.empty() ? "" : ", ";
            *java += part;
        }
        types.push_back(std::move(*t));
    }
    if (i >= d.size()) {
        return std::nullopt;
    }
    ++i;
    if (i < d.size() && d[i] == 'V') {
        ++i;
    } else if (!FieldType(d, i, nullptr)) {
        return std::nullopt;
    }
    if (i != d.size()) {
        return std::nullopt;
    }
    return types;
}

// ---------------------------------------------------------------------------
// The text, its declarations and their bodies.

struct Source {
    std::string_view text;
    std::vector<std::string_view> lines;
    std::set<std::string> classTypeParams;  // "<K, V>" of every class declared in it
};

Source Split(std::string_view text) {
    Source src;
    src.text = text;
    std::size_t start = 0;
    // A line feed ends a line; the text after the last one is a line only
    // when it is not empty.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        src.lines.push_back(line);
        start = end + 1;
    }
    // Type variables of the classes: "class Map<K, V> ..." and the like.
    for (std::string_view line : src.lines) {
        for (std::string_view kind : {"class ", "interface ", "record "}) {
            std::size_t at = line.find(kind);
            if (at == std::string_view::npos || (at > 0 && IsNameChar(line[at - 1]))) {
                continue;
            }
            LineScanner in(line.substr(at + kind.size()));
            in.skipBlanks();
            in.word();
            if (in.peek() == '<') {
                const std::size_t from = in.pos();
                if (in.skipGroup('<', '>', true)) {
                    for (std::string& n : TypeParameterNames(in.slice(from, in.pos()))) {
                        src.classTypeParams.insert(std::move(n));
                    }
                }
            }
        }
    }
    return src;
}

std::vector<Header> FindHeaders(const Source& src, std::string_view name, bool constructor) {
    std::vector<Header> found;
    for (std::size_t i = 0; i < src.lines.size(); ++i) {
        std::optional<Header> header = ParseHeader(src.lines[i], name, constructor);
        if (!header) {
            continue;
        }
        if (header->body == Body::OpensOnNextLine &&
            (i + 1 >= src.lines.size() || Trimmed(src.lines[i + 1]) != "{")) {
            continue;
        }
        header->line = i;
        found.push_back(std::move(*header));
    }
    // The class's own members are the least indented; its nested and local
    // classes' members lie deeper.
    if (!found.empty()) {
        std::size_t indent = found.front().indent;
        for (const Header& h : found) {
            indent = std::min(indent, h.indent);
        }
        std::erase_if(found, [indent](const Header& h) { return h.indent != indent; });
    }
    return found;
}

std::string_view LeadingBlanks(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    return line.substr(0, i);
}

bool IsClosingLine(std::string_view line, std::string_view indent) {
    while (!line.empty() && IsBlank(line.back())) {
        line.remove_suffix(1);
    }
    return line.size() == indent.size() + 1 && line.starts_with(indent) && line.back() == '}';
}

// The line of the closing brace of the body that opens on line open; the
// text's last line when there is none.
std::size_t BlockEnd(const Source& src, std::size_t open) {
    const std::string_view openIndent = LeadingBlanks(src.lines[open]);
    for (std::size_t j = open + 1; j < src.lines.size(); ++j) {
        if (IsClosingLine(src.lines[j], openIndent)) {
            return j;
        }
    }
    return src.lines.size() - 1;
}

// Lines first to last, joined.
std::string JoinLines(const Source& src, std::size_t first, std::size_t last) {
    std::string result;
    for (std::size_t j = first; j <= last; ++j) {
        if (j > first) {
            result += '\n';
        }
        result += src.lines[j];
    }
    return result;
}

// Lines first to the closing brace of the body that opens on line open.
std::string CutBlock(const Source& src, std::size_t first, std::size_t open) {
    return JoinLines(src, first, BlockEnd(src, open));
}

// The last line of a declaration: its body's closing line, or the header's
// own for a declaration whose body is on it or that has none.
std::size_t DeclarationEnd(const Source& src, const Header& h) {
    switch (h.body) {
        case Body::OpensHere:
            return BlockEnd(src, h.line);
        case Body::OpensOnNextLine:
            return BlockEnd(src, h.line + 1);
        default:
            return h.line;
    }
}

std::string CutDeclaration(const Source& src, const Header& h) {
    return JoinLines(src, h.line, DeclarationEnd(src, h));
}

// How well a declaration's parameters fit the descriptor's: the number of
// types equal by simple name and dimensions, or nothing when one cannot be
// the other. A type variable of the method or of a class stands for any
// reference type of at least its dimensions (its erasure).
std::optional<int> Fit(const std::vector<ParamType>& declared, const std::vector<ParamType>& wanted,
                       const Header& h, const Source& src) {
    if (declared.size() != wanted.size()) {
        return std::nullopt;
    }
    int exact = 0;
    for (std::size_t k = 0; k < declared.size(); ++k) {
        const ParamType& d = declared[k];
        const ParamType& w = wanted[k];
        if (d == w) {
            ++exact;
            continue;
        }
        const bool typeVariable =
            !d.primitive && (std::find(h.typeParams.begin(), h.typeParams.end(), d.base) != h.typeParams.end() ||
                             src.classTypeParams.contains(d.base));
        if (!typeVariable || w.dims < d.dims || (w.primitive && w.dims == d.dims)) {
            return std::nullopt;
        }
    }
    return exact;
}

// The descriptor's parameters as a declaration may show them: as they are,
// and for a constructor without the parameters the compiler adds in front
// (the outer instance of an inner class, an enum constant's name and
// ordinal).
std::vector<std::vector<ParamType>> DeclaredForms(const std::vector<ParamType>& params, const MethodRef& m,
                                                  bool constructor) {
    std::vector<std::vector<ParamType>> forms{params};
    if (!constructor || params.empty()) {
        return forms;
    }
    const std::size_t dollar = m.thisClass.rfind('$');
    if (dollar != std::string_view::npos && !params[0].primitive && params[0].dims == 0 &&
        params[0].base == SimpleName(m.thisClass.substr(0, dollar))) {
        forms.emplace_back(params.begin() + 1, params.end());
    }
    if (params.size() >= 2 && params[0] == ParamType{"String", 0, false} && params[1] == ParamType{"int", 0, true}) {
        forms.emplace_back(params.begin() + 2, params.end());
    }
    return forms;
}

// The declaration of m's name whose parameters fit its descriptor best.
const Header* BestFit(const std::vector<Header>& headers, const Source& src, const MethodRef& m, bool constructor) {
    const std::optional<std::vector<ParamType>> params = ParseDescriptor(m.descriptor, nullptr);
    if (!params) {
        return nullptr;
    }
    const Header* best = nullptr;
    int bestScore = -1;
    for (const std::vector<ParamType>& form : DeclaredForms(*params, m, constructor)) {
        for (const Header& h : headers) {
            const std::optional<std::vector<ParamType>> declared = ParseParameters(h.params);
            if (!declared) {
                continue;
            }
            const std::optional<int> score = Fit(*declared, form, h, src);
            if (score && *score > bestScore) {
                best = &h;
                bestScore = *score;
            }
        }
        if (best) {
            return best;
        }
    }
    return best;
}

std::string ConstructorName(std::string_view thisClass) {
    return SimpleName(thisClass);
}

// The "static {" block among the class's members.
std::optional<std::string> StaticBlock(const Source& src) {
    std::optional<std::size_t> best;
    std::size_t bestIndent = 0;
    for (std::size_t i = 0; i < src.lines.size(); ++i) {
        const std::string_view t = Trimmed(src.lines[i]);
        const bool opensHere = t == "static {" || t == "static{";
        const bool opensNext = t == "static" && i + 1 < src.lines.size() && Trimmed(src.lines[i + 1]) == "{";
        if (!opensHere && !opensNext) {
            continue;
        }
        const std::size_t indent = LeadingBlanks(src.lines[i]).size();
        if (!best || indent < bestIndent) {
            best = i;
            bestIndent = indent;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    const bool opensNext = Trimmed(src.lines[*best]) == "static";
    return CutBlock(src, *best, opensNext ? *best + 1 : *best);
}

// The note, then every line of the text, without the empty lines at its end.
std::string WithWholeClass(std::string note, const Source& src) {
    std::size_t end = src.lines.size();
    while (end > 0 && src.lines[end - 1].empty()) {
        --end;
    }
    for (std::size_t i = 0; i < end; ++i) {
        note += '\n';
        note.append(src.lines[i]);
    }
    return note;
}

std::string Signature(const MethodRef& m) {
    return std::string(m.name) + DescriptorAsJava(m.descriptor);
}

constexpr uint16_t kBridge = 0x0040;
constexpr uint16_t kSynthetic = 0x1000;

// The method a lambda body "lambda$owner$N" was made from: its source, or
// nothing when that is not in the text either.
std::optional<std::string> Owner(const Source& src, const MethodRef& m, std::string_view owner) {
    if (owner == "static") {
        return StaticBlock(src);
    }
    const bool constructor = owner == "new";
    const std::string name = constructor ? ConstructorName(m.thisClass) : std::string(owner);
    const std::vector<Header> headers = FindHeaders(src, name, constructor);
    if (headers.empty()) {
        return std::nullopt;
    }
    std::string all;
    std::size_t next = 0;  // the first line no declaration cut so far holds
    for (const Header& h : headers) {  // every overload: which one holds it is not known
        // A header inside the lines already cut (a text whose bodies do not
        // close where they should) is there already: the lines are given
        // once, so that many such headers cannot multiply the text.
        if (h.line < next) {
            continue;
        }
        const std::size_t last = DeclarationEnd(src, h);
        all += all.empty() ? "" : "\n\n";
        all += JoinLines(src, h.line, last);
        next = last + 1;
    }
    return all;
}

}  // namespace

std::optional<std::vector<ParamType>> DescriptorParameters(std::string_view descriptor) {
    return ParseDescriptor(descriptor, nullptr);
}

std::string DescriptorAsJava(std::string_view descriptor) {
    std::string java;
    if (!ParseDescriptor(descriptor, &java)) {
        return std::string(descriptor);
    }
    return "(" + java + ")";
}

std::optional<std::string> MethodDeclaration(std::string_view java, const MethodRef& m) {
    const Source src = Split(java);
    if (m.name == "<clinit>") {
        return StaticBlock(src);
    }
    const bool constructor = m.name == "<init>";
    const std::string name = constructor ? ConstructorName(m.thisClass) : std::string(m.name);
    if (name.empty()) {
        return std::nullopt;
    }
    const std::vector<Header> headers = FindHeaders(src, name, constructor);
    if (const Header* h = BestFit(headers, src, m, constructor)) {
        return CutDeclaration(src, *h);
    }
    return std::nullopt;
}

std::string MethodSourceText(std::string_view java, const MethodRef& m) {
    const Source src = Split(java);

    if (m.name == "<clinit>") {
        if (std::optional<std::string> block = StaticBlock(src)) {
            return *block;
        }
        return WithWholeClass("// <clinit>: the decompiled source has no \"static { ... }\" block; its work "
                              "is in the fields' initialisers. The whole class:",
                              src);
    }

    // lambda$owner$N: the body of a lambda expression in method owner.
    if (m.name.starts_with("lambda$")) {
        const std::string_view rest = m.name.substr(7);
        const std::size_t dollar = rest.find('$');
        const std::string_view owner = rest.substr(0, dollar);
        const std::string ownerText = owner == "new" ? "a constructor" : owner == "static" ? "the static block"
                                                                                          : std::string(owner);
        std::string note = "// " + std::string(m.name) +
                           " is synthetic: the compiler made it of a lambda expression in " + ownerText + ".";
        if (std::optional<std::string> text = Owner(src, m, owner)) {
            return note + " The lambda stands in:\n" + *text;
        }
        return WithWholeClass(note + " That is not in the decompiled source either. The whole class:", src);
    }

    const bool constructor = m.name == "<init>";
    const std::string name = constructor ? ConstructorName(m.thisClass) : std::string(m.name);
    const std::vector<Header> headers = FindHeaders(src, name, constructor);

    if (!constructor && (m.flags & kBridge)) {
        // A bridge has the erased types of the method it calls: the other
        // declaration of its name and parameter count.
        const std::optional<std::vector<ParamType>> params = ParseDescriptor(m.descriptor, nullptr);
        const Header* target = nullptr;
        for (const Header& h : headers) {
            const std::optional<std::vector<ParamType>> declared = ParseParameters(h.params);
            if (declared && params && declared->size() == params->size() && *declared != *params) {
                target = &h;
                break;
            }
        }
        std::string note = "// " + Signature(m) +
                           " is a bridge method: the compiler made it to pass calls on to the declared " +
                           std::string(m.name) + ".";
        if (target) {
            return note + " That method:\n" + CutDeclaration(src, *target);
        }
        return WithWholeClass(note + " It is not in the decompiled source. The whole class:", src);
    }

    if (const Header* h = BestFit(headers, src, m, constructor)) {
        return CutDeclaration(src, *h);
    }
    if (m.flags & kSynthetic) {
        return WithWholeClass("// " + Signature(m) +
                                  " is synthetic: the compiler made it, and the source has no declaration of it. "
                                  "The whole class:",
                              src);
    }
    const std::string declared = constructor ? "constructor " + name + DescriptorAsJava(m.descriptor) : Signature(m);
    std::string note = headers.empty() ? "// No declaration of " + declared + " in the decompiled source."
                                       : "// No declaration of " + name + " in the decompiled source has the "
                                         "parameter types " + DescriptorAsJava(m.descriptor) + ".";
    return WithWholeClass(note + " The whole class:", src);
}

}  // namespace telmora::source
