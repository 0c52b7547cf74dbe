// The eight exported functions: thin guards that turn C arguments into core types and keep every
// exception inside the library, reporting it on standard error with the function's own name.
#include <cstdio>
#include <cstring>
#include <exception>

#include "api/qzapi_context.h"
#include "api/qzapi_intake.h"
#include "core/qzcore_mainthread.h"
#include "sync/qzsync_servers.h"
#include "qzlib.h"

namespace {

// Result is deduced from the failure argument alone, and whatever the body returns is converted to
// it. The type of that argument therefore matters: qzSendRequest passes uint64_t{0}, because a
// plain 0 would make Result an int and cut a 64-bit request id down to 32 bits.
template <typename Result, typename Body>
Result guarded(const char* name, Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qzlib: uncaught exception in %s: %s\n", name, error.what());
    } catch (...) {
        std::fprintf(stderr, "qzlib: uncaught non-standard exception in %s\n", name);
    }
    return failure;
}

// Gives the body a dummy 0 to return, since guarded needs a value, and discards the result. A
// caller of a void export thus learns of a caught exception only from the line on standard error.
template <typename Body>
void guardedVoid(const char* name, Body&& body) {
    guarded(name, 0, [&] {
        body();
        return 0;
    });
}

// Hands out pointers into the server's own strings, not copies, so the entry passed in must
// outlive every use the host makes of them. A temporary SyncServer here would leave the host with
// dangling texts.
void fillServer(const qz::SyncServer& server, QzServer* out) {
    out->letter = server.letter;
    out->apiUrl = server.apiUrl.c_str();
    out->webUrl = server.webUrl.c_str();
}

}  // namespace

extern "C" {

// The data pointer ends in a NUL only because VERSION views a whole string literal.
QZ_API const char* qzVersion(void) { return qz::VERSION.data(); }

QZ_API bool qzOpen(const QzOpenOptions* options) {
    if (!options)
        return false;
    return guarded("qzOpen", false, [&] {
        qz::ApiOptions core;
        core.appName = qz::String(options->appName);
        core.dataDir = qz::String(options->dataDir);
        core.photoDir = qz::String(options->photoDir);
        core.transportFlags = options->transportFlags;
        // The lambda captures the function pointer and context by value because it is called after
        // this function has returned, when the host's record may be gone.
        if (QzLogCallback callback = options->logCallback) {
            void* context = options->logContext;
            core.logFunction = [callback, context](QzLogLevel level, int64_t micros, int32_t thread,
                                                   const char* text) { callback(context, level, micros, thread, text); };
        }
        if (QzEventCallback callback = options->eventCallback) {
            void* context = options->eventContext;
            core.eventFunction = [callback, context](const uint8_t* data, size_t size) {
                callback(context, data, size);
            };
        }
        core.serverUrl = qz::String(options->serverUrl);
        core.token = qz::String(options->token);
        core.nodeUuid = qz::String(options->nodeUuid);
        core.deviceName = qz::String(options->deviceName);
        // Keeps the low byte without a range check: 258 becomes 2 and -1 becomes 255.
        core.syncLevel = static_cast<uint8_t>(options->syncLevel & 0xFF);
        core.serverLetter = qz::String(options->serverLetter);
        core.accountId = qz::String(options->accountId);
        return qz::apiOpen(core);
    });
}

QZ_API void qzClose(void) {
    guardedVoid("qzClose", [] { qz::apiClose(); });
}

QZ_API uint64_t qzSendRequest(const void* bytes, size_t size) {
    if (!bytes || size == 0)
        return 0;
    return guarded("qzSendRequest", uint64_t{0}, [&] { return qz::apiRouterSubmit(qz::Bytes(bytes, size)); });
}

QZ_API void qzCancelRequest(uint64_t requestId) {
    guardedVoid("qzCancelRequest", [&] { qz::apiRouterCancel(requestId); });
}

QZ_API void qzUpdate(int32_t ms) {
    guardedVoid("qzUpdate", [&] { qz::pumpMainThread(static_cast<uint32_t>(ms)); });
}

QZ_API int qzServerForLetter(char letter, QzServer* out) {
    if (!out)
        return 0;
    return guarded("qzServerForLetter", 0, [&] {
        const qz::SyncServer* server = qz::syncServerForLetter(letter);
        if (!server)
            return 0;
        fillServer(*server, out);
        return 1;
    });
}

QZ_API int qzPairCodeServer(const char* code, QzServer* out, char* codeOut) {
    if (!code || !out || !codeOut)
        return 0;
    return guarded("qzPairCodeServer", 0, [&] {
        const auto parsed = qz::syncParsePairCode(std::string_view(code, std::strlen(code)));
        if (!parsed)
            return 0;
        fillServer(*parsed->server, out);
        // The extra byte is the NUL, so a six-character code writes 7 bytes, exactly the least
        // codeOut must hold. Both outputs are filled only after the parse succeeded.
        std::memcpy(codeOut, parsed->code.c_str(), parsed->code.size() + 1);
        return 1;
    });
}

}  // extern "C"
