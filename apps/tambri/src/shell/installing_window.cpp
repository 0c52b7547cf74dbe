// The installing window over the install work's thread.
#include "shell/installing_window.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/theme.h"

namespace tambri::InstallingWindow {

namespace {

// A variable counts as soon as it is set, even to an empty value. The test comes before any
// QGuiApplication is made, since creating one without a usable platform ends the process.
bool hasDisplay() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("DISPLAY");
}

// The work's result, written once by its thread and read by the event loop.
struct Outcome {
    std::mutex lock;  // guards result
    std::optional<bool> result;
};

}  // namespace

bool shownWhile(const std::function<bool()>& work, const Hooks& hooks) {
    if (!hasDisplay())
        return work();
    // QGuiApplication keeps referring to argc and argv after its constructor, so they must outlive
    // it.
    static int argc = 1;
    static char name[] = "tambri";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> application;
    // Qt allows one application object at a time, so an existing one is used and left alone.
    if (!QCoreApplication::instance())
        application = std::make_unique<QGuiApplication>(argc, argv);

    Outcome outcome;
    std::thread worker([&] {
        // The work runs outside the lock, so finished() never waits for it.
        const bool done = work();
        std::lock_guard guard(outcome.lock);
        outcome.result = done;
    });
    const auto finished = [&] {
        std::lock_guard guard(outcome.lock);
        return outcome.result.has_value();
    };
    const auto deadline = std::chrono::steady_clock::now() + hooks.delay;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    while (!finished()) {
        // The engine is made at most once. If the QML fails to load, window stays null and the
        // work goes on unseen.
        if (!engine && std::chrono::steady_clock::now() >= deadline) {
            // The application's views register the theme themselves; the installer alone does here.
            // It lives as long as the process, as its registration does.
            if (qmlTypeId("Tambri", 1, 0, "Theme") < 0)
                qmlRegisterSingletonInstance("Tambri", 1, 0, "Theme", new Theme(std::nullopt));
            engine = std::make_unique<QQmlApplicationEngine>();
            engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tambri/InstallingWindow.qml")));
            window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine->rootObjects().front());
            if (window) {
                window->show();
                window->raise();
                window->requestActivate();
                if (hooks.shown)
                    hooks.shown(window);
            }
        }
        // Handles the events that are waiting, for 50 ms at most; the sleep below keeps an idle
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread refers to outcome and work on this stack, so it must have ended before the
    // function returns.
    worker.join();
    if (window)
        window->close();
    // The engine owns the window, so the pointer is not used after this.
    engine.reset();
    std::lock_guard guard(outcome.lock);
    return *outcome.result;
}

}  // namespace tambri::InstallingWindow
