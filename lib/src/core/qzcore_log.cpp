// The log context and the built-in line writer. Thread numbers are handed out in the order of each
// thread's first line and never reused while the process runs, also across close and reopen.
#include "core/qzcore_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/qzcore_format.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"

namespace qz {

namespace {

struct LogContext {
    int file = -1;
    std::mutex mutex;
    int32_t nextThreadNumber = 1;
    LogSink sink;
    // Per topic of logPrintOnce, the hashes of the causes logged so far.
    std::map<std::string, std::set<size_t>, std::less<>> causes;
    uint64_t fileBytes = 0;  // written to the file since it was opened
};

LogContext& context() {
    static LogContext ctx;
    return ctx;
}

thread_local int32_t threadNumber = -1;

// Appends the line in one write; a line the disk took only part of is cut off again, so the file
// holds whole lines only, also after the disk filled. Runs under the log mutex.
bool appendLine(LogContext& ctx, const std::string& line) {
    const ssize_t written = ::write(ctx.file, line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) {
        ctx.fileBytes += line.size();
        return true;
    }
    if (written > 0) {
        [[maybe_unused]] const int cut = ::ftruncate(ctx.file, static_cast<off_t>(ctx.fileBytes));
    }
    return false;
}

// Runs under the log mutex.
void writeLine(QzLogLevel level, int64_t micros, int32_t thread, const char* text) {
    LogContext& ctx = context();
    const time_t seconds = static_cast<time_t>(micros / 1'000'000);
    struct tm local {};
    localtime_r(&seconds, &local);
    const int milliseconds = static_cast<int>(micros / 1'000 - static_cast<int64_t>(seconds) * 1'000);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    if (ctx.file < 0 || ctx.fileBytes >= kLogFileLimitBytes)
        return;
    const auto lineOf = [&](QzLogLevel lineLevel, std::string_view lineText) {
        return qz::format("{} T{:<2} [{:<7}] {}\n", stamp, thread, logLevelName(lineLevel), lineText).str();
    };
    if (appendLine(ctx, lineOf(level, text)) && ctx.fileBytes >= kLogFileLimitBytes)
        appendLine(ctx, lineOf(QZ_LOG_WARNING,
                               qz::format("log: the file reached its cap of {} MiB - nothing more is written to it "
                                          "in this run",
                                          kLogFileLimitBytes >> 20)
                                   .str()));
}

}  // namespace

const char* logLevelName(int level) {
    switch (level) {
    case QZ_LOG_INFO: return "INFO";
    case QZ_LOG_WARNING: return "WARNING";
    case QZ_LOG_ERROR: return "ERROR";
    case QZ_LOG_DEBUG: return "DEBUG";
    default: return "?";
    }
}

namespace {

// The log of the run before is kept, one generation, beside the new one ("x_log.txt" becomes
// "x_log.previous.txt"): when that run died, its last lines are the only record of why.
void keepPreviousLog(std::string_view path) {
    std::string previous(path);
    const size_t extension = previous.rfind(".txt");
    if (extension == std::string::npos || extension + 4 != previous.size())
        return;
    previous.insert(extension, ".previous");
    std::error_code error;
    if (std::filesystem::exists(pathFromUtf8(path), error))
        std::filesystem::rename(pathFromUtf8(path), pathFromUtf8(previous), error);
}

}  // namespace

bool logOpen(const String& path, LogSink sink) {
    LogContext& ctx = context();
    std::lock_guard lock(ctx.mutex);
    if (ctx.sink)
        return false;
    threadNumber = 0;
    if (sink) {
        ctx.sink = std::move(sink);
        return true;
    }
    keepPreviousLog(path.view());
    // Appending: a line cut off again leaves the next to start where it began.
    ctx.file = ::open(pathFromUtf8(path.view()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (ctx.file < 0)
        return false;
    ctx.fileBytes = 0;
    ctx.sink = writeLine;
    return true;
}

void logClose() {
    LogContext& ctx = context();
    std::lock_guard lock(ctx.mutex);
    if (!ctx.sink)
        return;
    if (ctx.file >= 0)
        ::close(ctx.file);
    ctx.file = -1;
    ctx.sink = nullptr;
    ctx.causes.clear();
}

namespace {

// Runs under the log mutex with a sink installed.
void printLocked(LogContext& ctx, QzLogLevel level, const String& text) {
    if (threadNumber < 0)
        threadNumber = ctx.nextThreadNumber++;
    std::string_view view = text.view();
    while (!view.empty() && view.back() == '\n')
        view.remove_suffix(1);
    const bool plain = std::ranges::all_of(view, [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain && view.size() == text.size()) {
        ctx.sink(level, nowMicros(), threadNumber, text.c_str());
        return;
    }
    // A message never writes a line of its own, whoever made its text.
    const std::string line = plain ? std::string(view) : escapedForLog(view);
    ctx.sink(level, nowMicros(), threadNumber, line.c_str());
}

}  // namespace

void logPrint(QzLogLevel level, const String& text) {
    LogContext& ctx = context();
    std::lock_guard lock(ctx.mutex);
    if (ctx.sink)
        printLocked(ctx, level, text);
}

std::string loggable(std::string_view text) { return escapedForLog(text, kLogTextLimit); }

void logPrintOnce(QzLogLevel level, std::string_view topic, std::string_view cause, const String& text) {
    LogContext& ctx = context();
    std::lock_guard lock(ctx.mutex);
    if (!ctx.sink)
        return;
    auto known = ctx.causes.find(topic);
    if (known == ctx.causes.end())
        known = ctx.causes.emplace(std::string(topic), std::set<size_t>()).first;
    const size_t key = std::hash<std::string_view>{}(cause);
    if (known->second.contains(key))
        return;
    if (known->second.size() >= kLogCausesPerTopic)
        known->second.clear();
    known->second.insert(key);
    printLocked(ctx, level, text);
}

void logForgetCauses(std::string_view topic) {
    LogContext& ctx = context();
    std::lock_guard lock(ctx.mutex);
    if (const auto known = ctx.causes.find(topic); known != ctx.causes.end())
        ctx.causes.erase(known);
}

void debugPrint(const char* text) {
    std::fputs(text ? text : "", stderr);
    std::fflush(stderr);
}

void debugAssert(const char* message) {
    logPrint(QZ_LOG_ERROR, String(message));
}

void debugBreak() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#elif defined(__aarch64__)
    __asm__ volatile("brk #0");
#else
    __builtin_trap();
#endif
}

String assertText(const char* expression, const char* file, int line) {
    std::string_view path(file ? file : "");
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        path = path.substr(0, dot);
    return qz::format("qz_ASSERT failed: {} ({}:{})\n", expression, path, line);
}

}  // namespace qz
