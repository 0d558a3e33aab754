// Telmora: one window; closing it ends the program and saves nothing.
#include <QApplication>

#include "Unit1/Unit1.h"
#include "Unit1/WindowSinks.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(telmora::kAppTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(telmora::kAppTitle));
    telmora::TForm1 form;
    form.show();
    return QApplication::exec();
}
