#include "Unit1/Decompiler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

namespace telmora {

// An empty result stands for a path that does not exist; start tests for that.
QString ShortPathOf(const QString& path) {
    return QFileInfo::exists(path) ? path : QString();
}

namespace {

bool IsTrimmed(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control;
}

}  // namespace

// Each separator moves start on, so the last one decides: "a/b/Foo " is cut to "Foo " and then
// trimmed to "Foo". A name that ends in a separator gives an empty result.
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

namespace {

QString WithSeparator(QString dir) {
    if (!dir.isEmpty() && !dir.endsWith(u'/')) {
        dir += u'/';
    }
    return dir;
}

}  // namespace

DecompilerRun::DecompilerRun(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &DecompilerRun::timedOut);
}

// No finished signal goes out from here, even when a request is still unanswered.
DecompilerRun::~DecompilerRun() {
    dropProcess();
}

qint64 DecompilerRun::processId() const {
    return process_ ? process_->processId() : 0;
}

void DecompilerRun::start(const QString& programDir, const QString& classPath, const QString& thisClass) {
    // From here on, answers to earlier requests are stale: answered and end compare their number
    // with run_.
    const quint64 run = ++run_;
    // The file of the class now loaded; an older version's source must never
    // be shown for it.
    outputPath_ = DecompilerOutputPath(programDir, thisClass);
    QFile::remove(outputPath_);
    failure_.clear();
    waiting_.reset();  // superseded: never sent

    const QFileInfo launcher(ShortPathOf(WithSeparator(programDir) + QStringLiteral("JAD/jad")));
    // Set before the checks, because end ignores a run whose state is not Running.
    state_ = State::Running;
    if (launcher.filePath().isEmpty() || !launcher.isFile() || !launcher.isExecutable()) {
        end(run, State::NotInstalled);
        return;
    }
    if (process_ && launcher.absoluteFilePath() != launcher_) {
        sent_.reset();  // another program folder: another decompiler
        timer_->stop();
        dropProcess();
    }
    launcher_ = launcher.absoluteFilePath();
    const QString input = ShortPathOf(classPath);
    // An absolute path: the decompiler does not share our current folder.
    // A line feed would split the request.
    if (input.isEmpty() || input.contains(u'\n') || input.contains(u'\r')) {
        end(run, State::Failed, QStringLiteral("the class file cannot be handed to the decompiler"));
        return;
    }
    // If an earlier request is still in flight, this one waits until readAnswers, processEnded or
    // timedOut calls send again.
    waiting_ = Request{run, QFileInfo(input).absoluteFilePath(), outputPath_};
    if (sent_ && sentClock_.elapsed() > patienceMs_) {
        sent_.reset();  // nobody waits for it any more
        timer_->stop();
        dropProcess();
    }
    send();
}

void DecompilerRun::send() {
    // One request at a time: answers carry no number, so they can be matched to a request by turn
    // alone.
    if (sent_ || !waiting_) {
        return;
    }
    if (!process_) {
        startProcess();
    }
    sent_ = waiting_;
    waiting_.reset();
    process_->write(sent_->classPath.toUtf8() + '\n');
    sentClock_.start();
    timer_->start(timeLimitMs_);
}

void DecompilerRun::startProcess() {
    process_ = new QProcess(this);
    ++started_;
    process_->setProgram(launcher_);
    process_->setArguments({QStringLiteral("--serve")});
    // Procyon's warnings would fill a pipe nobody reads.
    process_->setStandardErrorFile(QProcess::nullDevice());
    QProcess* p = process_;
    connect(p, &QProcess::readyReadStandardOutput, this, &DecompilerRun::readAnswers);
    connect(p, &QProcess::finished, this, [this, p](int exitCode, QProcess::ExitStatus status) {
        // p is the process this handler was made for; once another has taken its place, its end no
        // longer matters.
        if (p != process_) {
            return;
        }
        // The exit code counts after a normal exit only; a crash leaves it without meaning.
        const bool missing = status == QProcess::NormalExit && exitCode == kExitNotInstalled;
        processEnded(missing, status == QProcess::CrashExit
                                  ? QStringLiteral("the decompiler crashed")
                                  : QStringLiteral("the decompiler ended with status %1").arg(exitCode));
    });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        // A program that fails to start gives no finished signal, so it is handled here. A crash
        // does give one, and handling it here too would report it twice.
        if (p == process_ && e == QProcess::FailedToStart) {
            processEnded(true, QString());
        }
    });
    process_->start(QIODevice::ReadWrite);
}

