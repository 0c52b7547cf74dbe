// The credentials of paired libraries, one item per library slot, and the store that keeps them.
// The shell's store is the desktop's Secret Service; MemoryCredentialStore keeps them for one
// process (tests). Secrets never go anywhere else: not the log, the defaults or the database.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "link/server.h"

namespace tambri {

namespace Pairing {

struct Stored {
    std::string token;  // the device's bearer token
    std::string email;
    std::string accountId;
    std::string deviceId;
    bool operator==(const Stored&) const = default;
};

}  // namespace Pairing

// Whether a slot's item can be read now: the store answers and the item, if there is one, is
// unlocked (open); the keyring holding it is locked; or no store answers at all.
enum class KeyringState { open, locked, unreachable };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The slot's credentials; none when the slot is not held, nothing is stored, or the token is empty.
    virtual std::optional<Pairing::Stored> load(const Library& library) = 0;
    // Replaces the slot's item; false when the slot is not held or the store refused.
    virtual bool save(const Pairing::Stored& stored, const Library& library) = 0;
    // True when no item is left for the slot: a locked item stays, and makes it false.
    virtual bool forget(const Library& library) = 0;
    // Deletes every item whose slot text is not a valid slot.
    virtual void forgetUnnamed() = 0;
    // Whether the store answers at all; asked before a pairing code is claimed.
    virtual bool probe() = 0;
    // Whether the slot's item could be read now, without asking the user to unlock anything;
    // asked when load found nothing, to tell "not paired" from "not readable".
    virtual KeyringState state(const Library& library) = 0;
};

class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<Pairing::Stored> load(const Library& library) override;
    bool save(const Pairing::Stored& stored, const Library& library) override;
    bool forget(const Library& library) override;
    void forgetUnnamed() override;
    bool probe() override { return m_answering && !m_locked; }
    KeyringState state(const Library& library) override;

    // For tests: an item under any account text; a store that does not answer (nothing is read or
    // written), and a locked one (its items stay, unread and unremovable, until it is unlocked).
    void put(const std::string& account, const Pairing::Stored& stored) { m_items[account] = stored; }
    const std::map<std::string, Pairing::Stored>& items() const { return m_items; }
    void setAnswering(bool answering) { m_answering = answering; }
    void setLocked(bool locked) { m_locked = locked; }

private:
    bool readable() const { return m_answering && !m_locked; }

    std::map<std::string, Pairing::Stored> m_items;  // by slot text
    bool m_answering = true;
    bool m_locked = false;
};

}  // namespace tambri
