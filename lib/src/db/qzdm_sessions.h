// Capture sessions and this device's current session. Sessions are never removed, only marked
// deleted, and the deletion time only moves forward. The current session is a uuid kept in the
// device_settings row; it counts only while that session exists and is live.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct CaptureSessionT {
    String uuid;          // empty asks for a new session
    uint32_t number = 0;  // 0 asks for the next number
    String name;
    String photographer;
    int64_t started_at = 0;
    int64_t deleted_at = 0;  // 0 = live
};

// Inserts the session, unsent. A session made here (empty uuid) becomes the current session in
// the same transaction. The uuid, or empty when anything failed (then nothing changed), among
// others when the uuid exists already.
std::optional<String> dmInsertSession(const CaptureSessionT& session);
// Merges a session pulled from the server: a new one counts as sent (synced_at = its start); an
// existing one takes the server's fields and the later deletion time and keeps its synced_at.
bool dmApplyServerSession(const CaptureSessionT& session);
std::optional<CaptureSessionT> dmGetSession(const String& uuid);  // deleted sessions included
std::optional<String> dmGetSessionUuidByRowid(int64_t rowid);
// Live sessions, the latest start first.
std::vector<CaptureSessionT> dmGetSessions();
// Empty when there is none or it was deleted.
std::optional<CaptureSessionT> dmGetCurrentSession();
// An empty uuid clears the current session; false for a session that is missing or deleted.
bool dmSetCurrentSession(const String& uuid);
// A later time than the stored one marks the session deleted and unsent; true also otherwise.
bool dmDeleteSession(const String& uuid, int64_t time);
std::vector<String> dmGetUnsyncedSessionUuids();
// True only when the session exists and is unsent.
bool dmSessionNeedsSync(const String& uuid);
// True only when the session exists.
bool dmMarkSessionSynced(const String& uuid, int64_t time);
bool dmClearSessionSyncState();

}  // namespace qz
