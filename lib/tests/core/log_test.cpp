// The log: the built-in line format, thread numbers, host sinks, and lines outside an open log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_log.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

// Exercises the process-wide log through its free functions: open, print, close, then look at what
// came out. With a null sink the built-in writer formats lines into the file at the given path,
// and the tests read that file back after logClose. With a callback the lines go to the host
// instead, and the tests collect them in a local vector or counter. Only one log can be open at a
// time, so TearDown closes it even when a failed ASSERT has left a test early; otherwise the next
// logOpen would be refused.
class LogTest : public testing::Test {
protected:
    void TearDown() override { logClose(); }
    test::TempDir dir;
    String path() const { return String((dir / "tambri_log.txt").string()); }
};

// However much is logged, the file stops at its cap with one line that says so, and the next open
// starts a file of its own.
TEST_F(LogTest, TheFileStopsAtItsCapAndSaysSo) {
    ASSERT_TRUE(logOpen(path(), nullptr));
    const String line(std::string(1000, 'x'));
    // Only message bytes are counted, not the time and level in front of them, so the file passes
    // its cap well before the loop ends: 36 MiB of text in lines of 1000 bytes is 37,749 calls.
    for (uint64_t written = 0; written < kLogFileLimitBytes + (uint64_t{4} << 20); written += line.size())
        logPrint(QZ_LOG_INFO, line);
    logClose();
    const std::string text = test::readFile(path().str());
    // The slack leaves room for one more line of just over 1000 bytes and the notice about the
    // cap.
    EXPECT_LT(text.size(), kLogFileLimitBytes + 2'000);
    // A logged line holds 1000 x's and the notice holds none, so the division counts the logged
    // lines and the 1 is the notice.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), 'x') / 1000 + 1);
    EXPECT_NE(text.rfind("[WARNING] log: the file reached its cap of 32 MiB - nothing more is written to it in this "
                         "run\n"),
              std::string::npos);
    EXPECT_EQ(text.find("cap of"), text.rfind("cap of"));  // said once

    ASSERT_TRUE(logOpen(path(), nullptr));
    logPrint(QZ_LOG_INFO, String("after"));
    logClose();
    EXPECT_NE(test::readFile(path().str()).find("after"), std::string::npos);
}

// On a full disk a line is written whole or not at all: one the disk took part of is cut off
// again, and the lines after it, once there is room, start on lines of their own.
TEST_F(LogTest, ALineTheDiskTookOnlyPartOfIsCutOffAgain) {
    test::PhotoDisk disk("QZ_TEST_LOG_DISK", "1m");
    // The parent only starts the child run of this same test; the disk is mounted and filled in
    // the child.
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(disk.mount(dir / "disk"));
    const String file((disk.folder() / "tambri_log.txt").string());
    ASSERT_TRUE(logOpen(file, nullptr));
    logPrint(QZ_LOG_INFO, String("before"));
    // The spare file has to be there before the disk is filled: removing it afterwards frees a
    // known 8192 bytes, so the 20000-byte message can be written only in part.
    const std::filesystem::path spare = disk.folder() / "spare";
    std::ofstream(spare) << std::string(8192, 's');
    disk.fill();
    std::filesystem::remove(spare);  // two pages of room, less than the next line
    logPrint(QZ_LOG_INFO, String(std::string(20000, 'x')));
    disk.empty();
    logPrint(QZ_LOG_INFO, String("after"));
    logClose();
    const std::string text = test::readFile(file.str());
    // Neither of the other two messages contains an x, so a single one would be a remnant of the
    // cut line.
    EXPECT_EQ(text.find('x'), std::string::npos);
    std::istringstream lines(text);
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d T0  \[INFO   \] (before|after))"))) << line;
        read.push_back(line.substr(line.find("] ") + 2));
    }
    EXPECT_EQ(read, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogTest, BuiltInWriterFormatsTimeThreadAndLevel) {
    ASSERT_TRUE(logOpen(path(), nullptr));
    logPrint(QZ_LOG_WARNING, String("text"));
    // Joined at once, so this line is in the file before the next one is printed.
    std::thread([] { logPrint(QZ_LOG_INFO, String("from another thread")); }).join();
    logPrintf(QZ_LOG_DEBUG, "camera {}: {} frames", 3, String("twelve"));
    logClose();
    const std::string text = test::readFile(path().str());
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d T0  \[WARNING\] text\n)")));
    // The number is left open because it depends on how many threads have logged earlier in the
    // process.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\d\d:\d\d:\d\d\.\d\d\d T\d+ *\[INFO   \] from another thread\n)")));
    EXPECT_STREQ(logLevelName(7), "?");  // a level no caller should send
    EXPECT_NE(text.find(" T0  [DEBUG  ] camera 3: twelve frames\n"), std::string::npos);
}

