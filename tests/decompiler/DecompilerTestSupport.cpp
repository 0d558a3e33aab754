#include "decompiler/DecompilerTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace telmora::test {

std::unique_ptr<QTemporaryDir> MakeTempDir() {
    QDir(kBuildDir).mkpath(QStringLiteral("test-tmp"));
    auto dir = std::make_unique<QTemporaryDir>(kBuildDir + QStringLiteral("/test-tmp/decompiler run-XXXXXX"));
    EXPECT_TRUE(dir->isValid());
    return dir;
}

void WriteText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion leaves just this function; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

QByteArray ReadText(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

Ran RunSync(const QString& program, const QStringList& args, const QProcessEnvironment* env) {
    QProcess p;
    if (env) {
        p.setProcessEnvironment(*env);
    }
    p.start(program, args);
    Ran ran;
    // On a failed start, a crash or ten minutes without an end, exitCode keeps its -1 and both
    // texts stay empty.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not end normally";
        return ran;
    }
    ran.exitCode = p.exitCode();
    ran.out = QString::fromUtf8(p.readAllStandardOutput());
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

std::unique_ptr<QTemporaryDir> ProgramDir(const QByteArray& launcherText, bool executable) {
    auto dir = MakeTempDir();
    QDir(dir->path()).mkpath(QStringLiteral("JAD/Source"));
    // Empty text leaves JAD/Source in place but no launcher at all.
    if (!launcherText.isEmpty()) {
        const QString jad = dir->filePath(QStringLiteral("JAD/jad"));
        WriteText(jad, launcherText);
        QFile::setPermissions(jad, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
    }
    return dir;
}

}  // namespace telmora::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
