// The installer's progress window: the install work runs on a thread of its own while this thread
// turns Qt's events, and the window appears only once the work has taken 0.7 s, so that a quick
// install shows nothing. Without a display the work just runs.
#pragma once

#include <chrono>
#include <functional>

class QQuickWindow;

namespace tambri::InstallingWindow {

struct Hooks {
    std::chrono::milliseconds delay{700};
    std::function<void(QQuickWindow*)> shown;  // called once the window is up (tests grab it)
};

// The work's result; shows the window while it runs long.
bool shownWhile(const std::function<bool()>& work, const Hooks& hooks = {});

}  // namespace tambri::InstallingWindow
