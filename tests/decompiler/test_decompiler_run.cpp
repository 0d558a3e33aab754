// The one decompiler process behind the loads: its end states, what it is
// asked, one process for many loads, superseded requests, a decompiler that
// hangs or crashes, and its end with its owner. The launchers here are small
// shell programs that speak the decompiler's protocol.
#include <signal.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// Answers every request with "class Foo {}" after waiting the given time.
QByteArray Server(const char* wait = "0") {
    // The reply is a status line with a byte count and then exactly that many bytes, with no
    // newline after them: "class Foo {}" is 12 bytes, hence OK 12. The path is logged before the
    // sleep, so a request counts as soon as it is read, even if its answer is never used. Without
    // --serve as first argument the script exits with status 2.
    return QByteArray("#!/bin/sh\n[ \"$1\" = --serve ] || exit 2\nwhile read -r path; do\n"
                      "  echo \"$path\" >> \"$(dirname \"$0\")/requests\"\n  sleep ") +
           wait + "\n  printf 'OK 12\\nclass Foo {}'\ndone\n";
}

// program owns the folder that classFile lies in, so the path is good only while the Loaded lives.
struct Loaded {
    std::unique_ptr<QTemporaryDir> program;
    QString classFile;
};

Loaded Program(const QByteArray& launcher, bool executable = true) {
    Loaded l{ProgramDir(launcher, executable), {}};
    l.classFile = l.program->filePath(QStringLiteral("Foo.class"));
    WriteText(l.classFile, "x");
    return l;
}

// A run can end inside start(), and a spy waiting after that would sit out its whole time for a
// signal that has already come. The running check comes first for that reason.
bool Settle(DecompilerRun& run, QSignalSpy& spy, int ms = 60000) {
    return !run.isRunning() || spy.wait(ms);
}

// Reads the log that Server() writes beside the launcher, one path for each request in the order
// they were read.
QStringList Requests(const Loaded& l) {
    return QString::fromUtf8(ReadText(l.program->filePath(QStringLiteral("JAD/requests")))).split(u'\n', Qt::SkipEmptyParts);
}

// Each row pairs a launcher with the state it must lead to. The ERR row shows that lengths are in
// bytes, not characters: "IllegalStateException:" takes 22 and the accented letter two more in
// UTF-8, which makes 24. Rows that end in "exec sleep 5" keep the process alive after its reply,
// so the failure must come from the reply and not from the process ending.
TEST(DecompilerRunStates, EndStates) {
    const struct {
        const char* label;
        QByteArray launcher;
        bool executable;
        DecompilerRun::State state;
        const char* failure;  // a part of failure()
    } cases[] = {
        {"missing launcher", QByteArray(), true, DecompilerRun::State::NotInstalled, ""},
        {"launcher not executable", Server(), false, DecompilerRun::State::NotInstalled, ""},
        {"launcher that cannot start", "#!/nonexistent/interpreter\n", true, DecompilerRun::State::NotInstalled, ""},
        {"procyon missing", "#!/bin/sh\necho 'jad: Procyon is not installed' >&2\nexit 127\n", true,
         DecompilerRun::State::NotInstalled, ""},
        {"procyon cannot decompile", "#!/bin/sh\nread -r p\nprintf 'ERR 24\\nIllegalStateException:\\303\\251'\nexec sleep 5\n",
         true, DecompilerRun::State::Failed, "Procyon cannot decompile the class: IllegalStateException:\u00e9"},
        {"ends without an answer", "#!/bin/sh\nread -r p\nexit 0\n", true, DecompilerRun::State::Failed,
         "the decompiler ended with status 0"},
        {"crashes", "#!/bin/sh\nread -r p\nkill -SEGV $$\n", true, DecompilerRun::State::Failed,
         "the decompiler crashed"},
        {"answers out of turn", "#!/bin/sh\nread -r p\necho 'Picked up JAVA_TOOL_OPTIONS'\nexec sleep 5\n", true,
         DecompilerRun::State::Failed, "the decompiler answered out of turn"},
        {"answers", Server(), true, DecompilerRun::State::Finished, ""},
    };
    for (const auto& c : cases) {
        Loaded l = Program(c.launcher, c.executable);
        DecompilerRun run;
        QSignalSpy spy(&run, &DecompilerRun::finished);
        run.start(l.program->path() + u'/', l.classFile, QStringLiteral("pkg/Foo"));
        // An empty spy means that start() returned with the outcome still open, so the state must
        // be Running. If the signal came during start(), waiting for another would fail.
        if (spy.isEmpty()) {
            EXPECT_EQ(run.state(), DecompilerRun::State::Running) << c.label;
            EXPECT_TRUE(spy.wait(60000)) << c.label;
        }
        EXPECT_EQ(spy.count(), 1) << c.label;
        EXPECT_EQ(run.state(), c.state) << c.label;
        // Every string contains the empty one, so rows with "" put no condition on the failure
        // text.
        EXPECT_TRUE(run.failure().contains(QString::fromUtf8(c.failure))) << c.label << ": " << run.failure().toStdString();
        // An output file may exist after success only; a failed load must not leave one that could
        // pass for its result.
        EXPECT_EQ(QFile::exists(run.outputPath()), c.state == DecompilerRun::State::Finished) << c.label;
    }
}

