// The end states of one decompiler run per load, the command line it gives
// the launcher, and a new start while an old run goes on.
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

TEST(DecompilerRunStates, EndStates) {
    const struct {
        const char* label;
        QByteArray launcher;
        bool executable;
        DecompilerRun::State state;
    } cases[] = {
        {"missing launcher", QByteArray(), true, DecompilerRun::State::NotInstalled},
        {"launcher not executable", "#!/bin/sh\nexit 0\n", false, DecompilerRun::State::NotInstalled},
        {"launcher that cannot start", "#!/nonexistent/interpreter\n", true, DecompilerRun::State::NotInstalled},
        {"procyon missing", "#!/bin/sh\necho 'jad: Procyon is not installed' >&2\nexit 127\n", true,
         DecompilerRun::State::NotInstalled},
        {"decompilation failed", "#!/bin/sh\nsleep 0.2\nexit 1\n", true, DecompilerRun::State::Failed},
        {"success without output", "#!/bin/sh\nexit 0\n", true, DecompilerRun::State::Failed},
        {"success", "#!/bin/sh\nsleep 0.2\necho 'class Foo {}' > \"$7Foo.java\"\n", true,
         DecompilerRun::State::Finished},
    };
    for (const auto& c : cases) {
        auto program = ProgramDir(c.launcher, c.executable);
        const QString classFile = program->filePath(QStringLiteral("Foo.class"));
        WriteText(classFile, "x");
        DecompilerRun run;
        QSignalSpy spy(&run, &DecompilerRun::finished);
        run.start(program->path() + u'/', classFile, QStringLiteral("pkg/Foo"));
        if (spy.isEmpty()) {
            EXPECT_EQ(run.state(), DecompilerRun::State::Running) << c.label;
            EXPECT_TRUE(spy.wait(60000)) << c.label;
        }
        EXPECT_EQ(spy.count(), 1) << c.label;
        EXPECT_EQ(run.state(), c.state) << c.label;
    }
}

TEST(DecompilerRunStates, ArgumentsAreTheJadCommandLineWithAbsolutePaths) {
    auto program = ProgramDir("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$7args.txt\"\ncp \"$7args.txt\" \"$7Foo.java\"\n");
    WriteText(program->filePath(QStringLiteral("-dFoo.class")), "x");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    // A relative class path that looks like an option of JAD.
    const QString before = QDir::currentPath();
    QDir::setCurrent(program->path());
    run.start(program->path() + u'/', QStringLiteral("-dFoo.class"), QStringLiteral("Foo"));
    QDir::setCurrent(before);
    if (spy.isEmpty()) {
        ASSERT_TRUE(spy.wait(60000));
    }
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    const QString source = program->path() + QStringLiteral("/JAD/Source/");
    EXPECT_EQ(QString::fromUtf8(ReadText(source + QStringLiteral("args.txt"))),
              QStringLiteral("-sjava\n-v\n-ff\n-b\n-o\n-d\n") + source + u'\n' + program->path() +
                  QStringLiteral("/-dFoo.class\n"));
}

TEST(DecompilerRunStates, ANewStartIsNotDisturbedByTheOldRun) {
    auto slow = ProgramDir("#!/bin/sh\nsleep 1\necho > \"$7ended\"\nexit 1\n");
    auto quick = ProgramDir("#!/bin/sh\necho 'class Foo {}' > \"$7Foo.java\"\n");
    const QString classFile = quick->filePath(QStringLiteral("Foo.class"));
    WriteText(classFile, "x");
    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    run.start(slow->path() + u'/', classFile, QStringLiteral("Foo"));
    ASSERT_TRUE(run.isRunning());
    run.start(quick->path() + u'/', classFile, QStringLiteral("Foo"));
    EXPECT_TRUE(WaitUntil([&] { return spy.count() >= 1; }));
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
    // The old run ends in failure later; that is not heard.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(slow->filePath(QStringLiteral("JAD/Source/ended"))); }));
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished);
}

}  // namespace
