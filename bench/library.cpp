// The library data model at 100,000 photos: inserting photos, each with a rating, a tag and a
// session link, through the data-model operations (reported as photos per second), then the
// listings that read the whole library at that size, the heaviest being the missing-thumbnail scan.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/qzcore_format.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace {

constexpr int kPhotos = 100'000;
constexpr int kPhotosPerSession = 500;
constexpr int kTagWords = 40;

// A library file in a temp folder with the event queue delivering, as in the running core.
struct Library {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "qzbench_library";
    bool filled = false;

    Library() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        qz::eventOpen([](const uint8_t*, size_t) {},
                      qz::buildEvent(qz::EventKind::Resync, 0, 0, 0, qz::Status::Ok, qz::TableId::None));
        qz::dbOpen(qz::String((dir / "tambri_db.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup);
    }
    ~Library() {
        qz::dbClose();
        qz::eventClose();
        std::filesystem::remove_all(dir);
    }

    // False when an operation failed.
    bool fill() {
        const std::optional<qz::String> camera =
            qz::dmRegisterCamera(qz::CameraModelT{qz::String(), qz::String("Canon"), qz::String("EOS R5")},
                                 qz::String("1"));
        if (!camera)
            return false;
        qz::String session;
        for (int i = 0; i < kPhotos; ++i) {
            const int64_t time = 1'700'000'000'000'000 + int64_t{i} * 1'000'000;
            if (i % kPhotosPerSession == 0) {
                const std::optional<qz::String> opened = qz::dmInsertSession(
                    qz::CaptureSessionT{qz::String(), 0, qz::format("Shoot {}", i), qz::String("Ana"), time, 0});
                if (!opened)
                    return false;
                session = *opened;
            }
            qz::PhotoT photo;
            photo.camera_uuid = *camera;
            photo.camera_filename = qz::format("IMG_{:05}.CR3", i);
            photo.captured_at = time;
            photo.recorded_at = time;
            photo.origin = qz::PhotoOrigin::Capture;
            const std::optional<qz::String> uuid = qz::dmInsertPhoto(photo);
            if (!uuid || !qz::dmSetRating(qz::RatingT{*uuid, static_cast<int8_t>(i % 6), time}) ||
                !qz::dmAddTag(qz::TagTarget::Photo, *uuid, qz::format("tag {}", i % kTagWords), time) ||
                !qz::dmSetPhotoSession(qz::PhotoSessionT{*uuid, session, time}))
                return false;
        }
        filled = true;
        return true;
    }
};

Library& library() {
    static Library instance;
    return instance;
}

void InsertPhotos(benchmark::State& state) {
    for (auto _ : state)
        if (library().filled || !library().fill())
            state.SkipWithError("the library could not be filled");
    state.counters["photos_per_second"] = benchmark::Counter(kPhotos, benchmark::Counter::kIsRate);
}

// Runs a listing over the filled library and reports how many rows it gave.
template <typename List>
void Listing(benchmark::State& state, List list) {
    if (!library().filled && !library().fill()) {
        state.SkipWithError("the library could not be filled");
        return;
    }
    size_t rows = 0;
    for (auto _ : state)
        rows = list().size();
    state.counters["rows"] = static_cast<double>(rows);
}

void PhotosMissingThumbnail(benchmark::State& state) {
    Listing(state, [] { return qz::dmGetPhotosMissingRendition(qz::String("original-thumbnail"), kPhotos); });
}
void UnsyncedPhotoUuids(benchmark::State& state) { Listing(state, qz::dmGetUnsyncedPhotoUuids); }
void UnsyncedRatingPhotoUuids(benchmark::State& state) { Listing(state, qz::dmGetUnsyncedRatingPhotoUuids); }
void UnsyncedTags(benchmark::State& state) { Listing(state, qz::dmGetUnsyncedTags); }
void UnsyncedPhotoSessions(benchmark::State& state) { Listing(state, qz::dmGetUnsyncedPhotoSessions); }
void SessionPhotoUuids(benchmark::State& state) {
    Listing(state, [] { return qz::dmGetSessionPhotoUuids(qz::dmGetSessions().front().uuid); });
}

}  // namespace

BENCHMARK(InsertPhotos)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(PhotosMissingThumbnail)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnsyncedPhotoUuids)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnsyncedRatingPhotoUuids)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnsyncedTags)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnsyncedPhotoSessions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SessionPhotoUuids)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
