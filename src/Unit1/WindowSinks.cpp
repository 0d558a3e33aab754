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
    position_ = static_cast<int>(position >> shift_);
    // A bar paints itself at once on every step it shows, hundreds of times
    // in a load: it follows the reading only as often as events are
    // processed, and shows its start and end at once.
    if (position_ == 0 || position_ >= bar_->maximum()) {
        ShowPosition();
    }
}

void ProgressBarSink::ShowPosition() {
    if (bar_->value() != position_) {
        bar_->setValue(position_);
    }
}

void ProgressBarSink::ProcessEvents() {
    if (sinceEvents_.elapsed() >= 30) {
        ShowPosition();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sinceEvents_.restart();
    }
}

}  // namespace telmora
