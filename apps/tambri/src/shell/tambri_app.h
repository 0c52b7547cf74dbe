// The application: the one application model of the process, the main window over it with its
// menu and toolbar, the about window, the theme, and the start task that opens the core once the
// main window shows. Quitting closes the core.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/credentials.h"
#include "link/defaults.h"
#include "link/pairing_exchange.h"
#include "link/session.h"
#include "model/app_model.h"
#include "shell/formats_object.h"
#include "shell/pair_page.h"
#include "shell/photo_file_panel.h"
#include "shell/shell_facts.h"
#include "shell/theme.h"
#include "shell/view_services.h"

namespace tambri {

class TambriApp : public QObject {
    Q_OBJECT
public:
    struct Setup {
        Session::Places places;
        Defaults* defaults = nullptr;
        CredentialStore* credentials = nullptr;
        std::shared_ptr<PairingExchange> exchange;
        std::vector<std::string> arguments;  // the program's path first
        std::filesystem::path cwd;
        std::optional<QDBusConnection> bus;  // where the desktop portal answers; none for no bus
    };

    explicit TambriApp(Setup setup, QObject* parent = nullptr);
    ~TambriApp() override;

    // Builds the windows and shows the main one; the start task runs on the next turn.
    bool load();
    // The windows go, then the core closes: the program is quitting.
    void shutdown();
    // A later start of the program handed over its command line: the main window comes forward,
    // a library that did not open is tried again, and the photos it names go to the camera as the
    // first start's would; while the library stays closed they are left to that start, which fails,
    // and the window says they were not taken.
    void startedAgain(const QStringList& arguments, const QString& cwd);

    AppModel& model() { return *m_model; }
    Theme& theme() { return *m_theme; }
    QQmlApplicationEngine& engine() { return *m_engine; }
    QQuickWindow* mainWindow() const { return m_main; }
    // The about window once opened: a top-level window of its own, so that it alone keeps the
    // program running.
    QQuickWindow* aboutWindow() const { return m_about; }
    void openAbout();
    bool started() const { return m_started; }

    // The program: a Qt application over the real folders and settings, the USB or virtual cameras.
    static int run(int argc, char** argv);
    // The start check of a newly installed copy: the views built offscreen and the core opened with
    // the virtual camera on a temporary folder, settings and credentials in memory; 0 when both
    // came up.
    static int selfCheck(int argc, char** argv);

signals:
    // The start task has run: the core is open, or the window says why not.
    void startTaskDone(bool coreOpen);
    // The program is ending, whoever asked: from now on no later start is taken.
    void ending();

private:
    void startTask();
    // The program ends from here: later starts are no longer taken and every window goes at once.
    void letWindowsGo();
    // A window of ours went: with none left shown, the program ends (the about window alone keeps it).
    void windowWent();
    // Closes the tooltip every view shares and lets go of the item it was last shown for.
    void putTooltipAway();
    void restoreGeometry();
    void saveGeometry(const QWindow& window);

    Setup m_setup;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<ShellFacts> m_facts;
    std::unique_ptr<FormatsObject> m_formats;
    std::unique_ptr<CommandsObject> m_commands;
    std::unique_ptr<ChoicesObject> m_choices;
    std::unique_ptr<PairPage> m_pairPage;
    std::unique_ptr<PhotoFilePanel> m_photoPanel;
    std::string m_noticeShown;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_main;
    QPointer<QQuickWindow> m_about;
    bool m_started = false;
    bool m_shutDown = false;
    bool m_ending = false;  // the windows have gone; none comes back
};

}  // namespace tambri
