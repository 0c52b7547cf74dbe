// The installer's window: a slow install shows it with its title, text and bar; a quick one shows
// nothing.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <thread>

#include "shell/installing_window.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

TEST(InstallingWindow, ASlowInstallShowsTheWindow) {
    test::ViewHarness harness;
    ASSERT_TRUE(harness.start());
    std::atomic<bool> grabbed{false};
    QString title;
    QString text;
    const bool done = InstallingWindow::shownWhile(
        [&] {
            // The install goes on until the window has been looked at (at most a minute).
            for (int i = 0; i < 6000 && !grabbed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        },
        {std::chrono::milliseconds(0), [&](QQuickWindow* window) {
             title = window->title();
             QObject* label = harness.object("InstallingTitle", window);
             text = label ? label->property("text").toString() : QString();
             harness.grab("installer-window", window);
             grabbed = true;
         }});
    EXPECT_TRUE(done);
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(title, "Updating Tambri");
    EXPECT_EQ(text, "Installing update\u2026");
}

TEST(InstallingWindow, AQuickInstallShowsNothing) {
    test::ViewHarness harness;
    ASSERT_TRUE(harness.start());
    bool shown = false;
    // The window would wait a minute, far longer than this work takes however busy the machine.
    EXPECT_FALSE(InstallingWindow::shownWhile([] { return false; },
                                              {std::chrono::minutes(1), [&](QQuickWindow*) { shown = true; }}));
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace tambri
