// The bridge to the outside Java decompiler: the launcher JAD/jad beside the
// executable is started once per load and the window later cuts one method's
// source out of the file it wrote. The window never blocks on it.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

namespace telmora {

// What RunExternalProgram gives besides a program's own exit code (0 to 255).
constexpr int kExitFailedToStart = -1;
constexpr int kExitCrashed = -2;
constexpr int kExitStillRunning = 259;  // the Windows code for a running process
// The launcher's exit code when Procyon (or the Java runtime) is missing.
constexpr int kExitNotInstalled = 127;

// Called once when a started program has ended: its exit code, kExitCrashed,
// or kExitFailedToStart.
using ProgramEnded = std::function<void(int exitCode)>;

// Starts program with args (an argument list, no shell, stdin and stdout and
// stderr on the null device), waits at most waitMs and returns the exit code,
// kExitStillRunning for a process that goes on after the wait, kExitCrashed,
// or kExitFailedToStart. A running process is never killed by us: it lives on
// in the background and its QProcess deletes itself once it has ended.
// onEnded, when given, is called when the program ends (during the wait, that
// is before this returns, or later from the event loop), but never after
// context is destroyed.
int RunExternalProgram(const QString& program, const QStringList& args, int waitMs,
                       QObject* context = nullptr, ProgramEnded onEnded = {});

// The path itself when a file or folder exists there (there are no short
// names on this platform), the empty text otherwise.
QString ShortPathOf(const QString& path);

// The simple class name in thisClass: the part after its last "/", "\" or
// ":", blanks and control characters trimmed ("com/example/Foo" gives "Foo").
QString SimpleClassName(const QString& thisClass);

// programDir + "JAD/Source/" + SimpleClassName(thisClass) + ".java"; a
// separator is put after programDir when it does not end in one.
QString DecompilerOutputPath(const QString& programDir, const QString& thisClass);

// Outcome of cutting a method out of a source file.
struct ExtractResult {
    bool opened = false;  // false: the file could not be opened (errorText says why)
    QString errorText;
    QString source;       // lines joined by "\n", none at the end; empty when not found
};

// Cuts the method name (a constructor when isConstructor; name is then the
// class name, of which the part after the last "$" is used) out of the Java
// file at path. The name is matched literally as a declared name; the
// declaration may carry annotations, modifiers, type parameters, a generic or
// array result type and any parameter list on its line, and its body opens
// with "{" at the end of that line or alone on the next one. The method ends
// at the first later line that holds only "}" at the indentation of the line
// with the opening brace; without one it runs to the end of the file. A
// declaration without a body ("abstract void f();") or with its body on the
// same line is that line alone. Among several declarations of the name, those
// least indented win (the class's own members before those of its nested
// classes), and among these the first whose parameter count is
// parameterCount (-1: any), else the first.
ExtractResult ExtractMethodSource(const QString& path, const QString& name, bool isConstructor,
                                  int parameterCount = -1);

// The same over a text already in memory ("\n" or "\r\n" line ends).
QString ExtractMethodSourceFromText(const QString& text, const QString& name, bool isConstructor,
                                    int parameterCount = -1);

// Number of parameters in a JVM method descriptor such as "(I[JLjava/lang/String;)V";
// -1 when it is not a method descriptor.
int DescriptorParameterCount(const QString& descriptor);

// One decompiler run per load.
class DecompilerRun : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,          // never started
        NotInstalled,  // the launcher is missing or cannot run, or Procyon is missing
        Running,       // the decompiler is working; its output is not there yet
        Finished,      // the output file is written
        Failed         // the decompiler ended without writing the output file
    };

    explicit DecompilerRun(QObject* parent = nullptr);

    // Removes the earlier output of the class being loaded (outputPath()),
    // then starts programDir + "JAD/jad" with the arguments
    // -sjava -v -ff -b -o -d <programDir/JAD/Source/> <classPath>, both paths
    // absolute, and waits 30 milliseconds for it. finished() follows once,
    // when the state leaves Running (possibly before start() returns). A run
    // that a new start() replaces goes on by itself and is no longer heard.
    void start(const QString& programDir, const QString& classPath, const QString& thisClass);

    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Running; }
    QString outputPath() const { return outputPath_; }

signals:
    void finished();

private:
    void end(quint64 run, int exitCode);

    State state_ = State::Idle;
    QString outputPath_;
    quint64 run_ = 0;  // counts start(); the end of an older run is ignored
};

}  // namespace telmora
