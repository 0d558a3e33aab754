// Starting programs: arguments passed whole, failures told, and programs
// that run on after the call or after their listener is gone.
#include <QFile>
#include <QTest>

#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// Starting programs.

TEST(ExternalProgram, ArgumentsReachTheProgramWhole) {
    // With -c, sh takes the argument after the script as $0, here the output file, and the rest as
    // "$@", which printf writes one to a line. The blank, the semicolon and the $(echo x) must
    // arrive unexpanded, and the empty last argument must survive as the empty line at the end of
    // the output.
    auto dir = MakeTempDir();
    const QString out = dir->filePath(QStringLiteral("args out.txt"));
    // No program here ends with -100, so while the value stands the listener has not been called.
    int ended = -100;
    int calls = 0;
    QObject context;
    const int code = RunExternalProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$@\" > \"$0\"; exit 3"), out,
         QStringLiteral("a b"), QStringLiteral("c;d"), QStringLiteral("$(echo x)"), QString()},
        60000, &context, [&](int c) {
            ended = c;
            ++calls;
        });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(ended, 3);  // told before the call returned
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadText(out), QByteArray("a b\nc;d\n$(echo x)\n\n"));
}

TEST(ExternalProgram, MissingProgramFailsToStart) {
    auto dir = MakeTempDir();
    int ended = -100;
    QObject context;
    const int code = RunExternalProgram(dir->filePath(QStringLiteral("no such program")), {}, 30, &context,
                                        [&](int c) { ended = c; });
    EXPECT_EQ(code, kExitFailedToStart);
    // The listener may be told during the call or from the event loop later; the wait allows for
    // both.
    EXPECT_TRUE(WaitUntil([&] { return ended != -100; }));
    EXPECT_EQ(ended, kExitFailedToStart);
}

TEST(ExternalProgram, CrashIsReported) {
    // The shell kills itself with a signal, so there is no exit status to hand on and the crash
    // code stands in its place.
    EXPECT_EQ(RunExternalProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")},
                                 60000),
              kExitCrashed);
}

TEST(ExternalProgram, SlowProgramRunsOnAndIsToldLater) {
    auto dir = MakeTempDir();
    const QString marker = dir->filePath(QStringLiteral("done"));
    int ended = -100;
    QObject context;
    const int code = RunExternalProgram(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 2; echo > \"$0\"; exit 4"), marker},
        30, &context, [&](int c) { ended = c; });
    // The call waits 30 ms and the script sleeps 2 s, so it returns with the program still
    // running. The real status, 4, reaches the listener once events are processed.
    EXPECT_EQ(code, kExitStillRunning);
    EXPECT_EQ(ended, -100);
    EXPECT_TRUE(WaitUntil([&] { return ended != -100; }));
    EXPECT_EQ(ended, 4);
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(ExternalProgram, ProgramOutlivesItsListener) {
    auto dir = MakeTempDir();
    const QString marker = dir->filePath(QStringLiteral("done"));
    int calls = 0;
    auto context = std::make_unique<QObject>();
    const int code = RunExternalProgram(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("sleep 1; echo > \"$0\""), marker}, 30,
                                        context.get(), [&](int) { ++calls; });
    EXPECT_EQ(code, kExitStillRunning);
    // The context object bounds the listener's life: once it is destroyed, the callback must not
    // run, though the program goes on.
    context.reset();
    // Nobody kills it: the marker appears, and the listener that is gone is not called.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(marker); }));
    // The marker is written just before the program ends, so a wrong late call could still be on
    // its way; the pause gives it time to show.
    QTest::qWait(300);
    EXPECT_EQ(calls, 0);
}

}  // namespace
