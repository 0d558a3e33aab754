// Times the real window loading a class the way a user does: the path in the
// file field, a click on "Загрузить", then a click on the structure tab.
//
//   bench_window_load [--no-decompiler] [--runs N] [--] CLASS OTHER
//
// CLASS is the class measured; OTHER is loaded between its loads, so every
// timed load replaces another class's tree (as a user's next load does) and
// nothing of the same class is left to reuse. The first load of each is a
// warm-up and not timed (fonts, the decompiler's start).
//
// Each timed load is measured from the click until the window is idle (no
// event delivered for kQuietMs; the time taken is that of the last event),
// and then from the click on the structure tab until the tree is painted and
// the window idle again. The decompiler runs as in a user's window: the load
// hands it the class and does not wait; before each load the benchmark waits
// (untimed) until it has answered the load before, as a user reading the
// class would. With --no-decompiler the program folder has no decompiler, so
// its processor time cannot weigh on the window's on a small machine.
//
// After that the pool's node is opened (QTreeWidgetItem::setExpanded, what a
// click on its arrow does) and timed until idle: printed on its own, not part
// of the figure.
//
// Prints each load and the best of N, with the target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "ClassFile/Sinks.h"
#include "Unit1/Decompiler.h"
#include "Unit1/Unit1.h"

namespace {

constexpr int kTargetMs = 50;
// A window that delivered no event for this long is idle. Longer than the
// platform's 5 ms between paint requests.
constexpr qint64 kQuietMs = 60;

class FailOnMessage : public telmora::IMessageSink {
public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "bench_window_load: the window says: %s\n", text.c_str());
        std::exit(1);
    }
};

struct Clock {
    QElapsedTimer timer;
    double ms() const { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }
};

