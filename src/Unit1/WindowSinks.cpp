#include "Unit1/WindowSinks.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>


namespace telmora {

void MessageBoxSink::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), QString::fromStdString(text),
                    QMessageBox::Ok, parent_);
    box.exec();
}

ProgressBarSink::ProgressBarSink(QProgressBar* bar) : bar_(bar) {
    sinceEvents_.start();
}

void ProgressBarSink::SetMax(int64_t max) {
    shift_ = 0;
    while ((max >> shift_) > INT32_MAX) {
        ++shift_;
    }
    bar_->setMaximum(static_cast<int>(max >> shift_));
}

void ProgressBarSink::SetPosition(int64_t position) {
    int value = static_cast<int>(position >> shift_);
    if (bar_->value() != value) {
        bar_->setValue(value);
    }
}

void ProgressBarSink::ProcessEvents() {
    if (sinceEvents_.elapsed() >= 30) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sinceEvents_.restart();
    }
}

}  // namespace telmora
