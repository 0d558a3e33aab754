// The launcher JAD/jad in front of the real Procyon, from the command line
// and as the window's one decompiler process.
#include <filesystem>

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// ---------------------------------------------------------------------------
// The launcher with the real Procyon.

class Launcher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = MakeTempDir().release();
        // tests/data/decompiler as compiled at build time, copied under a
        // folder whose name holds a blank.
        classes_ = root_->filePath(QStringLiteral("class files"));
        std::error_code ec;
        std::filesystem::copy(TELMORA_DECOMPILER_CLASSES, classes_.toStdString(),
                              std::filesystem::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(QFileInfo(ClassFile("Main.class")).isFile());
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static QString ClassFile(const char* name) { return classes_ + QStringLiteral("/com/ex/") + QString::fromUtf8(name); }

    void SetUp() override {
        out_ = MakeTempDir();
        outDir_ = out_->filePath(QStringLiteral("out put"));
        QDir().mkpath(outDir_);
    }

    static QTemporaryDir* root_;
    static QString classes_;
    std::unique_ptr<QTemporaryDir> out_;
    QString outDir_;
};

QTemporaryDir* Launcher::root_ = nullptr;
QString Launcher::classes_;

TEST_F(Launcher, IsExecutableBesideTheBuild) {
    const QFileInfo info(kLauncher);
    EXPECT_TRUE(info.isFile());
    EXPECT_TRUE(info.isExecutable());
    EXPECT_TRUE(QFileInfo(kBuildDir + QStringLiteral("/JAD/Source")).isDir());
}

TEST_F(Launcher, WritesSimpleNameIntoFolderWithBlank) {
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-v"), QStringLiteral("-ff"),
                                    QStringLiteral("-b"), QStringLiteral("-o"), QStringLiteral("-d"),
                                    outDir_ + u'/', ClassFile("Main.class")});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    // Package folders dropped, and no temporary file left behind.
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main.java")});
    const QString java = QString::fromUtf8(ReadText(outDir_ + QStringLiteral("/Main.java")));
    for (const char* part : {"    public static void main(final String[] ", "System.out.println",
                             "    public Main(final int ", "    public long add(final long ",
                             "    public int add(final int "}) {
        EXPECT_TRUE(java.contains(QString::fromUtf8(part))) << part;
    }
}

TEST_F(Launcher, InnerClassAloneKeepsItsDollarName) {
    // Options in another order, the output folder glued to -d.
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-o"), QStringLiteral("-d") + outDir_, QStringLiteral("-b"),
                                    QStringLiteral("-sjava"), ClassFile("Main$Inner.class")});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main$Inner.java")});
    const QString java = QString::fromUtf8(ReadText(outDir_ + QStringLiteral("/Main$Inner.java")));
    EXPECT_TRUE(java.contains(QStringLiteral("Inner(final "))) << java.toStdString();
    EXPECT_TRUE(java.contains(QStringLiteral("this.v = "))) << java.toStdString();
}

TEST_F(Launcher, NamesTheOutputAfterTheClassNotTheFile) {
    const QString renamed = out_->filePath(QStringLiteral("saved copy/Main_res.class"));
    QDir().mkpath(QFileInfo(renamed).absolutePath());
    ASSERT_TRUE(QFile::copy(ClassFile("Main.class"), renamed));
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-o"), QStringLiteral("-d"), outDir_,
                                    renamed});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_EQ(Entries(outDir_), QStringList{QStringLiteral("Main.java")});
}

