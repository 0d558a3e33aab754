// The bridge to the outside Java decompiler: one long-lived process,
// "JAD/jad --serve" beside the executable, started on the first load and
// asked for one class per load; the window later cuts a method's source out
// of the file written from its answer. The window never blocks on it.
#pragma once

#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;

namespace telmora {

// The launcher's exit code when Procyon (or the Java runtime) is missing.
constexpr int kExitNotInstalled = 127;

// The path itself when a file or folder exists there (there are no short
// names on this platform), the empty text otherwise.
QString ShortPathOf(const QString& path);

// The simple class name in thisClass: the part after its last "/", "\" or
// ":", blanks and control characters trimmed ("com/example/Foo" gives "Foo").
QString SimpleClassName(const QString& thisClass);

// programDir + "JAD/Source/" + SimpleClassName(thisClass) + ".java"; a
// separator is put after programDir when it does not end in one.
QString DecompilerOutputPath(const QString& programDir, const QString& thisClass);

// The decompiler of the loaded class.
class DecompilerRun : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,          // never started
        NotInstalled,  // the launcher is missing or cannot run, or Procyon is missing
        Running,       // the decompiler is working; its output is not there yet
        Finished,      // the output file is written
        Failed         // no source for this class: failure() says why
    };

    explicit DecompilerRun(QObject* parent = nullptr);
    // Ends the decompiler process with the window.
    ~DecompilerRun() override;

    // Removes the earlier output of the class being loaded (outputPath()),
    // then asks the decompiler for the source of the class file at
    // classPath; once it answers, the source is written to outputPath() and
    // finished() follows once, when the state leaves Running (possibly
    // before start() returns). The process ("JAD/jad --serve" in programDir)
    // is started on first use and kept for later classes; a request that a
    // newer start() replaces before it was sent is dropped, the answer to one
    // already sent is not heard, and one that has kept the decompiler busy
    // longer than the superseded patience is given up with its process.
    void start(const QString& programDir, const QString& classPath, const QString& thisClass);

    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Running; }
    QString outputPath() const { return outputPath_; }
    // Why the state is Failed: the decompiler's reason, its time limit, its end.
    QString failure() const { return failure_; }

    // How long one class may take before the process is stopped (and started
    // again for the next request).
    void setTimeLimit(int ms) { timeLimitMs_ = ms; }
    // A class no longer wanted that has kept the decompiler busy this long is
    // given up when a newer load comes: the process is stopped and started
    // afresh, which costs less than waiting for it.
    void setSupersededPatience(int ms) { patienceMs_ = ms; }
    int timeLimit() const { return timeLimitMs_; }
    // The process id of the running decompiler, 0 when there is none.
    qint64 processId() const;
    // How many decompiler processes this object has started.
    int processesStarted() const { return started_; }

signals:
    void finished();

private:
    struct Request {
        quint64 run = 0;
        QString classPath;
        QString outputPath;
    };

    void send();
    void startProcess();
    void readAnswers();
    void answered(const Request& request, bool ok, const QByteArray& body);
    void processEnded(bool notInstalled, const QString& why);
    void timedOut();
    void dropProcess();
    void end(quint64 run, State state, const QString& why = {});

    State state_ = State::Idle;
    QString outputPath_;
    QString failure_;
    quint64 run_ = 0;  // counts start(); the answer to an older run is not heard
    QString launcher_;
    QProcess* process_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray answers_;             // read from the process, not yet taken apart
    std::optional<Request> waiting_;  // not yet sent; a newer start() replaces it
    std::optional<Request> sent_;     // the one the decompiler works on
    QElapsedTimer sentClock_;         // since sent_ was sent
    int timeLimitMs_ = 180000;
    int patienceMs_ = 5000;
    int started_ = 0;
};

}  // namespace telmora
