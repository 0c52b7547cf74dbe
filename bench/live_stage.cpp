// A tethered shoot through the whole program, headless: each injected photo timed until the core
// has recorded its original (the rendition row the core announces as added) and until its frame's
// name is on the Live page's stage; printed side by side with the ratio.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "shell/home.h"
#include "shell/tambri_app.h"

namespace {

using Clock = std::chrono::steady_clock;

bool turnUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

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

int originals(const std::string& database) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM renditions WHERE kind = 'original'", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    tambri::SettingsDefaults defaults(home.filePath("Tambri.conf"));
    defaults.setInteger("sessionAtStart", 0);
    tambri::MemoryCredentialStore credentials;
    tambri::Session::Places places = tambri::Home::places();
    places.resources = TAMBRI_RESOURCES_DIR;
    tambri::TambriApp app({places, &defaults, &credentials, nullptr, {"tambri", "--virtual-camera"},
                           home.path().toStdString(), std::nullopt});
    if (!app.load() || !turnUntil([&] { return app.started() && app.model().session().attachedCamera(); }))
        return 1;
    app.model().setMode(tambri::Mode::live);
    const std::string database = app.model().session().databasePath();
    std::vector<double> recorded, staged;
    for (int i = 0; i < 20; ++i) {
        const QString path = home.filePath(QString("SHOT_%1.JPG").arg(i, 4, 10, QChar('0')));
        QImage picture(1600, 1067, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 17 % 360, 160, 200));
        QImageWriter(path, "jpeg").write(picture);
        const int before = originals(database);
        const auto start = Clock::now();
        tambriInjectPhoto(app.model().session().attachedCamera()->device, path.toUtf8().constData());
        bool stored = false, shown = false;
        turnUntil([&] {
            if (!stored && originals(database) > before) {
                stored = true;
                recorded.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            const auto& frames = app.model().live().frames();
            QQuickItem* name = findItem(app.mainWindow()->contentItem(), "StageName");
            if (!shown && !frames.empty() && frames.size() == size_t(i + 1) && name &&
                name->property("text").toString().toStdString() == frames.front().storedName) {
                shown = true;
                staged.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            return stored && shown;
        });
    }
    const double core = median(recorded), stage = median(staged);
    std::printf("injected photo, median of %zu: original recorded %.1f ms, frame on the stage %.1f ms, ratio %.2f\n",
                staged.size(), core, stage, core > 0 ? stage / core : 0);
    app.shutdown();
    return 0;
}
