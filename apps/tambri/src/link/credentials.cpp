// The in-memory credential store, with the rules every store keeps.
#include "link/credentials.h"

namespace tambri {

std::optional<Pairing::Stored> MemoryCredentialStore::load(const Library& library) {
    if (!library.held() || !readable())
        return std::nullopt;
    const auto found = m_items.find(library.slot());
    // An item with an empty token is reported like a missing one, though it stays in the map.
    if (found == m_items.end() || found->second.token.empty())
        return std::nullopt;
    return found->second;
}

bool MemoryCredentialStore::save(const Pairing::Stored& stored, const Library& library) {
    if (!library.held() || !readable())
        return false;
    m_items[library.slot()] = stored;
    return true;
}

bool MemoryCredentialStore::forget(const Library& library) {
    if (!m_answering)
        return false;
    // A locked item cannot be removed, so the answer is true only if the slot had none to begin
    // with.
    if (m_locked)
        return !m_items.contains(library.slot());
    m_items.erase(library.slot());
    return true;
}

void MemoryCredentialStore::forgetUnnamed() {
    if (!readable())
        return;
    // The key itself is tested: an item goes when fromSlot makes no library of its text.
    std::erase_if(m_items, [](const auto& item) { return !Library::fromSlot(item.first); });
}

KeyringState MemoryCredentialStore::state(const Library& library) {
    if (!m_answering)
        return KeyringState::unreachable;
    // The lock counts only where it hides an item: an empty slot in a locked store is open, so a
    // load that found nothing there means not paired.
    return m_locked && m_items.contains(library.slot()) ? KeyringState::locked : KeyringState::open;
}

}  // namespace tambri
