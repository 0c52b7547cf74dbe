// The library row: this installation's node uuid, made once and never changed, the server and
// account the library is bound to, its sync state and whether sync's relay is connected. A library
// is bound to one account only: once bound, another server or account is refused and the binding
// never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

// Stored by name in library.sync_state.
enum class SyncState : uint8_t {
    Off = 0,
    On = 1,
    Unauthorized = 2,
    OtherAccount = 3,  // the library belongs to another account; sync stays off
};

enum class LibraryBinding {
    Bound = 0,         // had no account and is now bound to the given one
    SameAccount = 1,   // already bound to exactly this server and account
    OtherAccount = 2,  // bound to another server or account; nothing changed
    Failed = 3,        // the row could not be created, read or written
};

// "off", "on", "unauthorized" or "other_account"; any unknown value gives "off".
std::string_view dmSyncStateName(SyncState state);

// The library's node uuid, creating the row with a new time-ordered uuid on first use. Empty when
// the row could not be made or read.
std::optional<String> dmLibraryNodeUuid();

// Binds the library to the server and account unless it already belongs to one; the read and the
// write share one immediate transaction, so two binders never both see an unbound library.
LibraryBinding dmBindLibrary(const String& server, const String& accountId);

// Stores the state; writes (and raises a row event) only when the stored name differs.
bool dmSetSyncState(SyncState state);

// Stores whether the relay is connected, for the Transfers page; writes (and raises a row event)
// only when the row exists and the stored flag differs. A missing row is not made: true.
bool dmSetRelayConnected(bool connected);

}  // namespace qz
