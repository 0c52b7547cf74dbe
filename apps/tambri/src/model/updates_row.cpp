/*
 * Turns an update source's properties into what the update row shows and the words a search can
 * find in it. UpdatesRowState::of copies the properties by name from a QObject, and
 * updatesRowPainted works from that copy alone. updatesRowWords paints the same state again and
 * takes its texts from the result, so the words follow what the row shows. followEveryChange
 * connects a source's notify signals to one slot of a receiver.
 */
#include "model/updates_row.h"

#include <QLocale>
#include <QMetaProperty>
#include <QVariantMap>

#include <algorithm>

#include "model/formats.h"

namespace tambri {

namespace {

enum Stage { notInstalled, unchecked, checking, current, found, downloading, ready, failed };

QString bytes(int64_t count) { return QString::fromStdString(Formats::bytes(count)); }

// Decides both whether the row lists the changes and whether their notes are among its words, so a
// note is searchable only in a stage that shows it. A failed download is left out, though its
// title still names the version.
bool offersRelease(const UpdatesRowState& state) {
    return state.hasRelease && (state.stage == found || state.stage == downloading || state.stage == ready);
}

// Either part can be missing: version 2.1 checked at 09:30 gives "Version 2.1, checked at 09:30"
// where the locale writes times that way, an invalid time leaves the version alone, and with
// neither the line is empty.
QString checkedLine(const UpdatesRowState& state) {
    const QString version = state.appVersion.isEmpty() ? QString() : "Version " + state.appVersion;
    if (!state.checkedAt.isValid())
        return version;
    const QString time = QLocale().toString(state.checkedAt.toLocalTime().time(), QLocale::ShortFormat);
    return version.isEmpty() ? "Checked at " + time : version + ", checked at " + time;
}

void paintReady(const UpdatesRowState& state, UpdatesPainted& painted) {
    // A reason against replacing the app comes before everything else: the row then has no button,
    // whether or not photos are still downloading.
    if (!state.whyNotReplaceable.isEmpty()) {
        painted.line = state.whyNotReplaceable;
        return;
    }
    painted.accent = true;
    // The button starts out disabled; only the branch with no preparation running and no photo to
    // wait for enables it.
    painted.action = UpdatesAction{"Restart to update", false, UpdatesOperation::restart};
    if (state.preparing) {
        painted.line = "Preparing the update\u2026";
    } else if (state.photosDownloading < 1) {
        painted.line = "Tambri closes, updates and opens again.";
        painted.action->enabled = true;
    } else {
        painted.line = "Waiting for " + QString::fromStdString(Formats::grouped(state.photosDownloading)) +
                       (state.photosDownloading == 1 ? " photo" : " photos") + " to finish downloading.";
        painted.warning = true;
    }
}

// The model's answer (a text), or a stand-in's written in QML (a variant).
QString whyNotReplaceableOf(const QObject& updates) {
    // invokeMethod takes a non-const object, so the const has to go for the call.
    auto* object = const_cast<QObject*>(&updates);
    const QMetaObject* meta = updates.metaObject();
    const int index = meta->indexOfMethod("whyNotReplaceable()");
    // A source without the method gives an empty reason, which the row reads as nothing standing
    // in the way.
    if (index < 0)
        return {};
    // Q_RETURN_ARG has to name the method's own return type, or the call fails and the answer
    // stays empty. A QML function without a declared type returns a QVariant, hence the second
    // form below.
    if (meta->method(index).returnMetaType() == QMetaType::fromType<QString>()) {
        QString why;
        QMetaObject::invokeMethod(object, "whyNotReplaceable", Q_RETURN_ARG(QString, why));
        return why;
    }
    QVariant why;
    QMetaObject::invokeMethod(object, "whyNotReplaceable", Q_RETURN_ARG(QVariant, why));
    return why.toString();
}

}  // namespace

UpdatesRowState UpdatesRowState::of(const QObject& updates, const QString& appVersion) {
    UpdatesRowState state;
    // property() gives an invalid variant for a name the source does not have, and that converts
    // to 0, false or empty. A source may therefore have only some of the properties read here.
    state.stage = updates.property("stage").toInt();
    state.hasRelease = updates.property("hasRelease").toBool();
    state.releaseName = updates.property("releaseName").toString();
    state.releaseSize = updates.property("releaseSize").toLongLong();
    for (const QVariant& entry : updates.property("releaseChanges").toList()) {
        const QVariantMap change = entry.toMap();
        state.changes.push_back({change.value("version").toString(), change.value("notes").toStringList()});
    }
    state.note = updates.property("note").toString();
    state.checkedAt = updates.property("checkedAt").toDateTime();
    state.fetched = updates.property("fetched").toLongLong();
    state.verifying = updates.property("verifying").toBool();
    state.preparing = updates.property("preparing").toBool();
    state.photosDownloading = updates.property("photosDownloading").toLongLong();
    if (state.stage == found || state.stage == ready) {  // it looks at the disk: only where it is shown
        state.whyNotReplaceable = whyNotReplaceableOf(updates);
    }
    state.appVersion = appVersion;
    return state;
}

// Starts from a default row and sets only what the stage needs, so a stage outside the enum keeps
// the default title, line and action. The bar and the changes are settled after the switch, as
// they span several stages.
UpdatesPainted updatesRowPainted(const UpdatesRowState& state) {
    UpdatesPainted painted;
    const QString version = state.hasRelease ? "Version " + state.releaseName : QString();
    const int64_t size = state.hasRelease ? state.releaseSize : 0;
    switch (state.stage) {
    case notInstalled:
        painted.line = "This build of the app is not signed for release, so it does not check for updates.";
        break;
    case unchecked:
        painted.title = state.note.isEmpty() ? QString("Not checked yet") : state.note;
        painted.action = UpdatesAction{"Check now", true, UpdatesOperation::check};
        break;
    case checking: painted.title = "Checking for updates\u2026"; break;
    case current:
        painted.title = "Tambri is up to date";
        painted.line = checkedLine(state);
        painted.action = UpdatesAction{"Check now", true, UpdatesOperation::check};
        break;
    case found:
        painted.title = version + " is available";
        if (!state.whyNotReplaceable.isEmpty()) {
            painted.line = state.whyNotReplaceable;
        } else {
            painted.line = bytes(size);
            painted.action = UpdatesAction{"Download", true, UpdatesOperation::download};
            painted.accent = true;
        }
        break;
    case downloading:
        painted.title = version + " is available";
        painted.line = state.verifying ? QString("Verifying\u2026") : "Downloading, " + bytes(state.fetched) + " of " + bytes(size);
        painted.action = UpdatesAction{"Cancel", true, UpdatesOperation::cancel};
        break;
    case ready:
        painted.title = version + " is ready to install";
        paintReady(state, painted);
        break;
    case failed:
        painted.title = version + " is available";
        painted.line = state.note;
        painted.warning = true;
        // Starts the download again and not a check, since the release is already named in the
        // title.
        painted.action = UpdatesAction{"Try again", true, UpdatesOperation::download};
        break;
    default: break;
    }
    // Tested before the stage, so a ready release that is being prepared shows the busy bar and
    // not a full one.
    if (state.preparing) {
        painted.bar = UpdatesBar::busy;
    } else if (state.hasRelease && (state.stage == downloading || state.stage == ready)) {
        painted.bar = UpdatesBar::determinate;
        // At least 1, so that the bar has a range and clamp's upper bound stays above its lower
        // one when the size is 0. With a size of 100, 120 fetched shows as 100; a ready release
        // fills the bar whatever was fetched.
        painted.barTotal = std::max<int64_t>(state.releaseSize, 1);
        painted.barValue = state.stage == ready ? painted.barTotal : std::clamp<int64_t>(state.fetched, 0, painted.barTotal);
    }
    if (offersRelease(state))
        painted.changes = state.changes;
    return painted;
}

QStringList updatesRowWords(const UpdatesRowState& state) {
    const UpdatesPainted painted = updatesRowPainted(state);
    // A row without an action adds an empty text, which cannot hold a needle that has any
    // characters.
    QStringList words = {painted.title, painted.line, painted.action ? painted.action->title : QString()};
    if (offersRelease(state))
        for (const Updates::Change& change : state.changes)
            words << "Version " + change.version << change.notes;
    return words;
}

// The method is given as a normalised signature with its brackets, such as "refresh()". For a name
// the receiver does not have, indexOfMethod gives -1, the slot is invalid and no connection is
// made.
void followEveryChange(QObject* source, QObject* receiver, const char* method) {
    const QMetaObject* receiving = receiver->metaObject();
    const QMetaMethod slot = receiving->method(receiving->indexOfMethod(method));
    const QMetaObject* meta = source->metaObject();
    // Starting at 0 takes in inherited properties too, such as objectName. Several properties can
    // share a notify signal, as stage and offered do in UpdatesModel, and the unique connection
    // keeps the slot from running twice for one change.
    for (int i = 0; i < meta->propertyCount(); ++i)
        if (const QMetaProperty property = meta->property(i); property.hasNotifySignal())
            QObject::connect(source, property.notifySignal(), receiver, slot, Qt::UniqueConnection);
}

}  // namespace tambri
