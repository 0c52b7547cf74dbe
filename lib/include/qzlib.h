/* qzlib: the C interface of Tambri's core library. A host opens the core with one options record,
 * sends FlatBuffers request messages, and receives event messages and log lines through the two
 * callbacks it hands over at open. These eight functions are the core's only entry points; none
 * of them lets an exception escape. */
#ifndef QZLIB_H
#define QZLIB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QZ_BUILDING_LIB)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QzLogLevel {
    QZ_LOG_INFO = 0,
    QZ_LOG_WARNING = 1,
    QZ_LOG_ERROR = 2,
    QZ_LOG_DEBUG = 3
} QzLogLevel;

/* Receives one log line: the time in microseconds since the Unix epoch, the writing thread's
 * number (0 for the thread that opened the core) and the text, valid only during the call. Runs
 * under the log's lock: it must not call back into the core. */
typedef void (*QzLogCallback)(void* context, QzLogLevel level, int64_t micros, int32_t thread,
                              const char* text);

/* Receives one event message (a FlatBuffers qz.Event), valid only during the call. Runs on the
 * core's event dispatch thread and must return quickly. */
typedef void (*QzEventCallback)(void* context, const uint8_t* data, size_t size);

/* Every text member may be null, which reads as empty. appName and dataDir must not be empty. */
typedef struct QzOpenOptions {
    const char* appName;         /* names the log and database files */
    const char* dataDir;         /* holds the log file and the database file */
    QzLogCallback logCallback;   /* null: the built-in log file in dataDir */
    void* logContext;
    QzEventCallback eventCallback;
    void* eventContext;
    const char* serverUrl;       /* empty: derived from serverLetter */
    const char* token;           /* empty: sync stays off */
    const char* nodeUuid;
    const char* deviceName;
    const char* photoDir;
    uint32_t transportFlags;     /* bit 0: no camera backend; else bit 1: virtual camera; else USB */
    int32_t syncLevel;           /* narrowed to its low byte */
    const char* serverLetter;
    const char* accountId;
} QzOpenOptions;

/* A sync server. The texts belong to the core and stay valid for the life of the process. */
typedef struct QzServer {
    char letter;
    const char* apiUrl;
    const char* webUrl;
} QzServer;

/* The core's version text, "0.1.0". */
QZ_API const char* qzVersion(void);

/* Opens the core; false for a null record, missing names, an open core or a failed start. */
QZ_API bool qzOpen(const QzOpenOptions* options);

/* Closes the core; does nothing when it is not open. */
QZ_API void qzClose(void);

/* Hands one request message to the core and returns its id, 0 when refused. Exactly one
 * completion event follows every non-zero id, possibly before this function returns. */
QZ_API uint64_t qzSendRequest(const void* bytes, size_t size);

/* Asks a routed request still outstanding to stop; it completes through its own parts. */
QZ_API void qzCancelRequest(uint64_t requestId);

/* On the main thread, runs work that other core threads handed to it, for up to ms
 * milliseconds. Elsewhere does nothing. For hosts without an event loop that pumps the core. */
QZ_API void qzUpdate(int32_t ms);

/* Fills out with the server the letter names (either case) and returns 1; else returns 0. */
QZ_API int qzServerForLetter(char letter, QzServer* out);

/* Parses a typed pairing code. On success fills out with its server, copies the six code
 * characters and a NUL into codeOut (at least 7 bytes) and returns 1; else returns 0 and writes
 * nothing. */
QZ_API int qzPairCodeServer(const char* code, QzServer* out, char* codeOut);

#ifdef __cplusplus
}
#endif

#endif
