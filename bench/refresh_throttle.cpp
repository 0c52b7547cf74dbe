// A folder import of 2,000 photos through a started application model on the live page, counting
// the refreshes and the main-thread time they take: throttled as the model does it (one refresh per
// max(3 x the last one's duration, 0.15 s)), side by side with the same import refreshed on every
// core event. Prints both and the ratio.
#include <QCoreApplication>

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/commands.h"
#include "model/app_model.h"
#include "turn_until.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;

bool writeTinyJpeg(const fs::path& path, int shade) {
    std::vector<unsigned char> pixels(16 * 16 * 3, static_cast<unsigned char>(shade));
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(encoder, pixels.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80, 0) == 0;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
    tjDestroy(encoder);
    return ok;
}

// How long the listing, or the import, of the folder may take.
constexpr std::chrono::seconds kWaitLimit = std::chrono::minutes(10);

struct Outcome {
    int refreshes = 0;
    double refreshSeconds = 0;
    double wallSeconds = 0;
};

// Imports the folder into a fresh library on the live page; throttled, or refreshed per event.
std::optional<Outcome> importWith(bool throttled, const fs::path& root, const fs::path& folder) {
    fs::remove_all(root / "data");
    fs::create_directories(root / "resources");
    fs::copy_file(TAMBRI_QUERIES, root / "resources" / "queries.sql", fs::copy_options::overwrite_existing);
    tambri::MemoryDefaults defaults;
    tambri::MemoryCredentialStore credentials;
    tambri::AppModel model(tambri::Session::Places{root / "data", root / "Pictures", root / "resources"}, defaults,
                           credentials);
    Outcome outcome;
    if (throttled) {
        QObject::connect(&model, &tambri::AppModel::lookEnded, [&](double seconds) {
            ++outcome.refreshes;
            outcome.refreshSeconds += seconds;
        });
        model.start(true, {});
    } else {
        // The same road without the flag and the throttle: a refresh for every event.
        if (!model.session().open(true, [&model, &outcome] {
                QMetaObject::invokeMethod(&model, [&model, &outcome] {
                    const auto start = Clock::now();
                    model.refresh(true);
                    ++outcome.refreshes;
                    outcome.refreshSeconds += std::chrono::duration<double>(Clock::now() - start).count();
                }, Qt::QueuedConnection);
            }) ||
            !model.read().open(model.session().databasePath(), (root / "resources" / "queries.sql").string()))
            return std::nullopt;
    }
    model.setMode(tambri::Mode::live);
    const auto start = Clock::now();
    tambri::Commands::scanFiles(folder.string(), false);
    // The folder's own row: the camera started beside it has one too.
    const auto listed = [&] {
        const auto sources = model.read().query("import_sources", {});
        if (sources)
            for (const auto& source : *sources)
                if (source.at(0) == folder.string())
                    return source.at(4) == "done";
        return false;
    };
    if (!qz::bench::turnUntil("the folder's listing to end", kWaitLimit, listed))
        return std::nullopt;
    tambri::Commands::importFiles(folder.string(), {}, false, "", false);
    if (!qz::bench::turnUntil("every file of the folder to be in the library", kWaitLimit, [&] {
            const auto count = model.read().query("library_count", {});
            return count && !count->empty() && count->front().at(0) == std::to_string(kFiles);
        }))
        return std::nullopt;
    outcome.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const fs::path root = fs::temp_directory_path() / "tambri_bench_refresh";
    fs::remove_all(root);
    const fs::path folder = root / "Card" / "DCIM";
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i)
        writeTinyJpeg(folder / ("IMG_" + std::to_string(10000 + i) + ".JPG"), i % 256);
    const std::optional<Outcome> throttled = importWith(true, root, root / "Card");
    const std::optional<Outcome> everyEvent = importWith(false, root, root / "Card");
    fs::remove_all(root);
    if (!throttled || !everyEvent) {
        std::fprintf(stderr, "an import did not finish\n");
        return 1;
    }
    std::printf("import of %d files     refreshes  main-thread refresh time  wall time\n", kFiles);
    std::printf("throttled              %9d  %22.3f s  %7.2f s\n", throttled->refreshes, throttled->refreshSeconds,
                throttled->wallSeconds);
    std::printf("refreshed every event  %9d  %22.3f s  %7.2f s\n", everyEvent->refreshes, everyEvent->refreshSeconds,
                everyEvent->wallSeconds);
    std::printf("refreshes, throttled / every event (lower is better):  %.3fx (no goal set)\n",
                static_cast<double>(throttled->refreshes) / std::max(1, everyEvent->refreshes));
    std::printf("refresh time, throttled / every event (lower is better):  %.3fx (no goal set)\n",
                throttled->refreshSeconds / std::max(1e-9, everyEvent->refreshSeconds));
    return 0;
}