TEST(DecompilerRunStates, TheRequestIsTheAbsolutePathAndTheAnswerTheOutputFile) {
    Loaded l = Program(Server());
    WriteText(l.program->filePath(QStringLiteral("-dFoo.class")), "x");
    WriteText(l.program->filePath(QStringLiteral("JAD/Source/Foo.java")), "stale source of an older Foo");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    // A relative class path that looks like an option.
    const QString before = QDir::currentPath();
    // The current folder is changed just for the call to start(), so the relative path has to be
    // made absolute there. Resolved any later, it would point into the restored folder.
    QDir::setCurrent(l.program->path());
    run.start(l.program->path() + u'/', QStringLiteral("-dFoo.class"), QStringLiteral("Foo"));
    QDir::setCurrent(before);
    EXPECT_FALSE(QFile::exists(run.outputPath()));  // the stale file is gone at once
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    EXPECT_EQ(Requests(l), QStringList{l.program->path() + QStringLiteral("/-dFoo.class")});
    EXPECT_EQ(ReadText(run.outputPath()), QByteArray("class Foo {}"));
}

TEST(DecompilerRunProcess, FiveQuickLoadsOneProcessAndOnlyTheLatestWaitingRequest) {
    // Half a second per answer keeps the first request in hand while the loop makes its other four
    // calls.
    Loaded l = Program(Server("0.5"));
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    for (int i = 0; i < 5; ++i) {
        run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    }
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    EXPECT_EQ(spy.count(), 1);  // the older loads are never told
    EXPECT_EQ(run.processesStarted(), 1);
    // The first was on its way; the three between were dropped unsent.
    EXPECT_EQ(Requests(l).size(), 2);
    // Later loads use the same process.
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.processesStarted(), 1);
    // Two requests from the burst and one from this load.
    EXPECT_EQ(Requests(l).size(), 3);
}

TEST(DecompilerRunProcess, AHangIsStoppedAndTheNextRequestStartsAfresh) {
    // Hangs on its first request only.
    Loaded l = Program("#!/bin/sh\nhere=\"$(dirname \"$0\")\"\nwhile read -r p; do\n"
                       "  if [ ! -e \"$here/hung\" ]; then touch \"$here/hung\"; exec sleep 600; fi\n"
                       "  printf 'OK 12\\nclass Foo {}'\ndone\n");
    DecompilerRun run;
    // The limit of 1000 ms is also what the failure text reports as 1 s.
    run.setTimeLimit(1000);
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    // The script hangs through exec, so the sleeping program keeps the shell's process id and this
    // id still names it when it is stopped.
    const qint64 hung = run.processId();
    ASSERT_GT(hung, 0);
    ASSERT_TRUE(Settle(run, spy, 30000));
    EXPECT_EQ(run.state(), DecompilerRun::State::Failed);
    EXPECT_EQ(run.failure(), QStringLiteral("the decompiler gave no answer within 1 s and was stopped"));
    EXPECT_EQ(run.processId(), 0);
    // Signal 0 delivers nothing and just asks whether the process exists. An ended child that has
    // not been waited for still counts as existing, so this also needs the run to have collected
    // it.
    EXPECT_NE(::kill(static_cast<pid_t>(hung), 0), 0);  // gone, not left behind

    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    // The file "hung" outlives the first process, so the second finds it and answers.
    EXPECT_EQ(run.processesStarted(), 2);
}

TEST(DecompilerRunProcess, ALongRequestNobodyWaitsForIsGivenUpForTheNewLoad) {
    // Slow on its first request only.
    Loaded l = Program("#!/bin/sh\nhere=\"$(dirname \"$0\")\"\nwhile read -r p; do\n"
                       "  if [ ! -e \"$here/slow\" ]; then touch \"$here/slow\"; exec sleep 600; fi\n"
                       "  printf 'OK 12\\nclass Foo {}'\ndone\n");
    DecompilerRun run;
    // With a patience of 300 ms, the second start at about 100 ms must queue, and the third at
    // about 500 ms must replace the process.
    run.setSupersededPatience(300);
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    QTest::qWait(100);
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));  // still patient: it queues
    EXPECT_EQ(run.processesStarted(), 1);
    QTest::qWait(400);
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    // Ten seconds is far less than the script's sleep of 600, so an answer in time can only come
    // from a new process.
    ASSERT_TRUE(Settle(run, spy, 10000));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(run.processesStarted(), 2);
}

TEST(DecompilerRunProcess, ACrashBetweenRequestsIsRestartedOnTheNext) {
    // Answers once, then dies.
    Loaded l = Program("#!/bin/sh\nread -r p\nprintf 'OK 12\\nclass Foo {}'\nkill -KILL $$\n");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    // Waits until the run has noticed the death, so that the next start() finds no process and has
    // to launch a second one.
    EXPECT_TRUE(WaitUntil([&] { return run.processId() == 0; }, 10000));
    run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
    ASSERT_TRUE(Settle(run, spy));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    EXPECT_EQ(run.processesStarted(), 2);
}

TEST(DecompilerRunProcess, EndsWithItsOwner) {
    Loaded l = Program(Server());
    qint64 pid = 0;
    {
        DecompilerRun run;
        QSignalSpy spy(&run, &DecompilerRun::finished);
        run.start(l.program->path() + u'/', l.classFile, QStringLiteral("Foo"));
        ASSERT_TRUE(Settle(run, spy));
        pid = run.processId();
        ASSERT_GT(pid, 0);
        // Shows that the probe finds the process while its owner lives; without this, a wrong id
        // would pass the check after the block.
        EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
    }
    // Nothing waits between the end of the block and this probe, so the destructor itself must see
    // the process ended and collected.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

}  // namespace
