// What the decompiler bridge's tests share: folders under the build tree,
// files, waiting on the event loop, and running a program to its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "Unit1/Decompiler.h"

namespace telmora::test {

inline const QString kBuildDir = QStringLiteral(TELMORA_BUILD_DIR);
inline const QString kLauncher = kBuildDir + QStringLiteral("/JAD/jad");

// A fresh folder under the build tree whose name holds a blank.
std::unique_ptr<QTemporaryDir> MakeTempDir();

void WriteText(const QString& path, const QByteArray& text);
QByteArray ReadText(const QString& path);

// Every entry in a folder, hidden ones included.
QStringList Entries(const QString& dir);

// Processes events until done() holds or the time is over.
template <typename F>
bool WaitUntil(F done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

struct Ran {
    int exitCode = -1;
    QString out;
    QString err;
};

Ran RunSync(const QString& program, const QStringList& args, const QProcessEnvironment* env = nullptr);

// A program folder with JAD/Source/ and the given launcher.
std::unique_ptr<QTemporaryDir> ProgramDir(const QByteArray& launcherText, bool executable = true);

}  // namespace telmora::test
