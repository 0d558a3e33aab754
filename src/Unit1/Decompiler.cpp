#include "Unit1/Decompiler.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace telmora {

int RunExternalProgram(const QString& program, const QStringList& args, int waitMs,
                       QObject* context, ProgramEnded onEnded) {
    // No parent: a QProcess destroyed with its parent kills its process, and
    // ours must run to its end. It deletes itself once the process is over.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(args);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            process->deleteLater();
        }
    });
    if (onEnded) {
        QObject* receiver = context ? context : process;
        QObject::connect(process, &QProcess::finished, receiver,
                         [onEnded](int exitCode, QProcess::ExitStatus status) {
                             onEnded(status == QProcess::NormalExit ? exitCode : kExitCrashed);
                         });
        QObject::connect(process, &QProcess::errorOccurred, receiver,
                         [onEnded](QProcess::ProcessError e) {
                             if (e == QProcess::FailedToStart) {
                                 onEnded(kExitFailedToStart);
                             }
                         });
    }

    QElapsedTimer clock;
    clock.start();
    process->start();
    if (waitMs > 0 && process->state() == QProcess::Starting) {
        process->waitForStarted(waitMs);
    }
    const int left = waitMs - int(clock.elapsed());
    if (left > 0 && process->state() == QProcess::Running) {
        process->waitForFinished(left);
    }
    // The waits above do not run the event loop, so a process that ended in
    // them is only scheduled for deletion and can still be asked.
    if (process->state() != QProcess::NotRunning) {
        return kExitStillRunning;
    }
    if (process->error() == QProcess::FailedToStart) {
        return kExitFailedToStart;
    }
    if (process->exitStatus() == QProcess::CrashExit) {
        return kExitCrashed;
    }
    return process->exitCode();
}

QString ShortPathOf(const QString& path) {
    return QFileInfo::exists(path) ? path : QString();
}

namespace {

bool IsTrimmed(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control;
}

}  // namespace

QString SimpleClassName(const QString& thisClass) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < thisClass.size(); ++i) {
        const QChar c = thisClass[i];
        if (c == u'/' || c == u'\\' || c == u':') {
            start = i + 1;
        }
    }
    qsizetype end = thisClass.size();
    while (start < end && IsTrimmed(thisClass[start])) {
        ++start;
    }
    while (end > start && IsTrimmed(thisClass[end - 1])) {
        --end;
    }
    return thisClass.mid(start, end - start);
}

QString DecompilerOutputPath(const QString& programDir, const QString& thisClass) {
    QString dir = programDir;
    if (!dir.isEmpty() && !dir.endsWith(u'/')) {
        dir += u'/';
    }
    return dir + QStringLiteral("JAD/Source/") + SimpleClassName(thisClass) + QStringLiteral(".java");
}

// ---------------------------------------------------------------------------
// Cutting a method out of decompiled source.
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
    qsizetype line = 0;
    qsizetype indent = 0;
    int parameters = 0;
    Body body = Body::None;
};

bool IsNameChar(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) {
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
               u == '$';
    }
    return !c.isSpace();
}

bool IsModifier(QStringView w) {
    static const char16_t* const kModifiers[] = {
        u"public", u"protected", u"private", u"static",   u"final",  u"abstract",  u"synchronized",
        u"native", u"strictfp",  u"transient", u"volatile", u"default", u"sealed", u"non-sealed"};
    for (const char16_t* m : kModifiers) {
        if (w == QStringView(m)) {
            return true;
        }
    }
    return false;
}

// Words that can stand neither for a modifier nor for a type before a name.
bool IsOtherKeyword(QStringView w) {
    static const char16_t* const kKeywords[] = {
        u"assert",  u"break",  u"case",   u"catch",      u"class",  u"const",      u"continue",
        u"do",      u"else",   u"enum",   u"extends",    u"finally", u"for",       u"goto",
        u"if",      u"implements", u"import", u"instanceof", u"interface", u"new", u"package",
        u"return",  u"super",  u"switch", u"this",       u"throw",  u"throws",     u"try",
        u"while",   u"yield",  u"record", u"var",        u"true",   u"false",      u"null"};
    for (const char16_t* k : kKeywords) {
        if (w == QStringView(k)) {
            return true;
        }
    }
    return false;
}

class LineScanner {
public:
    explicit LineScanner(QStringView line) : s_(line) {}

