/*
 * Runs the whole application inside a test, on a temporary home folder, and lets the test find,
 * click, measure and photograph what its windows show. The constructor points the environment at
 * that home, start() builds and loads the app, and the destructor shuts it down before the old
 * environment returns. Lookups by name go through the visual tree, and waiting turns the event
 * loop so that the app can go on working. Colours are averaged over the middle of a picture, on
 * screen or in a file, so that near() can compare the two.
 */
#include "support/view_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QDir>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <filesystem>

#include "support/dev_server.h"
#include "support/event_loop.h"

namespace tambri::test {

namespace fs = std::filesystem;

namespace {

// Saved and restored as one list: a variable the constructor sets must stand here too, or it would
// keep pointing at the removed home after the test.
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

// Depth first through the visual tree: items made by repeaters and loaders are not QObject
// children of the window.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

}  // namespace

ViewHarness::ViewHarness() {
    // An unset variable is kept as nullopt, not as an empty value, so that the destructor can
    // unset it again.
    for (const char* name : kVariables)
        m_environment.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    const auto set = [&](const char* name, const fs::path& path) {
        fs::create_directories(path);
        qputenv(name, QByteArray::fromStdString(path.string()));
    };
    set("HOME", m_home.path());
    set("XDG_DATA_HOME", m_home / ".local/share");
    set("XDG_CONFIG_HOME", m_home / ".config");
    set("XDG_CACHE_HOME", m_home / ".cache");
    set("XDG_RUNTIME_DIR", m_home / "run");
    // The XDG rules ask for a runtime folder only its owner can use, while create_directories
    // leaves the mode to the umask.
    fs::permissions(m_home / "run", fs::perms::owner_all, fs::perm_options::replace);
    m_defaults = std::make_unique<SettingsDefaults>(QString::fromStdString((m_home / ".config/Tambri/Tambri.conf").string()));
}

ViewHarness::~ViewHarness() {
    // The app must be gone before the variables change back, so that nothing it does while closing
    // lands in the real home.
    stop();
    m_app.reset();
    for (const auto& [name, value] : m_environment)
        value ? qputenv(name, *value) : qunsetenv(name);
}

// Can be called again to restart on the same home, settings and credentials. False when the window
// does not load, or is not started and exposed in time.
bool ViewHarness::start(std::vector<std::string> arguments, bool withData) {
    if (m_app) {  // a restart: one core at a time
        m_app->shutdown();
        m_app.reset();
    }
    Session::Places places = Home::places();
    places.resources = TAMBRI_RESOURCES_DIR;  // the program's, not the test's
    if (!withData)
        places.data.reset();
    // With an error code, a working folder that cannot be read gives an empty path instead of an
    // exception.
    std::error_code error;
    TambriApp::Setup setup{places, m_defaults.get(), &m_credentials, exchange, std::move(arguments),
                           fs::current_path(error), std::nullopt};
    m_app = std::make_unique<TambriApp>(std::move(setup));
    // Moved into the model, so a test that restarts has to set volumes again; updates is only read
    // and stays for the next start.
    if (volumes)
        m_app->model().setVolumeSource(std::move(volumes));
    if (updates)
        m_app->model().updates().setTrust(*updates);
    if (!m_app->load())
        return false;
    return waitFor([&] { return m_app->started() && window()->isExposed(); });
}

// Leaves the settings, folder and credentials of a library that is already paired. Call it before
// start(), which hands them to the app.
void ViewHarness::pair(const std::string& slot, const Pairing::Stored& stored) {
    m_defaults->setText("library", slot);
    fs::create_directories(m_home / ".local/share/Tambri" / slot);
    m_credentials.put(slot, stored);
}

// The server has to know the device first, since its token goes into the stored pairing. The waits
// run in order and stop at the first that fails, which gives an empty string instead of the token.
std::string ViewHarness::startPaired(const std::string& account, const std::string& device) {
    const std::string token = devServer().addDevice(account, "Desk", device);
    pair("D/" + account, Pairing::Stored{token, "ana@example.com", account, device});
    const bool up = start() && model().account().has_value() &&
                    waitFor([&] { return model().session().attachedCamera().has_value(); }) &&
                    waitFor([&] { return devServer().relayConnected(token); });
    return up ? token : std::string();
}

// Keeps the app object, so its state can still be looked at. The destructor calls this again, so
// shutdown() may run twice on one app.
void ViewHarness::stop() {
    if (m_app)
        m_app->shutdown();
}

// Destroys the app as well; window() and model() must not be used until the next start().
void ViewHarness::quit() {
    stop();
    m_app.reset();
}

void ViewHarness::stopReading() {
    model().session().close();
    model().read().close();  // a refresh reads nothing, so every page keeps what it shows
}

// Tries the window itself, then its visual tree, then its QObject children, which also reaches
// objects that are not items. The first match wins; null when there is no window or no match.
QObject* ViewHarness::object(const QString& name, QQuickWindow* in) {
    QQuickWindow* window = in ? in : this->window();
    if (!window)
        return nullptr;
    if (window->objectName() == name)
        return window;
    if (QQuickItem* found = findItem(window->contentItem(), name))
        return found;
    return window->findChild<QObject*>(name);
}

QQuickItem* ViewHarness::within(QQuickItem* root, const QString& name) { return findItem(root, name); }

QQuickItem* ViewHarness::item(const QString& name, QQuickWindow* in) { return qobject_cast<QQuickItem*>(object(name, in)); }

// A missing item fails the test but still gives an item to read from, so the test runs on instead
// of crashing on null.
QQuickItem* ViewHarness::present(QQuickItem* item, const QString& name) {
    if (item)
        return item;
    ADD_FAILURE() << "no item named " << name.toStdString();
    return &m_standIn;
}

// Expects the children of "RowCells" to be in order from left to right, as each visible cell is
// compared with the visible one before it.
void ViewHarness::expectCellsApart(QQuickItem* row, const std::string& what) {
    QQuickItem* cells = within(row, "RowCells");
    ASSERT_NE(cells, nullptr) << what;
    QQuickItem* before = nullptr;
    for (QQuickItem* cell : cells->childItems()) {
        if (!cell->isVisible())
            continue;
        EXPECT_GT(cell->width(), 0) << what << ": a cell squeezed to nothing";
        if (before) {
            // Half a pixel is allowed for rounding: after a cell that ends at 60 the next may
            // start at 59.5, but not at 59.
            EXPECT_LE(before->x() + before->width(), cell->x() + 0.5) << what << ": a cell lies over the next";
        }
        std::vector<QQuickItem*> inside{cell};
        while (!inside.empty()) {
            QQuickItem* item = inside.back();
            inside.pop_back();
            for (QQuickItem* child : item->childItems())
                inside.push_back(child);
            if (item->isVisible() && item->property("elide").isValid() && item->property("elide").toInt() == 0 &&
                item->property("contentWidth").isValid() && !item->property("text").toString().isEmpty()) {
                // The end of the text is mapped into the coordinates of the row, where cell->x()
                // is measured too, however deep the text lies in the cell.
                EXPECT_LE(item->mapToItem(cells, QPointF(item->property("contentWidth").toReal(), 0)).x(),
                          cell->x() + cell->width() + 1)
                    << what << ": \"" << item->property("text").toString().toStdString() << "\" runs out of its cell";
            }
        }
        before = cell;
    }
}

bool ViewHarness::seen(const QQuickItem* item) {
    // isVisible() already covers the parents, but opacity() is the item's own value, so each
    // parent has to be asked.
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (!at->isVisible() || at->opacity() <= 0)
            return false;
    return item != nullptr;
}

// A file dialog is a widget with a window of its own, so object() does not find it in the QML
// tree.
QFileDialog* ViewHarness::shownPanel(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name && window->isVisible())
            return qobject_cast<QFileDialog*>(window);
    return nullptr;
}

