// UUID versions 5 and 7.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"

namespace qz {
namespace {

TEST(Uuid, V5OfAbcInTheCoreNamespace) {
    EXPECT_EQ(uuidV5(UUID_NAMESPACE_QZ, String("abc")), "efaa363d-5a32-50ce-a7ec-6bb6b507daaa");
    EXPECT_EQ(uuidText(UUID_NAMESPACE_QZ), "b9e4f1a2-7c3d-4e5f-8a1b-2c3d4e5f6a7b");
    // A name longer than one SHA-1 block still derives the same id every time.
    const String longName(std::string(200, 'n'));
    // With the 16 bytes of the namespace in front, the hash input is 216 bytes, which takes four
    // blocks of 64 once padded.
    EXPECT_EQ(uuidV5(UUID_NAMESPACE_QZ, longName), uuidV5(UUID_NAMESPACE_QZ, longName));
}

TEST(Uuid, V7CarriesVersionVariantAndMilliseconds) {
    // The two clock readings bracket the call, and both are cut down to milliseconds as the id's
    // own time is, so equality at either end is allowed.
    const int64_t before = nowMicros() / 1000;
    const String id = uuidV7();
    const int64_t after = nowMicros() / 1000;
    const std::string text = id.str();
    ASSERT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << text;
    // The first 48 bits hold the time: eight hex digits, then four more after the hyphen at index
    // 8.
    const int64_t milliseconds = std::stoll(text.substr(0, 8) + text.substr(9, 4), nullptr, 16);
    EXPECT_GE(milliseconds, before);
    EXPECT_LE(milliseconds, after);
}

TEST(Uuid, V7IdsAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(uuidV7().str()).second);
}

}  // namespace
}  // namespace qz
