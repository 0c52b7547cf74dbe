// Addresses under a server's base: the base's trailing "/" dropped once, path segments and query
// values escaped so any text arrives as one segment or one value.
#include <gtest/gtest.h>

#include "sync/qzsync_http.h"

namespace qz {
namespace {

TEST(HttpUrl, SegmentsAndValuesAreEscapedAndJoined) {
    EXPECT_EQ(httpUrl("https://api.example/", {"api", "photos"}, {{"limit", "200"}, {"since", ""}}),
              "https://api.example/api/photos?limit=200&since=");
    EXPECT_EQ(httpUrl("https://api.example", {"ratings"}), "https://api.example/ratings");
    EXPECT_EQ(httpUrl("https://api.example//", {"ratings"}), "https://api.example//ratings");  // only one dropped
    EXPECT_EQ(httpUrl("https://api.example/v2", {"api", "photos", "0f3c-AB_9.x~", "holders"}),
              "https://api.example/v2/api/photos/0f3c-AB_9.x~/holders");
    EXPECT_EQ(httpUrl("http://h", {"api", "photos"}, {{"since", "a b&c+d/\xC3\xA9"}}),
              "http://h/api/photos?since=a%20b%26c%2Bd%2F%C3%A9");
    EXPECT_EQ(httpUrl("http://h", {"a b&c+d/\xC3\xA9", "?#%"}), "http://h/a%20b%26c%2Bd%2F%C3%A9/%3F%23%25");
    EXPECT_EQ(httpUrl("http://h", {"photos", "..", "download"}), "http://h/photos/%2E%2E/download");
    EXPECT_EQ(httpUrl("http://h", {"thumbnails", "."}), "http://h/thumbnails/%2E");
    EXPECT_EQ(httpUrl("http://h", {"a.b", "...", ".x"}), "http://h/a.b/.../.x");
    EXPECT_EQ(httpEscape(std::string("\x00\x7F\xFF", 3)), "%00%7F%FF");
}

}  // namespace
}  // namespace qz