TEST_F(Launcher, KeepsAnExistingFileWithoutO) {
    WriteText(outDir_ + QStringLiteral("/Main.java"), "older");
    const Ran ran = RunSync(kLauncher, {QStringLiteral("-sjava"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ReadText(outDir_ + QStringLiteral("/Main.java")), QByteArray("older"));
}

TEST_F(Launcher, FailuresWriteNothingAndSayOneLine) {
    const QString garbage = out_->filePath(QStringLiteral("Garbage.class"));
    WriteText(garbage, "not a class file at all");
    QProcessEnvironment noJava = QProcessEnvironment::systemEnvironment();
    noJava.insert(QStringLiteral("PATH"), out_->filePath(QStringLiteral("empty path")));
    // A "java" that hangs, and one that crashes once asked.
    const auto fakeJava = [&](const char* folder, const QByteArray& script) {
        const QString java = out_->filePath(QString::fromUtf8(folder) + QStringLiteral("/java"));
        WriteText(java, script);
        QFile::setPermissions(java, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QFileInfo(java).absolutePath());
        env.insert(QStringLiteral("TELMORA_DECOMPILER_TIMEOUT"), QStringLiteral("1"));
        return env;
    };
    const QProcessEnvironment hanging = fakeJava("hangs", "#!/bin/sh\nexec /bin/sleep 600\n");
    const QProcessEnvironment crashing = fakeJava("crashes", "#!/bin/sh\nread -r p\nkill -SEGV $$\n");
    const struct {
        const char* label;
        QStringList args;
        const QProcessEnvironment* env;
        int exitCode;
    } cases[] = {
        {"missing class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, out_->filePath("Absent.class")},
         nullptr, 1},
        {"not a class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, garbage}, nullptr, 1},
        {"procyon cannot run", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")},
         &noJava, kExitNotInstalled},
        {"unknown option", {QStringLiteral("-zz"), QStringLiteral("-d"), outDir_, ClassFile("Main.class")}, nullptr,
         2},
        {"empty output folder", {QStringLiteral("-o"), QStringLiteral("-d"), QString(), ClassFile("Main.class")},
         nullptr, 2},
        {"no class file", {QStringLiteral("-o"), QStringLiteral("-d"), outDir_}, nullptr, 2},
    };
    for (const auto& c : cases) {
        const Ran ran = RunSync(kLauncher, c.args, c.env);
        EXPECT_EQ(ran.exitCode, c.exitCode) << c.label;
        EXPECT_EQ(ran.err.count(u'\n'), 1) << c.label << ": " << ran.err.toStdString();
        EXPECT_TRUE(ran.err.startsWith(QStringLiteral("jad: "))) << c.label;
        EXPECT_TRUE(Entries(outDir_).isEmpty()) << c.label;
    }
    // The decompiler's time limit, and its end in the middle of a class.
    const QString main = ClassFile("Main.class");
    for (const auto& [env, says] : {std::pair{&hanging, QStringLiteral(": Procyon took longer than 1 s\n")},
                                    std::pair{&crashing, QStringLiteral(": the decompiler ended unexpectedly\n")}}) {
        const Ran ran = RunSync(kLauncher, {QStringLiteral("-o"), QStringLiteral("-d"), outDir_, main}, env);
        EXPECT_EQ(ran.exitCode, 1) << says.toStdString();
        EXPECT_EQ(ran.err.toStdString(), (QStringLiteral("jad: ") + main + says).toStdString());
        EXPECT_TRUE(Entries(outDir_).isEmpty());
    }
}

// ---------------------------------------------------------------------------
// One decompiler run per load.

TEST_F(Launcher, OneWarmProcessForSeveralClassesAndAClassItCannotRead) {
    auto program = ProgramDir(ReadText(kLauncher));
    const QString dir = program->path() + u'/';
    for (const QString& name : QDir(kBuildDir + QStringLiteral("/JAD")).entryList({QStringLiteral("TelmoraDecompiler*.class")})) {
        ASSERT_TRUE(QFile::copy(kBuildDir + QStringLiteral("/JAD/") + name, dir + QStringLiteral("JAD/") + name));
    }
    const QString stale = dir + QStringLiteral("JAD/Source/Main.java");
    WriteText(stale, "stale source of an older Main");
    const QString garbage = out_->filePath(QStringLiteral("Garbage.class"));
    WriteText(garbage, "not a class file at all");

    DecompilerRun run;
    QSignalSpy spy(&run, &DecompilerRun::finished);
    const auto load = [&](const QString& file, const char* thisClass) {
        spy.clear();
        run.start(dir, file, QString::fromUtf8(thisClass));
        if (run.isRunning()) {
            EXPECT_TRUE(spy.wait(300000)) << thisClass;
        }
        EXPECT_EQ(spy.count(), 1) << thisClass;
    };
    load(ClassFile("Main.class"), "com/ex/Main");
    EXPECT_EQ(run.outputPath(), stale);
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished) << run.failure().toStdString();
    EXPECT_TRUE(ReadText(stale).contains("    public static void main(")) << ReadText(stale).toStdString();

    load(garbage, "Garbage");
    EXPECT_EQ(run.state(), DecompilerRun::State::Failed);
    EXPECT_TRUE(run.failure().startsWith(QStringLiteral("Procyon cannot decompile the class: "))) << run.failure().toStdString();

    load(ClassFile("Main$Inner.class"), "com/ex/Main$Inner");
    EXPECT_EQ(run.state(), DecompilerRun::State::Finished) << run.failure().toStdString();
    EXPECT_TRUE(ReadText(run.outputPath()).contains("Inner(final ")) << ReadText(run.outputPath()).toStdString();
    EXPECT_EQ(run.processesStarted(), 1);
}

}  // namespace
