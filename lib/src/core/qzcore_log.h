// The one log of the process. Lines go to the host's sink when one was given at open, else to the
// built-in writer's file; one mutex serialises everything, so lines never interleave and the sink
// is never called concurrently. Failed expectations are logged at ERROR and the program carries on.
#pragma once

#include <cstdint>
#include <functional>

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

// Dropped while the log is closed.
void logPrint(QzLogLevel level, const String& text);

template <typename... Args>
void logPrintf(QzLogLevel level, fmt::format_string<Args...> pattern, Args&&... args) {
    logPrint(level, qz::format(pattern, std::forward<Args>(args)...));
}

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