void ViewHarness::click(QQuickItem* item) {
    if (!item) {
        ADD_FAILURE() << "no item to click";
        return;
    }
    // The click goes to the window at this point, not to the item itself, so an item lying on top
    // would take it.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

void ViewHarness::wheel(QPoint at, QPoint angle, QQuickWindow* window) {
    QQuickWindow* target = window ? window : this->window();
    static quint64 stamp = 0;
    // The pixel delta is left empty, so the angle alone says how far to turn; 120 is one notch of
    // a common wheel.
    QWheelEvent turn(QPointF(at), target->mapToGlobal(QPointF(at)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    turn.setTimestamp(stamp += 1000);  // apart, so a list takes each turn as one
    QCoreApplication::sendEvent(target, &turn);
}

bool ViewHarness::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return turnUntil(done, limit);
}

void ViewHarness::settle(QQuickWindow* window) {
    QQuickWindow* target = window ? window : this->window();
    // Several short passes, because handling one event often queues others, such as a layout after
    // a changed binding.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (target)
        target->grabWindow();  // renders a frame
}

void ViewHarness::grab(const std::string& name, QQuickWindow* window) {
    QQuickWindow* target = window ? window : this->window();
    const fs::path folder = TAMBRI_GRABS_DIR;
    fs::create_directories(folder);
    for (const auto& [appearance, suffix] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        m_app->theme().force(appearance);
        // The new colours have to reach the items before the picture is taken.
        settle(target);
        target->grabWindow().save(QString::fromStdString((folder / (name + "-" + suffix + ".png")).string()));
    }
    // Goes back to the appearance the model asks for, so a grab does not change what the rest of
    // the test sees.
    m_app->theme().force(static_cast<int>(model().appearance()));
    settle(target);
}

QColor ViewHarness::paintedColour(QQuickItem* image) {
    if (!image || !image->window())
        return {};
    // The painted size, not the item's: a picture fitted into its item may leave empty borders,
    // which must not count.
    const QSizeF painted(image->property("paintedWidth").toDouble(), image->property("paintedHeight").toDouble());
    if (painted.width() < 4 || painted.height() < 4)
        return {};
    const QPointF centre = image->mapToScene(QPointF(image->width() / 2, image->height() / 2));
    const QImage shot = image->window()->grabWindow();
    // The grab is in device pixels: an 800 wide window grabbed 1600 wide gives 2, so point (100,
    // 50) is read at (200, 100).
    const qreal scale = shot.width() / qreal(image->window()->width());
    // The middle half each way: 200 by 100 painted around (150, 80) gives a 100 by 50 area from
    // (100, 55), clear of the edges.
    const QRect middle = QRectF(centre.x() - painted.width() / 4, centre.y() - painted.height() / 4,
                                painted.width() / 2, painted.height() / 2)
                             .toRect();
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = middle.top(); y <= middle.bottom(); y += 2)
        for (int x = middle.left(); x <= middle.right(); x += 2, ++count) {
            const QColor pixel = shot.pixelColor(int(x * scale), int(y * scale));
            red += pixel.red();
            green += pixel.green();
            blue += pixel.blue();
        }
    if (count == 0)
        return {};
    return QColor(int(red / count), int(green / count), int(blue / count));
}

QColor ViewHarness::fileColour(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    // Must be set before read(): it turns the picture as its EXIF orientation says, so the middle
    // is that of the upright photo.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    // The same middle half as in paintedColour(): 6000 by 4000 gives 3000 by 2000 from (1500,
    // 1000).
    const QRect middle(picture.width() / 4, picture.height() / 4, picture.width() / 2, picture.height() / 2);
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = middle.top(); y <= middle.bottom(); y += 2)
        for (int x = middle.left(); x <= middle.right(); x += 2, ++count) {
            const QColor pixel = picture.pixelColor(x, y);
            red += pixel.red();
            green += pixel.green();
            blue += pixel.blue();
        }
    return count ? QColor(int(red / count), int(green / count), int(blue / count)) : QColor();
}

