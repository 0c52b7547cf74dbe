// libFuzzer target over the pull's metadata appliers, writing into one library made in a temp folder
// for the whole run. The input is read as a listing body (an object as a listing of one) and every
// object in it goes to each applier in the order a pass runs them. Beyond "no crash", what an
// applier accepted reads back (a record it passed over as out of range is not stored, and is no
// finding): a session with the listed fields and a deletion no earlier, a camera
// under its listed uuid, a rating from 0 to 5 whose update times are no earlier (and nothing
// stored for a rating a local request could not set), tags only on photos and sessions, and any
// stored histogram with
// 256 counts per channel adding up to its total.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "fuzz_check.h"
#include "sync/qzsync_pull.h"

namespace {

using nlohmann::json;
using qz::fuzz::check;

// The run's library: made and migrated at the first input, removed when the run ends normally.
class Library {
public:
    Library() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzfuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        m_dir = pattern;
        if (!qz::dbOpen(qz::String((m_dir / "library.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup)) {
            // The log is closed here, so say why the run stops before any input was tried.
            std::fprintf(stderr, "fuzz_pull_records: no library could be made in %s\n", m_dir.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            std::abort();
        }
    }
    // The library stays open to the end: this thread's connection is gone before a static object's
    // destructor could close it, so only the folder is removed.
    ~Library() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    std::filesystem::path m_dir;
};

void checkSession(const json& record) {
    const bool applied = qz::pull::applySession(record);
    const qz::String uuid = qz::pull::fieldString(record, "uuid");
    if (!applied || uuid.empty())
        return;
    // A record a local request could not make is passed over (the listing goes on), not stored:
    // a correct refusal, which is no finding.
    constexpr uint64_t kMaxTime = INT64_MAX;
    if (!qz::pull::fieldUpTo(record, "number", UINT32_MAX) || !qz::pull::fieldUpTo(record, "started_at", kMaxTime) ||
        !qz::pull::fieldUpTo(record, "deleted_at", kMaxTime))
        return;
    const std::optional<qz::CaptureSessionT> stored = qz::dmGetSession(uuid);
    check(stored.has_value());
    check(stored->number == static_cast<uint32_t>(qz::pull::fieldUint(record, "number")));
    check(stored->name == qz::pull::fieldString(record, "name"));
    check(stored->photographer == qz::pull::fieldString(record, "photographer"));
    check(stored->started_at == static_cast<int64_t>(qz::pull::fieldUint(record, "started_at")));
    check(stored->deleted_at >= static_cast<int64_t>(qz::pull::fieldUint(record, "deleted_at")));
}

void checkTag(const json& record) {
    (void)qz::pull::applyTag(record);
    const qz::String target = qz::pull::fieldString(record, "target_uuid");
    if (target.empty())
        return;
    for (const qz::TagTarget kind : {qz::TagTarget::Photo, qz::TagTarget::Session})
        for (const qz::String& tag : qz::dmGetTags(kind, target))
            check(!tag.empty());
    // No tag is ever stored on a target of another kind.
    for (const uint8_t other : {uint8_t{1}, uint8_t{3}, uint8_t{255}})
        check(qz::dmGetTags(static_cast<qz::TagTarget>(other), target).empty());
}

void checkCamera(const json& record) {
    const bool applied = qz::pull::applyCamera(record);
    const qz::String uuid = qz::pull::fieldString(record, "uuid");
    const bool named = !qz::pull::fieldString(record, "make").empty() || !qz::pull::fieldString(record, "model").empty();
    if (applied && named && qz::uuidTextValid(uuid.view()))
        check(qz::dmGetCamera(uuid).has_value());
}

void checkRating(const json& record) {
    const bool applied = qz::pull::applyRating(record);
    const qz::String photo = qz::pull::fieldString(record, "photo_uuid");
    if (!applied || photo.empty())
        return;
    const std::optional<qz::RatingT> stored = qz::dmGetRating(photo);
    if (stored)  // this record's or an earlier one's: never beyond what a local request may set
        check(stored->rating >= 0 && stored->rating <= 5);
    constexpr uint64_t kMaxTime = INT64_MAX;
    if (!qz::pull::fieldUpTo(record, "rating", 5) || !qz::pull::fieldUpTo(record, "updated_at", kMaxTime) ||
        !qz::pull::fieldUpTo(record, "culled_at", kMaxTime) ||
        !qz::pull::fieldUpTo(record, "culled_updated_at", kMaxTime))
        return;  // refused
    check(stored.has_value());
    check(stored->updated_at >= static_cast<int64_t>(qz::pull::fieldUint(record, "updated_at")));
    check(stored->culled_updated_at >= static_cast<int64_t>(qz::pull::fieldUint(record, "culled_updated_at")));
}

void checkHistogram(const json& record) {
    (void)qz::pull::applyHistogram(record);
    const qz::String photo = qz::pull::fieldString(record, "photo_uuid");
    if (photo.empty())
        return;
    const std::optional<qz::PhotoHistogramT> stored = qz::dmGetHistogram(photo);
    if (!stored)
        return;
    check(stored->total > 0);
    for (const auto* bins : {&stored->red, &stored->green, &stored->blue, &stored->luma}) {
        check(bins->size() == 256);
        check(std::accumulate(bins->begin(), bins->end(), uint64_t{0}) == stored->total);
    }
}

void applyAll(const json& record) {
    if (!record.is_object())
        return;
    checkSession(record);
    checkTag(record);
    checkCamera(record);
    checkRating(record);
    checkHistogram(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library library;
    const json listing = qz::pull::parseJsonBody(std::string_view(reinterpret_cast<const char*>(data), size));
    if (listing.is_array())
        for (const json& record : listing)
            applyAll(record);
    else
        applyAll(listing);
    return 0;
}
