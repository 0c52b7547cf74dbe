// A tethered shoot through the whole program, headless: each injected photo timed until the core
// has recorded its original (the rendition row the core announces as added) and until its frame's
// name is on the Live page's stage; printed side by side with the ratio. Then 24-megapixel frames
// with no embedded pictures, each timed from the injection until the stage has drawn its display
// copy (the picture painted, not the name), p50 and p99, next to vipsthumbnail making the same
// 1620-pixel copy of the same file as a process of its own in the same run.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "goal_line.h"
#include "link/event_bridge.h"
#include "shell/home.h"
#include "shell/tambri_app.h"
#include "turn_until.h"

// One process hosts the application, the virtual camera and the measuring, so everything happens
// while main turns the event loop through turnUntil. Each timed shot follows the same pattern:
// read the baseline counts, start the clock, inject the file, then poll until the counts or the
// stage differ from the baseline. Recording is observed from outside, through a separate read-only
// connection to the library's database, while the stage is observed by searching the window's item
// tree. The baselines must be read before the injection, or a quick result would be taken for an
// old one.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long one step may take: the start, or one photo until it is recorded and on the stage.
constexpr std::chrono::seconds kStepLimit{30};

// Searches depth first and returns the first match, or null when the root is null or nothing
// matches. It follows childItems, the visual tree, so it also reaches items whose QObject parent
// lies elsewhere.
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

// Opens a fresh connection for each call, so a poll sees what has been committed by then. A failed
// read gives -1, which is never above an earlier count, so a poll that meets it simply goes on
// waiting.
int renditions(const std::string& database, const char* kind) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM renditions WHERE kind = ?", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(statement, 1, kind, -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    // Closing is needed after a failed open too, since SQLite usually hands out a handle even
    // then; closing or finalizing null does nothing.
    sqlite3_close(db);
    return count;
}

int originals(const std::string& database) { return renditions(database, "original"); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: of 20 times, index 10, the
    // eleventh smallest.
    return values.empty() ? 0 : values[values.size() / 2];
}