QString textOf(QObject* item) { return item ? item->property("text").toString() : QString("<none>"); }

// Each channel is compared alone: with tolerance 10, 100 and 110 are near, 100 and 111 are not. An
// invalid colour is near nothing, so two failed reads do not pass as equal.
bool ViewHarness::near(const QColor& a, const QColor& b, int tolerance) {
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Shows a piece of QML in a window of its own, on the engine of the running app, so start() comes
// first. A QML error fails the test and gives null.
QQuickWindow* ViewHarness::gallery(const char* folder, const QByteArray& content, int width, int height) {
    QQmlComponent component(&m_app->engine());
    component.setData("import QtQuick; import QtQuick.Controls; import QtQuick.Window; import Tambri; "
                      "import \"qrc:/qt/qml/Tambri/" + QByteArray(folder) + "\"\n"
                      "Window { id: win; width: " + QByteArray::number(width) + "; height: " +
                          QByteArray::number(height) + "; visible: true; color: Theme.windowBackground\n" + content +
                          "\n}",
                      QUrl("qrc:/qt/qml/Tambri/Gallery.qml"));
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    if (window) {
        // Keeps QML's garbage collector away from the window; it lives until the caller deletes
        // it.
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        waitFor([&] { return window->isExposed(); }, std::chrono::seconds(5));
        settle(window);
    }
    return window;
}

}  // namespace tambri::test
