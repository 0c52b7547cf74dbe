// Reading the signed release list and proving a downloaded archive: both run on the update worker
// thread. The list's signature is checked over its exact bytes before any of it is parsed; an
// archive must match the list's SHA-256 first and then its detached signature, or it is deleted.
#pragma once

#include <QByteArray>

#include <atomic>
#include <optional>
#include <variant>

#include "update/updates.h"

namespace tambri::Updates {

// The newest newer release of a list whose signature fits the trust's key; nothing newer is no
// failure. Fails with "The release records could not be read." for a bad signature or a body that
// is not a JSON object.
std::variant<std::optional<Release>, Failure> readSignedList(const QByteArray& list, const QByteArray& signature,
                                                             const Trust& trust);
// Proves the archive at `installerPath`: none on success; otherwise the archive and its ".sig" are
// gone and the failure says why.
std::optional<Failure> verify(const Trust& trust, const Release& release, const std::atomic<bool>* stopping = nullptr);
// Whether the release's archive is here and proves; a failing one is deleted. Never touches the
// network.
bool isFetched(const Trust& trust, const std::optional<Release>& release, const std::atomic<bool>* stopping = nullptr);
// Whether the running tree's "tambri.manifest" verifies with its "tambri.manifest.sig".
bool signedForRelease(const Trust& trust);

}  // namespace tambri::Updates
