// The window's side of the core's sinks: message boxes titled "Telmora" and a
// progress bar that moves while a class is read.
#pragma once

#include <QElapsedTimer>

#include "ClassFile/Sinks.h"

class QProgressBar;
class QWidget;

namespace telmora {

// The application title every message box carries.
inline constexpr const char* kAppTitle = "Telmora";

// Shows each message in a modal box titled "Telmora" over parent.
class MessageBoxSink : public IMessageSink {
public:
    explicit MessageBoxSink(QWidget* parent) : parent_(parent) {}
    void ShowMessage(const std::string& text) override;

private:
    QWidget* parent_;
};

// Moves a progress bar. The bar and pending events follow the reading at most
// every 30 ms, never user input, so a load stays fast and cannot be
// re-entered by a click.
class ProgressBarSink : public IProgressSink {
public:
    explicit ProgressBarSink(QProgressBar* bar);
    void SetMax(int64_t max) override;
    void SetPosition(int64_t position) override;
    void ProcessEvents() override;

private:
    void ShowPosition();

    QProgressBar* bar_;
    int shift_ = 0;  // positions are scaled down to fit an int
    int position_ = 0;  // the reading's position, scaled
    QElapsedTimer sinceEvents_;
};

}  // namespace telmora