// The value below which that share of the values lie (nearest rank).
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    // With 30 values a share of 0.5 gives rank 15, index 14, and 0.99 gives ceil(29.7) = 30, index
    // 29. The p99 of 30 runs is therefore the slowest run.
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// 6000 x 4000 with detail in it, written as a plain JPEG: no Exif thumbnail, no preview.
bool writeLargeFrame(const QString& path) {
    QImage picture(6000, 4000, QImage::Format_RGB32);
    // A fixed start value makes the noise, and so the picture, the same on each run of the
    // benchmark.
    uint32_t noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = int(noise >> 28) - 8;
            const int light = int(128 + 60 * std::sin(x / 37.0) * std::cos(y / 53.0) + grain);
            // Light stays between 60 and 195, but red gains up to 99 towards the bottom row (3999
            // / 40) and can reach 294, so it has to be clamped to fit a byte.
            row[x] = qRgb(std::clamp(light + y / 40, 0, 255), std::clamp(light, 0, 255), std::clamp(255 - light, 0, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(picture);
}

// vipsthumbnail making the 1620-pixel copy, as a process; its wall time in ms, or -1.
double vipsDisplayCopy(const QString& source, const QString& output) {
    const std::string input = source.toStdString();
    // The bracketed suffix is read by libvips as save options for the output, not as part of the
    // file name.
    const std::string target = output.toStdString() + "[Q=85]";
    // The argument list holds pointers into input and target, so both strings must outlive the
    // spawn, and it must end with a null pointer. The casts only satisfy the char* signature;
    // posix_spawnp does not change the texts.
    std::vector<char*> arguments = {const_cast<char*>("vipsthumbnail"), const_cast<char*>(input.c_str()),
                                    const_cast<char*>("--size"), const_cast<char*>("1620"),
                                    const_cast<char*>("-o"), const_cast<char*>(target.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    // Looks the program up on PATH and returns an error number rather than setting errno, so
    // anything but 0 means that no process was started.
    if (posix_spawnp(&child, "vipsthumbnail", nullptr, nullptr, arguments.data(), environ) != 0)
        return -1;
    int status = 0;
    // Waiting both reaps the child and ends the timing, so process start and exit are part of the
    // figure. A child killed by a signal fails WIFEXITED and counts as a failure, as does a
    // non-zero exit.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return since(start);
}

// Hands the file to the attached virtual camera as a new shot; false, saying so, when no camera is
// attached or the core refused the request.
bool inject(tambri::TambriApp& app, const QString& path) {
    const std::optional<tambri::Session::AttachedCamera> camera = app.model().session().attachedCamera();
    // The call reports success with a non-zero value, the reverse of the usual C convention.
    if (camera && tambriInjectPhoto(camera->device, path.toUtf8().constData()) != 0)
        return true;
    std::fprintf(stderr, "could not inject %s: %s\n", path.toUtf8().constData(),
                 camera ? "the core refused the request" : "no camera is attached");
    return false;
}

}  // namespace

// Returns 1 as soon as a step fails or runs out of time. A missed goal does not change the exit
// status.
int main(int argc, char** argv) {
    // Declared first so that it is destroyed last: the directory is removed only after the
    // application objects below are gone.
    QTemporaryDir home;
    // These variables have to be set before Qt or the application looks up its directories, so
    // that the run keeps out of the user's own data and settings.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come before
    // it. Together with the software backend it lets the run do without a display or a GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    // The application is given pointers to the defaults and the credentials, so both are declared
    // before it and outlive it.
    tambri::SettingsDefaults defaults(home.filePath("Tambri.conf"));
    defaults.setInteger("sessionAtStart", 0);
    tambri::MemoryCredentialStore credentials;
    tambri::Session::Places places = tambri::Home::places();
    places.resources = TAMBRI_RESOURCES_DIR;
    tambri::TambriApp app({places, &defaults, &credentials, nullptr, {"tambri", "--virtual-camera"},
                           home.path().toStdString(), std::nullopt});
    // Waiting for the camera as well as the start matters because inject fails while none is
    // attached.
    if (!app.load() || !qz::bench::turnUntil("the program to start with its virtual camera attached", kStepLimit, [&] {
            return app.started() && app.model().session().attachedCamera();
        }))
        return 1;
    app.model().setMode(tambri::Mode::live);
    const std::string database = app.model().session().databasePath();
    std::vector<double> recorded, staged;
    for (int i = 0; i < 20; ++i) {
        const QString path = home.filePath(QString("SHOT_%1.JPG").arg(i, 4, 10, QChar('0')));
        QImage picture(1600, 1067, QImage::Format_RGB32);
        // The hues run 0, 17, 34 up to 323, so no two of the twenty files show the same colour.
        // Drawing and writing happen before the clock starts.
        picture.fill(QColor::fromHsv(i * 17 % 360, 160, 200));
        QImageWriter(path, "jpeg").write(picture);
        const int before = originals(database);
        const auto start = Clock::now();
        if (!inject(app, path))
            return 1;
        // Each flag latches once its event has been seen, so one photo adds one time to each list
        // however often the condition is polled, and in whichever order the two events come.
        bool stored = false, shown = false;
        const std::string what = "injected photo " + std::to_string(i + 1) + " of 20 to be recorded and on the stage";
        const bool ok = qz::bench::turnUntil(what.c_str(), kStepLimit, [&] {
            if (!stored && originals(database) > before) {
                stored = true;
                recorded.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            const auto& frames = app.model().live().frames();
            QQuickItem* name = findItem(app.mainWindow()->contentItem(), "StageName");
            // The frame count ties the match to this shot. While the third photo (i = 2) is on its
            // way there are still two frames, and the stage name may well equal the front frame's
            // name, but both belong to the second photo.
            if (!shown && !frames.empty() && frames.size() == size_t(i + 1) && name &&
                name->property("text").toString().toStdString() == frames.front().storedName) {
                shown = true;
                staged.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            return stored && shown;
        });
        if (!ok) {
            std::fprintf(stderr, "  its original %s recorded, its frame %s on the stage\n", stored ? "was" : "was not",
                         shown ? "was" : "was not");
            return 1;
        }
    }
    const double core = median(recorded), stage = median(staged);
    std::printf("injected photo, median of %zu: original recorded %.1f ms, frame on the stage %.1f ms\n",
                staged.size(), core, stage);
    std::printf("frame on the stage / original recorded:  %.2fx (no goal set)\n", core > 0 ? stage / core : 0);

    // 24 megapixels without embedded pictures: injection to the display copy painted on the stage.
    const QString large = home.filePath("LARGE.JPG");
    if (!writeLargeFrame(large)) {
        std::fprintf(stderr, "could not write %s\n", large.toUtf8().constData());
        return 1;
    }
    QQuickWindow* window = app.mainWindow();
    int swaps = 0;
    // The direct connection runs the count inside the signal's emission instead of queueing it, so
    // swaps is up to date as soon as the signal has been delivered.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++swaps; }, Qt::DirectConnection);
    std::vector<double> drawn, vips, keptAt, thumbnailAt, displayAt;
    // The first frame of this size is a warm-up (its buffers are grown once) and is not counted.
    constexpr int kRuns = 30;
    // Starting at -1 gives 31 injections of which 30 count, and explains the i + 2 in the message:
    // the warm-up is frame 1 of 31.
    for (int i = -1; i < kRuns; ++i) {
        const int before = originals(database);
        const int thumbnailsBefore = renditions(database, "original-thumbnail");
        const int displaysBefore = renditions(database, "original-display");
        const size_t framesBefore = app.model().live().frames().size();
        const auto start = Clock::now();
        if (!inject(app, large))
            return 1;
        int swapsWhenReady = -1;
        // Zero means not seen yet; each time is set by the first poll that finds its count above
        // the baseline.
        double kept = 0, thumbnail = 0, display = 0;
        const std::string what = "24-megapixel frame " + std::to_string(i + 2) + " of " + std::to_string(kRuns + 1) +
                                 " to be drawn on the stage with its display copy";
        const bool ok = qz::bench::turnUntil(what.c_str(), kStepLimit, [&] {
            if (kept == 0 && originals(database) > before)
                kept = since(start);
            if (thumbnail == 0 && renditions(database, "original-thumbnail") > thumbnailsBefore)
                thumbnail = since(start);
            if (display == 0 && renditions(database, "original-display") > displaysBefore)
                display = since(start);
            const auto& frames = app.model().live().frames();
            // Drawing is detected in two steps. The first waits until the stage picture has loaded
            // the new frame's display copy and notes the swap count; the second waits for a later
            // swap. If 41 swaps were counted when the picture became ready, the condition holds
            // from the 42nd on.
            if (swapsWhenReady < 0) {
                QQuickItem* picture = findItem(window->contentItem(), "StagePicture");
                // Without the comparison with framesBefore, the previous frame, still in front
                // with its picture loaded, would pass at once.
                if (frames.size() > framesBefore && !frames.front().displayPath.empty() &&
                    picture && picture->property("path").toString().toStdString() == frames.front().displayPath &&
                    picture->property("status").toInt() == 1 /* Image.Ready */) {
                    swapsWhenReady = swaps;
                    // Asks for another frame, because a scene with nothing left to change may not
                    // be repainted and the swap count would then stand still until the time limit.
                    window->update();
                }
                return false;
            }
            return swaps > swapsWhenReady;  // the next frame shows it
        });
        if (!ok)
            return 1;
        if (i < 0)
            continue;
        drawn.push_back(since(start));
        keptAt.push_back(kept);
        thumbnailAt.push_back(thumbnail);
        displayAt.push_back(display);
        // Runs after the frame's time has been taken, so the child process adds nothing to it. The
        // wait blocks this thread, and the event loop stands still meanwhile.
        vips.push_back(vipsDisplayCopy(large, home.filePath("vips.jpg")));
    }
    std::printf("24-megapixel frame, no embedded pictures, %zu runs after a warm-up: display copy drawn on the stage p50 %.1f ms, "
                "p99 %.1f ms\n",
                drawn.size(), percentile(drawn, 0.5), percentile(drawn, 0.99));
    std::printf("  on the way, p50: original recorded %.1f ms, thumbnail recorded %.1f ms, display copy recorded %.1f ms\n",
                percentile(keptAt, 0.5), percentile(thumbnailAt, 0.5), percentile(displayAt, 0.5));
    const auto atMost = [](const char* what, double milliseconds, double goal) {
        qz::bench::printGoalLine(what, milliseconds, " ms", goal, qz::bench::Goal::AtMost);
    };
    atMost("display copy drawn on the stage, p50", percentile(drawn, 0.5), 250);
    atMost("display copy drawn on the stage, p99", percentile(drawn, 0.99), 500);
    // A single failed run drops the whole comparison, because its -1 would sort below the real
    // times and shift the percentiles.
    if (std::any_of(vips.begin(), vips.end(), [](double ms) { return ms < 0; }))
        std::printf("vipsthumbnail did not run (scripts/install-deps bench installs it)\n");
    else {
        std::printf("vipsthumbnail, same file to a 1620-pixel copy, as a process: p50 %.1f ms, p99 %.1f ms\n",
                    percentile(vips, 0.5), percentile(vips, 0.99));
        std::printf("stage p50 / vips p50 (lower is better):  %.2fx (no goal set)\n",
                    percentile(drawn, 0.5) / percentile(vips, 0.5));
    }
    // Shuts down while the settings, the credentials and the QGuiApplication still exist.
    app.shutdown();
    return 0;
}
