// The one log of the process. Lines go to the host's sink when one was given at open, else to the
// built-in writer's file; one mutex serialises everything, so lines never interleave and the sink
// is never called concurrently, and a message is always one line, whatever text it carries. Failed
// expectations are logged at ERROR and the program carries on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/qzcore_format.h"
#include "core/qzcore_string.h"
#include "qzlib.h"

namespace qz {

// (level, microseconds since the Unix epoch, thread number, NUL-terminated text).
using LogSink = std::function<void(QzLogLevel, int64_t, int32_t, const char*)>;

// Opens the log: with a sink, installs it and makes no file; else creates (truncates) the file at
// path and writes lines there. False when the log is already open or the file cannot be made. The
// calling thread becomes thread 0.
bool logOpen(const String& path, LogSink sink);
void logClose();

// Dropped while the log is closed. Line feeds that end the text are dropped and every other control
// character is escaped (as escapedForLog does), so one message is always one line.
void logPrint(QzLogLevel level, const String& text);

template <typename... Args>
void logPrintf(QzLogLevel level, fmt::format_string<Args...> pattern, Args&&... args) {
    logPrint(level, qz::format(pattern, std::forward<Args>(args)...));
}

// The most bytes of one piece of outside text in a log line.
inline constexpr size_t kLogTextLimit = 256;

// Text from outside the core (a server's body, a uuid, a name, a file name, a relay field) as it may
// stand in a log line: escaped and cut at kLogTextLimit bytes with its whole length noted.
std::string loggable(std::string_view text);

// Logs the text unless the topic has logged the same cause since the log opened or the topic was
// last forgotten: a warning that comes back on every pass for one cause is written once. A topic
// keeps at most kLogCausesPerTopic causes (more than one page of listed photos); past that it starts over.
inline constexpr size_t kLogCausesPerTopic = 1024;
// The log file of one run holds at most this much; its last line says it reached the cap, and
// nothing more is written to it until the next open (a host's own sink is not capped).
inline constexpr uint64_t kLogFileLimitBytes = uint64_t{32} << 20;
void logPrintOnce(QzLogLevel level, std::string_view topic, std::string_view cause, const String& text);
// The topic's trouble is over: its next cause is logged whatever it is.
void logForgetCauses(std::string_view topic);

// The printed name of a level: "INFO", "WARNING", "ERROR", "DEBUG", or "?".
const char* logLevelName(int level);

// Writes to standard error and flushes; for places where the log itself cannot be trusted.
void debugPrint(const char* text);

// Logs the message at ERROR and returns.
void debugAssert(const char* message);

// The processor's breakpoint trap, for use under a debugger.
void debugBreak();

// "qz_ASSERT failed: <expression> (<source path without extension>:<line>)\n".
String assertText(const char* expression, const char* file, int line);

}  // namespace qz

// Checks an expectation; a failed one is logged at ERROR and the code after it runs on.
#define QZ_ASSERT(expression)                                                     \
    do {                                                                          \
        if (!(expression))                                                        \
            ::qz::debugAssert(::qz::assertText(#expression, __FILE__, __LINE__).c_str()); \
    } while (0)
