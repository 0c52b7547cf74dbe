// Server letters and typed pairing codes.
#include <gtest/gtest.h>

#include "sync/qzsync_servers.h"

namespace qz {
namespace {

TEST(SyncServers, LettersInEitherCase) {
    ASSERT_NE(syncServerForLetter('p'), nullptr);
    EXPECT_EQ(syncServerForLetter('p'), syncServerForLetter('P'));
    EXPECT_EQ(syncServerForLetter('P')->letter, 'P');
    EXPECT_EQ(syncServerForLetter('s')->letter, 'S');
    EXPECT_EQ(syncServerForLetter('S')->apiUrl, syncServerForLetter('S')->webUrl);
    EXPECT_EQ(syncServerForLetter('x'), nullptr);
    EXPECT_EQ(syncServerForLetter('1'), nullptr);
    for (char letter : {'P', 'S'}) {
        const std::string api = syncServerForLetter(letter)->apiUrl.str();
        EXPECT_EQ(api.rfind("https://", 0), 0u);
        EXPECT_NE(api.back(), '/');
    }
}

struct CodeCase {
    const char* typed;
    char server;  // 0: unusable
    const char* code;
};

TEST(SyncServers, PairCodes) {
    const CodeCase cases[] = {
        {"S-ABC-DEF", 'S', "ABCDEF"},
        {"s-abc-def", 'S', "ABCDEF"},
        {"S ABC DEF", 'S', "ABCDEF"},
        {"SABCDEF", 'S', "ABCDEF"},
        {"S--ABC--DEF", 'S', "ABCDEF"},
        {"  p - 2 3 4 5 6 7 ", 'P', "234567"},
        {"S-ABC-DE", 0, nullptr},      // five characters
        {"S-ABC-DEFG", 0, nullptr},    // seven characters
        {"S-ABI-DEF", 0, nullptr},     // I is not in the alphabet
        {"S-ABO-DEF", 0, nullptr},
        {"S-AB0-DEF", 0, nullptr},
        {"S-AB1-DEF", 0, nullptr},
        {"X-ABC-DEF", 0, nullptr},     // no server X
        {"D-ABC-DEF", 0, nullptr},     // no development server named
        {"S\tABC-DEF", 0, nullptr},
        {"S_ABCDEF", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = syncParsePairCode(c.typed);
        if (!c.server) {
            EXPECT_FALSE(parsed.has_value()) << c.typed;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.typed;
        EXPECT_EQ(parsed->server->letter, c.server);
        EXPECT_EQ(parsed->code, c.code);
    }
}

TEST(SyncServers, DevelopmentServerComesFromTheEnvironment) {
    setenv("TAMBRI_DEV_SERVER", "http://127.0.0.1:8080//", 1);
    const SyncServer* dev = syncServerForLetter('d');
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->letter, 'D');
    EXPECT_EQ(dev->apiUrl, "http://127.0.0.1:8080");
    EXPECT_EQ(syncParsePairCode("D-ABC-DEF")->server, dev);
}

}  // namespace
}  // namespace qz
