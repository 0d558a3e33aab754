// The bridge to the outside Java decompiler: the launcher JAD/jad beside the
// executable is started once per load and the window later cuts one method's
// source out of the file it wrote. The window never blocks on it.
#pragma once

#include <QObject>
#include <QString>

class QProcess;

namespace telmora {

// Starts program with args (no shell), waits at most waitMs, and returns the
// exit code; a process still running after the wait goes on in the
// background (never killed by us) and -1 is returned, as for a failed start.
// When process is given, the started QProcess is handed over through it
// (owned by parent), so the caller can learn when it ends.
int RunExternalProgram(const QString& program, const QStringList& args, int waitMs,
                       QObject* parent = nullptr, QProcess** process = nullptr);

// The path itself when a file or folder exists there (there are no short
// names on this platform), the empty text otherwise.
QString ShortPathOf(const QString& path);

// programDir + "JAD/Source/" + the simple name of the class (the part of
// thisClass after its last "/", "\" or ":") + ".java".
QString DecompilerOutputPath(const QString& programDir, const QString& thisClass);

// Outcome of cutting a method out of a source file.
struct ExtractResult {
    bool opened = false;  // false: the file could not be opened (errorText says why)
    QString errorText;
    QString source;       // lines joined by "\n", none at the end; empty when not found
};

// Cuts the method name (a constructor when isConstructor; name is then the
// simple class name, the part after the last "$" being used) with
// parameterCount parameters (-1: any) out of the Java file at path.
ExtractResult ExtractMethodSource(const QString& path, const QString& name, bool isConstructor,
                                  int parameterCount = -1);

// Number of parameters in a JVM method descriptor such as "(I[JLjava/lang/String;)V";
// -1 when it is not a method descriptor.
int DescriptorParameterCount(const QString& descriptor);

// One decompiler run per load.
class DecompilerRun : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, NotInstalled, Running, Finished, Failed };

    explicit DecompilerRun(QObject* parent = nullptr);

    // Removes the earlier output for thisClass, then starts programDir +
    // "JAD/jad" -sjava -v -ff -b -o -d <programDir/JAD/Source/> <classPath>.
    void start(const QString& programDir, const QString& classPath, const QString& thisClass);

    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Running; }
    QString outputPath() const { return outputPath_; }

signals:
    void finished();

private:
    State state_ = State::Idle;
    QString outputPath_;
    QProcess* process_ = nullptr;
};

}  // namespace telmora
