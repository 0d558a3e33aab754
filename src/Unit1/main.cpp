// Telmora: one window; closing it ends the program and saves nothing.
#include <QApplication>
#include <QLocale>

#include "Unit1/Unit1.h"
#include "Unit1/WindowSinks.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(telmora::kAppTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(telmora::kAppTitle));
    // Russian unless the desktop speaks a language a translation is shipped for.
    telmora::InstallTranslation(QLocale::system(), QCoreApplication::applicationDirPath());
    telmora::TForm1 form;
    form.show();
    return QApplication::exec();
}
