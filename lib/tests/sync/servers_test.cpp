// Server letters and typed pairing codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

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

// The variable is read once per process, at the first lookup, so it is set in a fresh one.
TEST(SyncServers, DevelopmentServerComesFromTheEnvironment) {
#ifndef TAMBRI_DEV_BUILD
    GTEST_SKIP() << "a distributed build has no development server";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto lookUpTheDevelopmentServer = [] {
        setenv("TAMBRI_DEV_SERVER", "http://127.0.0.1:8080//", 1);
        const SyncServer* dev = syncServerForLetter('d');
        const auto parsed = syncParsePairCode("D-ABC-DEF");
        const bool found = dev && dev->letter == 'D' && dev->apiUrl == "http://127.0.0.1:8080" &&
                           dev->webUrl == dev->apiUrl && parsed && parsed->server == dev;
        std::exit(found ? 0 : 1);
    };
    EXPECT_EXIT(lookUpTheDevelopmentServer(), testing::ExitedWithCode(0), "");
}

// Without the development build the variable names nothing; the other letters answer as before.
TEST(SyncServers, OnlyADevelopmentBuildHasTheDevelopmentServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto lookUpWithTheVariableSet = [] {
        setenv("TAMBRI_DEV_SERVER", "http://127.0.0.1:8080", 1);
        const struct {
            char letter;
            bool developmentBuild;
            const SyncServer* server;
        } cases[] = {{'D', false, nullptr},
                     {'d', false, nullptr},
                     {'P', false, syncServerForLetterIn('P', true)},
                     {'s', false, syncServerForLetterIn('S', true)},
                     {'x', false, nullptr},
                     {'x', true, nullptr}};
        bool same = syncServerForLetterIn('D', true) != nullptr && syncServerForLetterIn('P', true) != nullptr;
        for (const auto& c : cases)
            same = same && syncServerForLetterIn(c.letter, c.developmentBuild) == c.server;
        std::exit(same ? 0 : 1);
    };
    EXPECT_EXIT(lookUpWithTheVariableSet(), testing::ExitedWithCode(0), "");
}

TEST(SyncServers, EachLetterAnswersItsOneRecord) {
    const SyncServer* production = syncServerForLetter('P');
    const SyncServer* staging = syncServerForLetter('S');
    ASSERT_NE(production, nullptr);
    ASSERT_NE(staging, nullptr);
    const struct {
        char letter;
        const SyncServer* server;
    } cases[] = {{'p', production}, {'P', production}, {'s', staging}, {'S', staging}, {'x', nullptr}, {'1', nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(syncServerForLetter(c.letter), c.server) << c.letter;
    EXPECT_EQ(production->letter, 'P');
    EXPECT_EQ(staging->letter, 'S');
    EXPECT_NE(production->apiUrl, staging->apiUrl);
}

// Separators anywhere are dropped and the code comes back as six upper-case code characters; a
// tab between the groups is not a separator.
TEST(SyncServers, CodeTextIsSixUpperCaseCharacters) {
    const struct {
        const char* typed;
        const char* code;  // null: unusable
    } cases[] = {
        {"-S-ABC-DEF-", "ABCDEF"},
        {" - s a-b c -- d e f - ", "ABCDEF"},
        {"p-hjk-mnp", "HJKMNP"},
        {"P 9 8 7 6 5 4", "987654"},
        {"S-ABC\tDEF", nullptr},
        {"P-ABC-DE-", nullptr},
        {"P-ABC-DEF-G", nullptr},
        {"X-234-567", nullptr},
        {"P-23I-567", nullptr},
        {"P-23O-567", nullptr},
        {"P-230-567", nullptr},
        {"P-231-567", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = syncParsePairCode(c.typed);
        if (!c.code) {
            EXPECT_FALSE(parsed.has_value()) << c.typed;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.typed;
        EXPECT_EQ(parsed->code, c.code) << c.typed;
        EXPECT_EQ(parsed->code.size(), 6u);
        for (char ch : parsed->code.view())
            EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '2' && ch <= '9')) << c.typed;
    }
}

// The records are made on the first lookup, so the race is run in a fresh process: two threads
// that make that lookup at once both get the one, fully built record.
TEST(SyncServers, TwoThreadsMakingTheFirstLookupSeeOneRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto raceTheFirstLookup = [] {
        std::latch start(2);
        const SyncServer* seen[2] = {};
        std::string apiUrls[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] {
                start.arrive_and_wait();
                seen[i] = syncServerForLetter(i == 0 ? 'p' : 'P');
                apiUrls[i] = seen[i] ? seen[i]->apiUrl.str() : std::string();
            });
        for (auto& thread : threads)
            thread.join();
        const bool one = seen[0] && seen[0] == seen[1] && seen[0] == syncServerForLetter('P') &&
                         seen[0]->letter == 'P' && apiUrls[0].starts_with("https://") && apiUrls[0] == apiUrls[1];
        std::exit(one ? 0 : 1);
    };
    EXPECT_EXIT(raceTheFirstLookup(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qz
