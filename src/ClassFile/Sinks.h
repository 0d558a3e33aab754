// The core's only ways of reaching the user: it is handed these and never
// calls a window toolkit itself.
#pragma once

#include <cstdint>
#include <string>

namespace telmora {

// Shows a message to the user (the window: a box titled "Telmora").
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// Moves a progress indicator while a file is read.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void SetMax(int64_t max) = 0;
    virtual void SetPosition(int64_t position) = 0;
    // Lets the caller service its window; called once per field read.
    virtual void ProcessEvents() = 0;
};

}  // namespace telmora
