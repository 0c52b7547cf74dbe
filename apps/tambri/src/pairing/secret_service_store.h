// The credential store on the desktop's Secret Service (libsecret): one item per library slot in
// the default collection, with our own schema's attributes "service" = "Tambri" and "account" =
// the slot, labelled "Tambri " + slot, holding the credentials as a JSON object. Where no Secret
// Service answers nothing is stored or read: there is never a fallback file. Only pairing's probe
// asks the user to unlock the keyring; reading and removing leave a locked item alone and say so.
#pragma once

#include "link/credentials.h"

namespace tambri {

class SecretServiceStore : public CredentialStore {
public:
    std::optional<Pairing::Stored> load(const Library& library) override;
    bool save(const Pairing::Stored& stored, const Library& library) override;
    bool forget(const Library& library) override;
    void forgetUnnamed() override;
    // The service answers and has an unlocked default collection (it may ask the user to unlock).
    bool probe() override;
    KeyringState state(const Library& library) override;
};

}  // namespace tambri
