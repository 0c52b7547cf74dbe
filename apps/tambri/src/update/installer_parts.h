// The installer's inner steps, shared by its files: the proof of a tree, the atomic swap, the
// start check of a new copy, and where a refused staged copy may be deleted.
#pragma once

#include <QString>

#include <optional>

#include "update/update_installer.h"

namespace tambri::UpdateInstaller {

// Whether `tree` is a signed release for this computer, whole and not older than `installed`;
// logs why not.
bool check(const Setup& setup, const QString& tree, const QString& installed);
// renameat2 with RENAME_EXCHANGE.
bool exchangePaths(const QString& a, const QString& b);
// rename(2): false when it failed.
bool movePath(const QString& from, const QString& to);
// Tells the setup's observer (tests that kill the installer there) that a step was reached.
void reachStep(const Setup& setup, const char* step);
// Whether `staged` is a copy directly inside a "staging-" folder of the updates folder, named in
// plain form with no link on the way that could lead elsewhere, and itself a real folder when it
// is there at all.
bool isStaged(const Setup& setup, const QString& staged);
// Whether `tree` is a real folder (no link) whose files match a manifest the release key signed:
// the only kind of copy that ever moves into the install folder.
bool isSignedCopy(const Setup& setup, const QString& tree);
// Deletes a staged copy only inside a "staging-" folder of the updates folder; elsewhere it stays,
// logged.
void discardStaged(const Setup& setup, const QString& staged);
// Whether `<tree>/bin/tambri --self-check` exits 0 within the limit.
bool starts(const Setup& setup, const QString& tree);
// "<app>.previous", and the mark of an install under way, "<app>.installing".
QString previousPath(const QString& app);
QString markPath(const QString& app);
// Writes and syncs the mark of an install of `staged` into `app` (installer_pending.cpp); false
// when it could not be written.
bool markInstall(const QString& staged, const QString& app);
// Notes in the mark beside `app` that the new copy passed its start check.
bool markChecked(const Setup& setup, const QString& app);
void clearMark(const QString& app);
// The launcher the user starts Tambri by ("<data>/tambri") and the desktop entry that runs it
// ("tambri.desktop" in the trust's applications folder, else in "applications" beside the data folder).
QString launcherPath(const Setup& setup);
QString desktopEntryPath(const Setup& setup);
// Writes both unless they are as they should be; false, logged, when either could not be written.
bool keepStartPath(const Setup& setup);

// Flushes the folder's entries to the disk, telling the setup; false when it could not.
bool syncFolder(const Setup& setup, const QString& folder);
// Flushes every file and folder of the tree to the disk, then the folder that holds it; false when
// any could not be.
bool syncTree(const Setup& setup, const QString& tree);

}  // namespace tambri::UpdateInstaller
