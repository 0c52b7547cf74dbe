// The views over the real application, headless: a temp home with its XDG folders, the real
// application model and core with the virtual camera, the QML module loaded into its windows, and
// bounded waits. grab(name) writes the main window (or another) as <name>-light.png and
// <name>-dark.png under build/apps/tambri/tests/grabs, to look at.
#pragma once

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/credentials.h"
#include "shell/home.h"
#include "shell/tambri_app.h"
#include "support/temp_folder.h"

class QFileDialog;

namespace tambri::test {

class ViewHarness {
public:
    ViewHarness();
    ~ViewHarness();

    // Builds the application with these arguments (the program's path first) and shows it;
    // false when the windows could not be built. No data folder gives a start-up error.
    bool start(std::vector<std::string> arguments = {"tambri", "--virtual-camera"}, bool withData = true);
    // Lets the application go as a quit does, closing the core.
    void stop();
    // Ends the application as the program's exit does: stopped, then its windows and views gone,
    // so that what they print on the way out is the test's.
    void quit();
    // Closes the core and the model's reading of the library, the windows staying: from here no
    // refresh, one already on its way among them, replaces what a test loads into a page's model.
    void stopReading();

    TambriApp& app() { return *m_app; }
    AppModel& model() { return m_app->model(); }
    Defaults& defaults() { return *m_defaults; }
    // Cards the application hears of in place of the mount table's; set before start.
    std::unique_ptr<VolumeSource> volumes;
    // The credentials the application loads: a pairing is put here before start.
    MemoryCredentialStore& credentials() { return m_credentials; }
    // Pairs before start: the library of this slot ("D/acc-1") is the one opened, its folder made,
    // and this pairing kept for it.
    void pair(const std::string& slot, const Pairing::Stored& stored);
    // Pairs the library with a new device of the account on the development server, starts and
    // waits for the account, the attached camera and the relay; the device's token, or "" when any
    // of them did not come.
    std::string startPaired(const std::string& account, const std::string& device);
    // The self-update trust the application runs with (a test release server's); none: the build's.
    // Set before start.
    std::optional<Updates::Trust> updates;
    // The account server exchange pairing uses; none (the default) pairs nothing. Set before start.
    std::shared_ptr<PairingExchange> exchange;
    QQuickWindow* window() { return m_app->mainWindow(); }
    const TempFolder& home() const { return m_home; }

    // The first object of the main window (or the given window) with this object name.
    QObject* object(const QString& name, QQuickWindow* in = nullptr);
    QQuickItem* item(const QString& name, QQuickWindow* in = nullptr);
    // The item when there is one; otherwise a failure of the test naming it and an empty stand-in,
    // so that a test reading a missing item fails with a message instead of crashing.
    QQuickItem* present(QQuickItem* item, const QString& name);
    // The first item under root, root included, with this object name, through the visual tree.
    static QQuickItem* within(QQuickItem* root, const QString& name);
    // Fails the test when a cell of the row (the visible children of its "RowCells") is squeezed
    // to nothing, lies over the next one, or holds a text that runs out of it unelided.
    static void expectCellsApart(QQuickItem* row, const std::string& what);
    // Whether the item and every one of its parents is visible and opaque.
    static bool seen(const QQuickItem* item);
    // The shell's file panel (a Qt file dialog of its own window) with this object name, shown;
    // null until it is.
    static QFileDialog* shownPanel(const QString& name);
    void click(QQuickItem* item);
    // One notch of the wheel at this point of the main window (or another); the default turn is
    // towards the user, which moves a list's content up.
    void wheel(QPoint at, QPoint angle = QPoint(0, -120), QQuickWindow* window = nullptr);
    // Turns the event loop until done() holds; false after the limit (turnUntil, stretched as it is).
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Lets the views settle: pending events and a frame.
    void settle(QQuickWindow* window = nullptr);
    void grab(const std::string& name, QQuickWindow* window = nullptr);
    // The mean colour of the middle half of the picture an Image item paints (its painted size,
    // centred), read back from its window; an invalid colour when it paints nothing.
    static QColor paintedColour(QQuickItem* image);
    // The mean colour of the middle half of the picture in an image file, shown upright.
    static QColor fileColour(const std::string& path);
    // Whether two colours are within `tolerance` of each other on every channel.
    static bool near(const QColor& a, const QColor& b, int tolerance = 24);
    // A window of its own, shown and settled, holding the QML content inside
    // `Window { id: win; ... }` with Tambri and its views of the folder ("components", "camera")
    // imported. The caller owns it; null, failing the test with the errors, when it does not build.
    QQuickWindow* gallery(const char* folder, const QByteArray& content, int width, int height);

private:
    TempFolder m_home;
    std::unique_ptr<SettingsDefaults> m_defaults;
    MemoryCredentialStore m_credentials;
    std::unique_ptr<TambriApp> m_app;
    QQuickItem m_standIn;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_environment;
};

// An item's "text" property; "<none>" for no item, so that a missing item reads plainly in a failure.
QString textOf(QObject* item);

}  // namespace tambri::test