    qsizetype pos() const { return i_; }
    void seek(qsizetype i) { i_ = i; }
    void advance() { ++i_; }
    bool startsWith(QStringView text) const { return s_.mid(i_).startsWith(text); }
    QStringView rest() const { return s_.mid(i_); }
    bool atEnd() const { return i_ >= s_.size(); }
    QChar peek() const { return atEnd() ? QChar() : s_[i_]; }
    void skipBlanks() {
        while (!atEnd() && s_[i_].isSpace()) {
            ++i_;
        }
    }
    QStringView word() {
        const qsizetype start = i_;
        while (!atEnd() && IsNameChar(s_[i_])) {
            ++i_;
        }
        return s_.mid(start, i_ - start);
    }
    // A name with "." parts ("java.util.List"); empty when it is not one.
    QStringView qualifiedWord() {
        const qsizetype start = i_;
        while (true) {
            if (word().isEmpty()) {
                return {};
            }
            if (peek() != u'.') {
                break;
            }
            ++i_;
        }
        // "non-sealed" is the one modifier with a "-" in it.
        if (s_.mid(start, i_ - start) == u"non" && s_.mid(i_).startsWith(u"-sealed")) {
            i_ += 7;
        }
        return s_.mid(start, i_ - start);
    }
    // Skips a quoted literal that starts here; false when it does not end on the line.
    bool skipLiteral() {
        const QChar quote = s_[i_++];
        while (!atEnd() && s_[i_] != quote) {
            i_ += s_[i_] == u'\\' ? 2 : 1;
        }
        if (atEnd()) {
            return false;
        }
        ++i_;
        return true;
    }
    // Skips a balanced group from the opening character here to its match.
    bool skipGroup(QChar open, QChar close, bool typeOnly) {
        int depth = 0;
        while (!atEnd()) {
            const QChar c = s_[i_];
            if (c == u'"' || c == u'\'') {
                if (typeOnly || !skipLiteral()) {
                    return false;
                }
                continue;
            }
            if (typeOnly && !(IsNameChar(c) || c.isSpace() || c == u'<' || c == u'>' || c == u',' ||
                              c == u'.' || c == u'?' || c == u'&' || c == u'[' || c == u']' || c == u'@')) {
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

    // The parameter list from "(" here to its ")": the number of parameters,
    // or nothing when the list does not close on the line.
    std::optional<int> parameterCount() {
        ++i_;
        int parens = 1, angles = 0, others = 0, commas = 0;
        bool any = false;
        while (!atEnd()) {
            const QChar c = s_[i_];
            if (c == u'"' || c == u'\'') {
                if (!skipLiteral()) {
                    return std::nullopt;
                }
                any = true;
                continue;
            }
            ++i_;
            if (c == u'(') {
                ++parens;
            } else if (c == u')') {
                if (--parens == 0) {
                    return any ? commas + 1 : 0;
                }
            } else if (c == u'<') {
                ++angles;
            } else if (c == u'>') {
                angles = angles > 0 ? angles - 1 : 0;
            } else if (c == u'[' || c == u'{') {
                ++others;
            } else if (c == u']' || c == u'}') {
                others = others > 0 ? others - 1 : 0;
            } else if (c == u',' && parens == 1 && angles == 0 && others == 0) {
                ++commas;
            }
            if (!c.isSpace()) {
                any = true;
            }
        }
        return std::nullopt;
    }

    // From "{" here: true when the braces close again on this line.
    bool bodyClosesOnLine() {
        int depth = 0;
        while (!atEnd()) {
            const QChar c = s_[i_];
            if (c == u'"' || c == u'\'') {
                if (!skipLiteral()) {
                    return false;
                }
                continue;
            }
            if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
                return false;
            }
            ++i_;
            if (c == u'{') {
                ++depth;
            } else if (c == u'}' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
    QStringView s_;
    qsizetype i_ = 0;
};


// What follows the parameter list: an optional throws clause, then where the
// body begins.
std::optional<Body> ParseTail(LineScanner& in) {
    in.skipBlanks();
    while (in.peek() == u'[') {  // the old "int f()[]" form
        if (!in.skipGroup(u'[', u']', true)) {
            return std::nullopt;
        }
        in.skipBlanks();
    }
    const qsizetype mark = in.pos();
    if (in.word() == u"throws" && (in.atEnd() || in.peek().isSpace())) {
        while (!in.atEnd() && in.peek() != u'{' && in.peek() != u';' && !in.startsWith(u"//")) {
            const QChar c = in.peek();
            if (c == u'<') {
                if (!in.skipGroup(u'<', u'>', true)) {
                    return std::nullopt;
                }
            } else if (IsNameChar(c) || c == u'.' || c == u',' || c == u'@' || c.isSpace()) {
                in.advance();
            } else {
                return std::nullopt;
            }
        }
    } else {
        in.seek(mark);
    }
    in.skipBlanks();
    if (in.atEnd() || in.startsWith(u"//")) {
        return Body::OpensOnNextLine;
    }
    if (in.peek() == u';') {
        return Body::None;
    }
    if (in.peek() == u'{') {
        return in.bodyClosesOnLine() ? Body::OnThisLine : Body::OpensHere;
    }
    // An annotation element with its default value: String value() default "";
    if (in.word() == u"default" && in.rest().trimmed().endsWith(u';')) {
        return Body::None;
    }
    return std::nullopt;
}

// The header of a declaration of name on this line, or nothing.
std::optional<Header> ParseHeader(QStringView line, QStringView name, bool constructor) {
    if (!line.contains(name)) {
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
        const QChar c = in.peek();
        if (c == u'@') {  // an annotation, with its arguments if any
            in.advance();
            if (in.qualifiedWord().isEmpty()) {
                return std::nullopt;
            }
            const qsizetype after = in.pos();
            in.skipBlanks();
            if (in.peek() == u'(') {
                if (!in.skipGroup(u'(', u')', false)) {
                    return std::nullopt;
                }
            } else {
                in.seek(after);
            }
            typeOpen = false;
            continue;
        }
        if (c == u'<') {  // type parameters, or the type arguments of the result type
            if (hasType && !typeOpen) {
                return std::nullopt;
            }
            if (!in.skipGroup(u'<', u'>', true)) {
                return std::nullopt;
            }
            continue;
        }
        if (c == u'[') {
            if (!hasType || !typeOpen || !in.skipGroup(u'[', u']', true)) {
                return std::nullopt;
            }
            continue;
        }
        if (!IsNameChar(c)) {
            return std::nullopt;
        }
        const QStringView word = in.qualifiedWord();
        if (word.isEmpty()) {
            return std::nullopt;
        }
        const qsizetype after = in.pos();
        in.skipBlanks();
        if (in.peek() == u'(') {
            // The declared name: a method needs a result type before it, a
            // constructor has none.
            if (word != name || hasType == constructor) {
                return std::nullopt;
            }
            const std::optional<int> parameters = in.parameterCount();
            if (!parameters) {
                return std::nullopt;
            }
            const std::optional<Body> body = ParseTail(in);
            if (!body) {
                return std::nullopt;
            }
            if (constructor && *body == Body::None) {
                return std::nullopt;  // a call such as "Inner(1);": constructors have bodies
            }
            header.parameters = *parameters;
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

QStringView LeadingBlanks(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace()) {
        ++i;
    }
    return line.left(i);
}

QStringView RightTrimmed(QStringView line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace()) {
        --end;
    }
    return line.left(end);
}

bool IsClosingLine(QStringView line, QStringView indent) {
    const QStringView text = RightTrimmed(line);
    return text.size() == indent.size() + 1 && text.startsWith(indent) && text.back() == u'}';
}

}  // namespace

QString ExtractMethodSourceFromText(const QString& text, const QString& name, bool isConstructor,
                                    int parameterCount) {
    // A constructor of Outer$Inner is declared as Inner.
    const QString wanted = isConstructor ? name.mid(name.lastIndexOf(u'$') + 1) : name;
    if (wanted.isEmpty()) {
        return {};
    }
    for (const QChar c : wanted) {
        if (!IsNameChar(c)) {
            return {};  // no declaration can carry such a name
        }
    }

    std::vector<QStringView> lines;
    const QStringView all(text);
    qsizetype start = 0;
    // A line feed ends a line; the text after the last one is a line only when
    // it is not empty.
    while (start < all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0) {
            end = all.size();
        }
        QStringView line = all.mid(start, end - start);
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        lines.push_back(line);
        start = end + 1;
    }

    std::vector<Header> found;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        std::optional<Header> header = ParseHeader(lines[i], wanted, isConstructor);
        if (!header) {
            continue;
        }
        if (header->body == Body::OpensOnNextLine &&
            (i + 1 >= qsizetype(lines.size()) || lines[i + 1].trimmed() != u"{")) {
            continue;
        }
        header->line = i;
        found.push_back(*header);
    }
    if (found.empty()) {
        return {};
    }

    // The class's own members are the least indented; its nested and local
    // classes' members lie deeper.
    qsizetype indent = found.front().indent;
    for (const Header& h : found) {
        indent = std::min(indent, h.indent);
    }
    const Header* chosen = nullptr;
    for (const Header& h : found) {
        if (h.indent != indent) {
            continue;
        }
        if (!chosen) {
            chosen = &h;
        }
        if (parameterCount >= 0 && h.parameters == parameterCount) {
            chosen = &h;
            break;
        }
    }

    const qsizetype first = chosen->line;
    qsizetype last = first;
    if (chosen->body == Body::OpensHere || chosen->body == Body::OpensOnNextLine) {
        const qsizetype open = chosen->body == Body::OpensHere ? first : first + 1;
        const QStringView openIndent = LeadingBlanks(lines[open]);
        last = qsizetype(lines.size()) - 1;  // no closing line: to the end of the file
        for (qsizetype j = open + 1; j < qsizetype(lines.size()); ++j) {
            if (IsClosingLine(lines[j], openIndent)) {
                last = j;
                break;
            }
        }
    }
    QString result;
    for (qsizetype j = first; j <= last; ++j) {
        if (j > first) {
            result += u'\n';
        }
        result += lines[j];
    }
    return result;
}

ExtractResult ExtractMethodSource(const QString& path, const QString& name, bool isConstructor,
                                  int parameterCount) {
    ExtractResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.errorText = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.errorText = file.errorString();
        return result;
    }
    result.opened = true;
    result.source =
        ExtractMethodSourceFromText(QString::fromUtf8(bytes), name, isConstructor, parameterCount);
    return result;
}

namespace {

// Steps over one field type of a descriptor at i; false when there is none.
bool SkipFieldType(const QString& d, qsizetype& i) {
    while (i < d.size() && d[i] == u'[') {
        ++i;
    }
    if (i >= d.size()) {
        return false;
    }
    const QChar c = d[i];
    if (c == u'L') {
        const qsizetype semicolon = d.indexOf(u';', i + 1);
        if (semicolon < 0 || semicolon == i + 1) {
            return false;
        }
        i = semicolon + 1;
        return true;
    }
    if (QStringView(u"BCDFIJSZ").contains(c)) {
        ++i;
        return true;
    }
    return false;
}

}  // namespace

int DescriptorParameterCount(const QString& descriptor) {
    if (!descriptor.startsWith(u'(')) {
        return -1;
    }
    qsizetype i = 1;
    int count = 0;
    while (i < descriptor.size() && descriptor[i] != u')') {
        if (!SkipFieldType(descriptor, i)) {
            return -1;
        }
        ++count;
    }
    if (i >= descriptor.size()) {
        return -1;
    }
    ++i;
    if (i < descriptor.size() && descriptor[i] == u'V') {
        ++i;
    } else if (!SkipFieldType(descriptor, i)) {
        return -1;
    }
    return i == descriptor.size() ? count : -1;
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kDecompilerWaitMs = 30;

QString WithSeparator(QString dir) {
    if (!dir.isEmpty() && !dir.endsWith(u'/')) {
        dir += u'/';
    }
    return dir;
}

}  // namespace

DecompilerRun::DecompilerRun(QObject* parent) : QObject(parent) {}

void DecompilerRun::start(const QString& programDir, const QString& classPath, const QString& thisClass) {
    const quint64 run = ++run_;
    // The file of the class now loaded; an older version's source must never
    // be shown for it.
    outputPath_ = DecompilerOutputPath(programDir, thisClass);
    QFile::remove(outputPath_);

    const QString dir = WithSeparator(programDir);
    const QFileInfo launcher(ShortPathOf(dir + QStringLiteral("JAD/jad")));
    if (launcher.filePath().isEmpty() || !launcher.isFile() || !launcher.isExecutable()) {
        state_ = State::NotInstalled;
        emit finished();
        return;
    }
    // Absolute paths: they reach the launcher whole, and never look like one
    // of its options.
    QString output = ShortPathOf(dir + QStringLiteral("JAD/Source/"));
    if (!output.isEmpty()) {
        output = WithSeparator(QFileInfo(output).absoluteFilePath());
    }
    QString input = ShortPathOf(classPath);
    if (!input.isEmpty()) {
        input = QFileInfo(input).absoluteFilePath();
    }
    const QStringList args = {QStringLiteral("-sjava"), QStringLiteral("-v"), QStringLiteral("-ff"),
                              QStringLiteral("-b"),     QStringLiteral("-o"), QStringLiteral("-d"),
                              output,                   input};

    state_ = State::Running;
    const int code = RunExternalProgram(launcher.absoluteFilePath(), args, kDecompilerWaitMs, this,
                                        [this, run](int exitCode) { end(run, exitCode); });
    if (code != kExitStillRunning) {
        end(run, code);  // normally told already through the callback
    }
}

void DecompilerRun::end(quint64 run, int exitCode) {
    if (run != run_ || state_ != State::Running) {
        return;  // an older run, or this one already told
    }
    if (exitCode == kExitFailedToStart || exitCode == kExitNotInstalled) {
        state_ = State::NotInstalled;
    } else if (exitCode == 0 && QFileInfo::exists(outputPath_)) {
        state_ = State::Finished;
    } else {
        state_ = State::Failed;
    }
    emit finished();
}

}  // namespace telmora
