// What the update row of the settings page shows, worked out from the update state: its two lines,
// its one button, the progress bar and the notes of the offered release. The same record gives the
// settings filter the row's words, so the filter searches exactly what the row shows.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "update/updates.h"

namespace tambri {

// The update state the row reads, as the update model publishes it.
struct UpdatesRowState {
    int stage = 0;  // 0 notInstalled, 1 unchecked, 2 checking, 3 current, 4 found, 5 downloading, 6 ready, 7 failed
    bool hasRelease = false;
    QString releaseName;
    int64_t releaseSize = 0;
    std::vector<Updates::Change> changes;
    QString note;
    QDateTime checkedAt;  // invalid: never checked
    int64_t fetched = 0;
    bool verifying = false;
    bool preparing = false;
    int64_t photosDownloading = 0;
    QString whyNotReplaceable;  // empty: the install can be replaced
    QString appVersion;         // the running version's name; may be empty

    // Reads an update model, or a stand-in with the same properties and whyNotReplaceable().
    static UpdatesRowState of(const QObject& updates, const QString& appVersion);
};

enum class UpdatesOperation { check, download, cancel, restart };

struct UpdatesAction {
    QString title;
    bool enabled = true;
    UpdatesOperation operation = UpdatesOperation::check;
    bool operator==(const UpdatesAction&) const = default;
};

enum class UpdatesBar { none, busy, determinate };

struct UpdatesPainted {
    QString title;  // not shown when empty
    QString line;   // not shown when empty
    bool warning = false;
    std::optional<UpdatesAction> action;
    bool accent = false;
    UpdatesBar bar = UpdatesBar::none;
    int64_t barValue = 0;
    int64_t barTotal = 0;
    std::vector<Updates::Change> changes;  // the notes listed under the row; empty for none
    bool operator==(const UpdatesPainted&) const = default;
};

// The row by stage. The check time is written as the locale's short time of day.
UpdatesPainted updatesRowPainted(const UpdatesRowState& state);
// The title, the line and the button's title (empty texts included), then for an offered release
// each change's "Version " + version and its notes.
QStringList updatesRowWords(const UpdatesRowState& state);

// Calls the receiver's method whenever any property of the source announces a change.
void followEveryChange(QObject* source, QObject* receiver, const char* method);

}  // namespace tambri
