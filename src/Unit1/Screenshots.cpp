// Loads a class into the real window and saves a picture of every tab and of
// the method, constant and class views:
//   telmora-screenshots <program dir> <class file> <output dir>
// Messages are printed instead of shown in boxes, so nothing waits for a click.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include "ClassFile/Sinks.h"
#include "Unit1/Decompiler.h"
#include "Unit1/Unit1.h"


namespace {

class PrintedMessages : public telmora::IMessageSink {
public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "message: %s\n", QString::fromStdString(text).toLocal8Bit().constData());
    }
};

// One pass is not enough, because handling an event can post further ones: a resize leads to
// layout and painting, and the tree clears changedNode_ with a zero timer. Five passes also bound
// the wait if the window keeps posting.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// A failed write is reported and returned, not thrown, so main can go on to the next picture.
// Settle comes first because grab() would otherwise catch the window before pending events have
// been handled.
bool Save(telmora::TForm1& form, const QString& dir, const QString& name) {
    Settle();
    const QString path = QDir(dir).filePath(name);
    if (!form.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The first direct child in tree order that contains text wins, so "main" also finds
// "main(String[])", the label of an overloaded method. A null parent, as when no class was loaded,
// gives null, which Click ignores.
QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == text || parent->child(i)->text(0).contains(text)) {
            return parent->child(i);
        }
    }
    return nullptr;
}

void Click(telmora::TForm1& form, QTreeWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    form.TreeView1->setCurrentItem(item);
    form.TreeView1->scrollToItem(item);
    // setCurrentItem raises currentItemChanged only when the node was not current yet; this call
    // shows the node in either case.
    form.TreeView1Click();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Counted after QApplication has taken the Qt options it knows, such as -platform, out of argc
    // and argv. The exit code is 2 for wrong usage, 1 when a picture could not be written and 0
    // otherwise.
    if (argc != 4) {
        std::fprintf(stderr, "usage: telmora-screenshots <program dir> <class file> <output dir>\n");
        return 2;
    }
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString classFile = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString outDir = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(outDir);

    // The desktop's language, as the window itself chooses it.
    telmora::InstallTranslation(QLocale::system(), QCoreApplication::applicationDirPath());

    PrintedMessages messages;
    telmora::TForm1Options options;
    options.programDir = programDir;
    options.messages = &messages;
    // The user's own settings (tree width, recent files) stay out of it.
    options.settingsFile = QDir(outDir).filePath(QStringLiteral("telmora.ini"));
    telmora::TForm1 form(options);
    form.show();
    Settle();

    bool ok = Save(form, outDir, QStringLiteral("01-start.png"));
    form.Edit4->setText(QDir::toNativeSeparators(classFile));
    form.Button1Click();
    // Save stands before && ok: the other way round, one failed picture would stop all later ones
    // from being taken.
    ok = Save(form, outDir, QStringLiteral("02-file-tab-loaded.png")) && ok;

    form.PageControl1->setCurrentWidget(form.TabSheet3);
    ok = Save(form, outDir, QStringLiteral("03-about-tab.png")) && ok;

    // Let the decompiler finish so that the source tab has something to show.
    if (form.Decompiler->isRunning()) {
        QEventLoop wait;
        QObject::connect(form.Decompiler, &telmora::DecompilerRun::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(120000, &wait, &QEventLoop::quit);
        wait.exec();
    }

    form.PageControl1->setCurrentWidget(form.TabSheet2);
    form.TreeView1->expandAll();
    Click(form, form.TreeView1->topLevelItem(0));
    ok = Save(form, outDir, QStringLiteral("04-class-view.png")) && ok;

    Click(form, FindChild(form.MethodsNode, QStringLiteral("main")));
    ok = Save(form, outDir, QStringLiteral("05-method-view-asm.png")) && ok;
    form.PageControl3->setCurrentWidget(form.TabSheet7);
    ok = Save(form, outDir, QStringLiteral("06-method-view-source.png")) && ok;
    form.PageControl3->setCurrentWidget(form.TabSheet6);
    form.PageControl2->setCurrentWidget(form.TabSheet5);
    ok = Save(form, outDir, QStringLiteral("07-method-view-binary.png")) && ok;
    form.PageControl2->setCurrentWidget(form.TabSheet4);

    Click(form, FindChild(form.ConstPoolNode, QStringLiteral("MethodRef:")));
    ok = Save(form, outDir, QStringLiteral("08-constant-view-methodref.png")) && ok;
    Click(form, FindChild(form.ConstPoolNode, QStringLiteral("Long:")));
    ok = Save(form, outDir, QStringLiteral("09-constant-view-long.png")) && ok;

    // The window at its least size and larger: the views follow.
    Click(form, FindChild(form.MethodsNode, QStringLiteral("main")));
    // Qt holds resize to the window's least size, so asking for 100 x 100 gives the smallest
    // window its layouts allow.
    form.resize(100, 100);
    ok = Save(form, outDir, QStringLiteral("10-smallest-method-view.png")) && ok;
    form.resize(1200, 800);
    ok = Save(form, outDir, QStringLiteral("11-large-method-view.png")) && ok;
    Click(form, FindChild(form.ConstPoolNode, QStringLiteral("MethodRef:")));
    ok = Save(form, outDir, QStringLiteral("12-large-constant-view.png")) && ok;
    form.PageControl1->setCurrentWidget(form.TabSheet1);
    ok = Save(form, outDir, QStringLiteral("13-large-file-tab.png")) && ok;
    return ok ? 0 : 1;
}