void DecompilerRun::readAnswers() {
    if (!process_) {
        return;
    }
    // The pipe may split an answer or join two, so bytes are collected until one is whole.
    answers_ += process_->readAllStandardOutput();
    // "OK <n>" or "ERR <n>", a line feed, n bytes.
    while (true) {
        const qsizetype eol = answers_.indexOf('\n');
        if (eol < 0) {
            return;
        }
        const QList<QByteArray> head = answers_.left(eol).split(' ');
        bool number = false;
        const qsizetype size = head.size() == 2 ? head[1].toLongLong(&number) : -1;
        if (!number || size < 0 || (head[0] != "OK" && head[0] != "ERR") || !sent_) {
            // Once a header is unreadable, the start of the next answer cannot be found, so the
            // process is given up and not just the answer. The request is copied out because sent_
            // must be free before end runs.
            const std::optional<Request> request = sent_;
            sent_.reset();
            dropProcess();
            if (request) {
                end(request->run, State::Failed, QStringLiteral("the decompiler answered out of turn"));
            }
            send();
            return;
        }
        // For "OK 5", a line feed and "class", eol is 4 and 10 - 4 - 1 = 5 bytes follow, so the
        // answer is whole. With 8 bytes received just 3 follow, and they stay for the next call.
        if (answers_.size() - eol - 1 < size) {
            return;
        }
        const QByteArray body = answers_.mid(eol + 1, size);
        answers_.remove(0, eol + 1 + size);
        // The answer and sent_ are cleared before answered runs, because a receiver of finished
        // may call start at once and must find no request in flight.
        const Request request = *sent_;
        sent_.reset();
        timer_->stop();
        answered(request, head[0] == "OK", body);
        send();
    }
}

void DecompilerRun::answered(const Request& request, bool ok, const QByteArray& body) {
    if (request.run != run_) {
        return;  // a class loaded before: nobody waits for it
    }
    if (!ok) {
        end(request.run, State::Failed, QStringLiteral("Procyon cannot decompile the class: ") + QString::fromUtf8(body));
        return;
    }
    // Written whole or not at all: a reader never sees half a file.
    QSaveFile file(request.outputPath);
    // The file appears under its name at commit; if a step before that fails, no partial source is
    // left there.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        end(request.run, State::Failed, request.outputPath + QStringLiteral(": ") + file.errorString());
        return;
    }
    end(request.run, State::Finished);
}

void DecompilerRun::processEnded(bool notInstalled, const QString& why) {
    const std::optional<Request> request = sent_;
    sent_.reset();
    timer_->stop();
    dropProcess();
    if (request) {
        end(request->run, notInstalled ? State::NotInstalled : State::Failed, why);
    }
    // A request behind it starts the decompiler again.
    send();
}

void DecompilerRun::timedOut() {
    const std::optional<Request> request = sent_;
    sent_.reset();
    // The process goes too, since its late answer would otherwise be taken for that of the next
    // request.
    dropProcess();
    if (request) {
        end(request->run, State::Failed,
            QStringLiteral("the decompiler gave no answer within %1 s and was stopped").arg(timeLimitMs_ / 1000.0));
    }
    send();
}

void DecompilerRun::dropProcess() {
    // Bytes left from the old process would be read as the beginning of the new one's first
    // answer.
    answers_.clear();
    if (!process_) {
        return;
    }
    QProcess* p = process_;
    process_ = nullptr;
    // Cut off before the waits below, which could otherwise deliver this process's signals to a
    // run that is done with it. The waits block the caller for about 2.2 s at most.
    p->disconnect(this);
    // The end of its input ends the decompiler; one that does not listen is killed.
    p->closeWriteChannel();
    if (!p->waitForFinished(200)) {
        p->kill();
        p->waitForFinished(2000);
    }
    // Deleted later because this may be running inside one of the process's own signals.
    p->deleteLater();
}

void DecompilerRun::end(quint64 run, State state, const QString& why) {
    if (run != run_ || state_ != State::Running) {
        return;  // an older run, or this one already told
    }
    // State and reason are set before the signal, so receivers can read them or start a new run.
    // With the test above, a run is reported at most once.
    state_ = state;
    failure_ = why;
    emit finished();
}

}  // namespace telmora