TEST_F(LogTest, ThreadNumbersFollowFirstLinesAndAreNeverReused) {
    std::vector<std::pair<int32_t, std::string>> lines;
    // The sink appends without a lock; that works because each thread is joined before the next
    // one starts or the vector is read.
    ASSERT_TRUE(logOpen(String(), [&](QzLogLevel, int64_t, int32_t thread, const char* text) {
        lines.emplace_back(thread, text);
    }));
    int32_t first = -1, second = -1;
    std::thread([&] { logPrint(QZ_LOG_INFO, String("a")); logPrint(QZ_LOG_INFO, String("a again")); }).join();
    first = lines.back().first;
    std::thread([&] { logPrint(QZ_LOG_INFO, String("b")); }).join();
    second = lines.back().first;
    EXPECT_EQ(lines[0].first, lines[1].first);
    EXPECT_GT(first, 0);
    // The first thread has already ended, yet its number is not handed out again.
    EXPECT_EQ(second, first + 1);
    logClose();
    ASSERT_TRUE(logOpen(String(), [&](QzLogLevel, int64_t, int32_t thread, const char* text) {
        lines.emplace_back(thread, text);
    }));
    std::thread([&] { logPrint(QZ_LOG_INFO, String("c")); }).join();
    // Closing and reopening the log does not restart the numbering.
    EXPECT_EQ(lines.back().first, second + 1);
}

TEST_F(LogTest, HostSinkMakesNoFileAndClosedLogDropsLines) {
    int received = 0;
    logPrint(QZ_LOG_INFO, String("before open"));
    // A path is passed together with the sink, and the sink wins: the last check finds no file
    // there.
    ASSERT_TRUE(logOpen(path(), [&](QzLogLevel, int64_t, int32_t, const char* text) {
        ++received;
        EXPECT_STREQ(text, "");  // the null String arrives as ""
    }));
    EXPECT_FALSE(logOpen(path(), nullptr));  // already open: the first sink stays
    logPrint(QZ_LOG_INFO, String());
    logClose();
    logPrint(QZ_LOG_INFO, String("after close"));
    // Of the three lines printed, only the one between open and close arrives, and it reaches the
    // first sink although a second open was tried.
    EXPECT_EQ(received, 1);
    EXPECT_FALSE(std::filesystem::exists(path().str()));
}

TEST_F(LogTest, ReopenTruncatesTheFile) {
    ASSERT_TRUE(logOpen(path(), nullptr));
    logPrint(QZ_LOG_INFO, String("first run"));
    logClose();
    // Opening again starts the file over instead of appending to it.
    ASSERT_TRUE(logOpen(path(), nullptr));
    logPrint(QZ_LOG_INFO, String("second run"));
    logClose();
    const std::string text = test::readFile(path().str());
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);
}

TEST_F(LogTest, FailedAssertionIsAnErrorLineAndTheCodeRunsOn) {
    ASSERT_TRUE(logOpen(path(), nullptr));
    bool ranOn = false;
    // The condition is false on purpose: the macro logs the expression as written and returns to
    // the test. The path is logged from lib/ on and without its .cpp ending.
    QZ_ASSERT(1 + 1 == 3);
    ranOn = true;
    logClose();
    EXPECT_TRUE(ranOn);
    const std::string text = test::readFile(path().str());
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\[ERROR  \] qz_ASSERT failed: 1 \+ 1 == 3 \(lib/tests/core/log_test:\d+\)\n)")));
}

