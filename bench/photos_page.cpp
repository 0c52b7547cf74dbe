// The Photos page model at 100,000 photos through a started application model: from a SetRating
// sent through Commands to the page publishing the changed row (the change-driven refresh), and
// ten keystrokes in one turn of the main thread against ten separate re-reads.
#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library_fill.h"
#include "link/commands.h"
#include "model/app_model.h"
#include "turn_until.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 100'000;

// How long the page may take to load, or to show one rating.
constexpr std::chrono::seconds kWaitLimit{60};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const fs::path root = fs::temp_directory_path() / "tambri_bench_photos_page";
    fs::remove_all(root);
    fs::create_directories(root / "resources");
    fs::copy_file(TAMBRI_QUERIES, root / "resources" / "queries.sql");
    const tambri::Session::Places places{root / "data", root / "Pictures", root / "resources"};
    tambri::MemoryDefaults defaults;
    tambri::MemoryCredentialStore credentials;
    std::string database;
    {
        tambri::AppModel first(places, defaults, credentials);
        first.start(false, {});
        database = first.session().databasePath();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, libraryFillSql(kPhotos, 500).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "the library could not be filled\n");
        return 1;
    }
    sqlite3_close(db);

    tambri::AppModel model(places, defaults, credentials);
    model.start(false, {});
    model.setMode(tambri::Mode::photos);
    tambri::PhotosModel& photos = model.photos();
    if (!qz::bench::turnUntil("the page to load its first 1,000 photos", kWaitLimit,
                              [&] { return photos.shown().size() == 1000; }))
        return 1;
    // The first change refreshes at once; later ones wait out the throttle, so each rating is sent
    // after the last refresh's gap has passed.
    std::vector<double> looks;
    QObject::connect(&model, &tambri::AppModel::lookEnded, [&](double seconds) { looks.push_back(seconds * 1000); });
    std::vector<double> ratings;
    std::vector<double> sendTimes;
    for (int i = 0; i < 10; ++i) {
        qz::bench::turnFor(std::chrono::milliseconds(600));
        const std::string uuid = photos.shown()[static_cast<size_t>(i)].uuid;
        const int64_t stars = (photos.shown()[static_cast<size_t>(i)].rating + 1) % 6;
        const auto start = Clock::now();
        tambri::Commands::setRating(uuid, stars);
        sendTimes.push_back(millisecondsSince(start));
        if (!qz::bench::turnUntil("a rating to show on the page", kWaitLimit,
                                  [&] { return photos.shown()[static_cast<size_t>(i)].rating == stars; }))
            return 1;
        ratings.push_back(millisecondsSince(start));
    }
    std::sort(ratings.begin(), ratings.end());
    std::sort(looks.begin(), looks.end());

    // Ten keystrokes in one turn: one re-read with the last text.
    const std::string typed = "img_0042";
    auto start = Clock::now();
    for (size_t i = 1; i <= 10; ++i)
        photos.setNeedle(typed.substr(0, std::min(i, typed.size())) + (i > typed.size() ? "0" : ""));
    QCoreApplication::processEvents();
    const double oneTurn = millisecondsSince(start);
    photos.setNeedle("");
    QCoreApplication::processEvents();
    start = Clock::now();
    for (size_t i = 1; i <= 10; ++i) {
        photos.setNeedle(typed.substr(0, std::min(i, typed.size())) + (i > typed.size() ? "1" : ""));
        QCoreApplication::processEvents();
    }
    const double tenTurns = millisecondsSince(start);

    std::printf("photos page at %d photos\n", kPhotos);
    std::printf("rating sent to row shown: median %.1f ms, slowest %.1f ms (goal under 100 ms)\n", ratings[5],
                ratings.back());
    std::sort(sendTimes.begin(), sendTimes.end());
    std::printf("sending the rating: median %.1f ms\n", sendTimes[5]);
    if (!looks.empty())
        std::printf("change-driven refreshes: %zu, median %.1f ms\n", looks.size(), looks[looks.size() / 2]);
    std::printf("ten keystrokes in one turn: %.1f ms; in ten turns (ten re-reads): %.1f ms; ratio %.2f\n", oneTurn,
                tenTurns, oneTurn / std::max(1e-9, tenTurns));
    model.session().close();
    fs::remove_all(root);
    return 0;
}
