// What a pull pass does with an answer too large for any honest page: the listing is refused as a
// transport failure with one warning, before it is parsed, and nothing of it is applied.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "db/qzdm_photos.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_tags.h"
#include "support/log_capture.h"
#include "support/pull_fixture.h"
#include "sync/qzsync_pull.h"

namespace qz {
namespace {

constexpr const char* kServer = "t";

// A JSON array of records made by `record` from their index, a little over the JSON cap.
std::string listingOverTheCap(const std::function<std::string(size_t)>& record) {
    std::string listing = "[";
    for (size_t i = 0; listing.size() <= kHttpJsonLimitBytes; ++i)
        listing += (i == 0 ? "" : ",") + record(i);
    return listing + "]";
}

class PullLimits : public test::PullStoreTest {};

TEST_F(PullLimits, AListingOverSixteenMebibytesIsRefusedWithOneWarningAndNothingApplied) {
    const String target = newPhoto(camera);
    const struct {
        const char* name;
        const char* path;
        const char* kind;
        std::string body;
    } cases[] = {
        {"photos", "/api/photos", "photos", listingOverTheCap([&](size_t i) {
             return fmt::format(R"({{"uuid":"p{}","cursor":"c{}","camera_uuid":"{}","seqnum":{},"width":64,"height":48}})",
                                i, i, camera.str(), i + 1);
         })},
        {"tags", "/api/tags", "tags", listingOverTheCap([&](size_t i) {
             return fmt::format(R"({{"target":0,"target_uuid":"{}","tag":"t{}","created_at":1,"cursor":"c{}"}})",
                                target.str(), i, i);
         })},
    };
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        server.addFault({.method = "GET", .path = c.path, .status = 200, .body = c.body, .contentType = "application/json"});
        const std::optional<String> before = dmGetPullCursor(String(kServer), String(c.kind));
        const size_t logged = log.lines().size();

        const PullResult result =
            syncPullOnce(*client, base(), token, folder(), SyncLevel::Library, {}, String(kServer));

        EXPECT_FALSE(result.unauthorized);
        EXPECT_EQ(dmGetPullCursor(String(kServer), String(c.kind)), before);
        EXPECT_FALSE(dmGetPhoto(String("p0")).has_value());
        EXPECT_TRUE(dmGetTags(TagTarget::Photo, target).empty());
        std::vector<std::string> warnings;
        const std::vector<test::LoggedLine> lines = log.lines();
        for (size_t i = logged; i < lines.size(); ++i)
            if (lines[i].level == QZ_LOG_WARNING)
                warnings.push_back(lines[i].text);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("failed: the answer announces more than 16 MiB"), std::string::npos) << warnings[0];
    }
}

}  // namespace
}  // namespace qz