TEST_F(LogTest, AMessageIsAlwaysOneLine) {
    ASSERT_TRUE(logOpen(path(), nullptr));
    // Printed raw, the text after the first line feed would look like a log line of its own, and
    // the escape sequence would clear a terminal. Control characters inside a message are
    // therefore written out as \x0a, \x0d and \x1b.
    logPrint(QZ_LOG_WARNING, String("first\n09:00:00.000 T0  [ERROR  ] forged\r\nsecond\x1b[2J"));
    // Line feeds at the end are dropped, not escaped.
    logPrint(QZ_LOG_INFO, String("ends in line feeds\n\n"));
    logClose();
    const std::string text = test::readFile(path().str());
    EXPECT_NE(text.find("[WARNING] first\\x0a09:00:00.000 T0  [ERROR  ] forged\\x0d\\x0asecond\\x1b[2J\n"),
              std::string::npos);
    EXPECT_NE(text.find("[INFO   ] ends in line feeds\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(LogTest, OutsideTextIsCutWithItsWholeLengthNoted) {
    const std::string body = "line one\nline two" + std::string(2 * 1024 * 1024, 'x');
    const std::string kept = loggable(body);
    // The 32 bytes cover the note at the end, here 18: three for the ellipsis and 15 for "(2097169
    // bytes)".
    EXPECT_LE(kept.size(), kLogTextLimit + 32);
    EXPECT_EQ(kept.rfind("line one\\x0aline twoxxx", 0), 0u);
    // The length noted is that of the text before escaping and cutting: 17 bytes for the two short
    // lines plus 2,097,152 x's.
    EXPECT_TRUE(kept.ends_with("\xE2\x80\xA6(2097169 bytes)")) << kept;
    EXPECT_EQ(loggable("abc"), "abc");
}

TEST_F(LogTest, ACauseIsLoggedOnceUntilTheTopicIsForgotten) {
    std::vector<std::string> lines;
    ASSERT_TRUE(logOpen(String(), [&](QzLogLevel, int64_t, int32_t, const char* text) { lines.emplace_back(text); }));
    const auto warn = [](std::string_view topic, std::string_view cause) {
        // Topic and cause together decide whether the line is new; the formatted text is only what
        // gets printed.
        logPrintOnce(QZ_LOG_WARNING, topic, cause, qz::format("{}: {}", topic, cause));
    };
    for (int pass = 0; pass < 3; ++pass) {
        warn("listing", "HTTP 500");
        warn("camera", "c-1");
        warn("camera", "c-2");
    }
    warn("listing", "HTTP 502");
    // Forgets this topic alone: HTTP 502 is logged a second time, while c-1 under "camera" stays
    // known and silent.
    logForgetCauses("listing");
    warn("listing", "HTTP 502");
    warn("camera", "c-1");
    EXPECT_EQ(lines, (std::vector<std::string>{"listing: HTTP 500", "camera: c-1", "camera: c-2", "listing: HTTP 502",
                                               "listing: HTTP 502"}));
    logClose();
    lines.clear();
    ASSERT_TRUE(logOpen(String(), [&](QzLogLevel, int64_t, int32_t, const char* text) { lines.emplace_back(text); }));
    warn("camera", "c-1");  // a new log starts with nothing known
    // Runs to the limit inclusive, one distinct cause more than a topic remembers, so the topic
    // starts over and "0" counts as new again below.
    for (size_t cause = 0; cause <= kLogCausesPerTopic; ++cause)
        warn("many", std::to_string(cause));
    warn("many", "0");  // the topic started over past its limit
    // One camera line, the limit plus one from the loop, and the repeated "0".
    EXPECT_EQ(lines.size(), 1 + kLogCausesPerTopic + 2);
}

TEST(LogFile, UnwritableFolderFailsTheOpen) {
    // The folder does not exist and is not created, so the open reports failure and there is no
    // log to close.
    EXPECT_FALSE(logOpen(String("/no/such/folder/tambri_log.txt"), nullptr));
    EXPECT_EQ(assertText("ctx.opened == false", "lib/src/event/qzevent_context.cpp", 171),
              "qz_ASSERT failed: ctx.opened == false (lib/src/event/qzevent_context:171)\n");
}

}  // namespace
}  // namespace qz