// Counts every event the application delivers, to every object.
class EventCounter : public QObject {
public:
    quint64 count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

// Delivers events until none came for kQuietMs; returns the time (on clock)
// at which the last pass that delivered one ended.
double SettleUntilIdle(const EventCounter& counter, const Clock& clock, double start) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    double last = start;
    quint64 seen = counter.count;
    while (true) {
        dispatcher->processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        const double now = clock.ms();
        if (counter.count != seen) {
            seen = counter.count;
            last = now;
        } else if (now - last > kQuietMs) {
            return last;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

bool WaitForDecompiler(telmora::TForm1& w) {
    if (!w.Decompiler->isRunning()) {
        return true;
    }
    QSignalSpy spy(w.Decompiler, &telmora::DecompilerRun::finished);
    return spy.wait(300000);
}

struct Times {
    double load = 0;   // click on the load button to idle
    double shown = 0;  // click on the structure tab to idle, the tree painted
    double pool = 0;   // the pool's node opened to idle (not in the figure)
    double total() const { return load + shown; }
};

Times LoadOnce(telmora::TForm1& w, const QString& path, const EventCounter& counter) {
    // The user is on the file tab, the path typed in; the window at rest.
    if (w.PageControl1->currentWidget() != w.TabSheet1) {
        QTabBar* tabs = w.PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(w.PageControl1->indexOf(w.TabSheet1)).center());
    }
    w.Edit4->setText(path);
    if (!WaitForDecompiler(w)) {
        std::fprintf(stderr, "bench_window_load: the decompiler gave no answer in 300 s\n");
        std::exit(1);
    }
    Clock clock;
    clock.timer.start();
    SettleUntilIdle(counter, clock, clock.ms());

    Times t;
    double start = clock.ms();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    t.load = SettleUntilIdle(counter, clock, clock.ms()) - start;
    if (!w.IsStructureTabVisible() || w.ConstPoolNode == nullptr) {
        std::fprintf(stderr, "bench_window_load: %s did not load\n", qPrintable(path));
        std::exit(1);
    }

    QTabBar* tabs = w.PageControl1->tabBar();
    const QPoint at = tabs->tabRect(w.PageControl1->indexOf(w.TabSheet2)).center();
    start = clock.ms();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, at);
    t.shown = SettleUntilIdle(counter, clock, clock.ms()) - start;
    if (w.PageControl1->currentWidget() != w.TabSheet2 || !w.TreeView1->isVisible()) {
        std::fprintf(stderr, "bench_window_load: the structure tab did not show\n");
        std::exit(1);
    }

    // What the user may do next: open the pool's node. It is closed again,
    // untimed, so that the next load replaces the tree as it was loaded.
    start = clock.ms();
    w.ConstPoolNode->setExpanded(true);
    t.pool = SettleUntilIdle(counter, clock, clock.ms()) - start;
    w.ConstPoolNode->setExpanded(false);
    return t;
}

void Usage() {
    std::fprintf(stderr, "usage: bench_window_load [--no-decompiler] [--runs N] [--] CLASS OTHER\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    bool decompiler = true;
    int runs = 5;
    std::vector<QString> classes;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        if (!optionsEnd && std::strcmp(argv[i], "--") == 0) {
            optionsEnd = true;
        } else if (optionsEnd) {
            classes.push_back(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
        } else if (std::strcmp(argv[i], "--no-decompiler") == 0) {
            decompiler = false;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-') {
            Usage();
        } else {
            classes.push_back(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
        }
    }
    if (classes.size() != 2 || runs < 1) {
        Usage();
    }

    // The program folder: the one beside this executable (opcode table and
    // decompiler), or a copy with the opcode table alone.
    QTemporaryDir scratch;
    QString programDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    if (!QFile::exists(programDir + QStringLiteral("opcode2.TXT"))) {
        std::fprintf(stderr, "bench_window_load: no opcode2.TXT beside %s\n", argv[0]);
        return 1;
    }
    if (!decompiler) {
        const QString copy = scratch.filePath(QStringLiteral("program/"));
        QDir().mkpath(copy);
        QFile::copy(programDir + QStringLiteral("opcode2.TXT"), copy + QStringLiteral("opcode2.TXT"));
        programDir = copy;
    }

    FailOnMessage messages;
    telmora::TForm1Options options;
    options.programDir = programDir;
    options.messages = &messages;
    options.settingsFile = scratch.filePath(QStringLiteral("telmora.ini"));
    options.ask = [](const QString&) { return true; };
    telmora::TForm1 w(options);
    w.show();

    EventCounter counter;
    app.installEventFilter(&counter);

    // Warm-up: each class once.
    LoadOnce(w, classes[1], counter);
    LoadOnce(w, classes[0], counter);

    std::vector<Times> times;
    for (int i = 0; i < runs; ++i) {
        LoadOnce(w, classes[1], counter);
        times.push_back(LoadOnce(w, classes[0], counter));
    }
    WaitForDecompiler(w);

    const QFileInfo info(classes[0]);
    std::printf("class: %s, %lld bytes, %d pool entries, %d methods; loads alternate with %s\n",
                qPrintable(info.fileName()), static_cast<long long>(info.size()), w.ConstPoolNode->childCount(),
                w.MethodsNode->childCount(), qPrintable(QFileInfo(classes[1]).fileName()));
    std::printf("decompiler: %s\n",
                decompiler ? "on (the window's own, asked on each load, not waited for)"
                           : "off (no decompiler in the program folder)");
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::printf("  load %zu: load %.1f ms + structure tab %.1f ms = %.1f ms; then the pool opened %.1f ms\n", i + 1,
                    times[i].load, times[i].shown, times[i].total(), times[i].pool);
    }
    const Times best =
        *std::min_element(times.begin(), times.end(), [](const Times& a, const Times& b) { return a.total() < b.total(); });
    std::printf("best of %d: load %.1f ms + structure tab %.1f ms\n", runs, best.load, best.shown);
    const double pool = std::min_element(times.begin(), times.end(), [](const Times& a, const Times& b) {
                            return a.pool < b.pool;
                        })->pool;
    std::printf("opening the constant pool's node after it: %.1f ms, best of %d (not in the figure)\n", pool, runs);
    std::printf("window load %s: %.1f ms, target %d ms\n", qPrintable(info.completeBaseName()), best.total(),
                kTargetMs);
    return 0;
}
