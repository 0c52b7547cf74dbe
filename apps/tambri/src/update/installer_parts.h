// The installer's inner steps, shared by its files: the proof of a tree, the atomic swap, the
// start check of a new copy, and where a refused staged copy may be deleted.
#pragma once

#include <QString>

#include "update/update_installer.h"

namespace tambri::UpdateInstaller {

// Whether `tree` is a signed release for this computer, whole and not older than `installed`;
// logs why not.
bool check(const Setup& setup, const QString& tree, const QString& installed);
// renameat2 with RENAME_EXCHANGE.
bool exchangePaths(const QString& a, const QString& b);
// Deletes a staged copy only inside a "staging-" folder of the updates folder; elsewhere it stays,
// logged.
void discardStaged(const Setup& setup, const QString& staged);
// Whether `<tree>/bin/tambri --version` exits 0 within the limit.
bool starts(const Setup& setup, const QString& tree);

}  // namespace tambri::UpdateInstaller
