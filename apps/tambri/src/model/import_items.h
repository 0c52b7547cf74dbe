// The import page's rows as the views read them: a source and an object in their gadgets, with the
// words and flags their lines, rows and tiles show. An object's key is also its "uuid", the keyed
// list's identity, so a row that stays keeps its delegate across re-reads.
#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include "model/import_rows.h"

namespace tambri {

struct ImportSourceItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ id CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(qint64 files READ files CONSTANT)
    Q_PROPERTY(qint64 fresh READ fresh CONSTANT)
    Q_PROPERTY(QString holds READ holds CONSTANT)
    Q_PROPERTY(bool reading READ reading CONSTANT)
    Q_PROPERTY(QString why READ why CONSTANT)
    Q_PROPERTY(QString failedTitle READ failedTitle CONSTANT)
    Q_PROPERTY(QString failedText READ failedText CONSTANT)

public:
    ImportSource source;

    QString id() const { return QString::fromStdString(source.id); }
    // "camera", "card" or "folder".
    QString kind() const;
    QString name() const { return QString::fromStdString(source.name); }
    QString state() const { return QString::fromStdString(source.state); }
    qint64 files() const { return source.files; }
    qint64 fresh() const { return source.fresh; }
    QString holds() const { return QString::fromStdString(source.holds()); }
    bool reading() const { return source.reading(); }
    QString why() const { return QString::fromStdString(source.why); }
    QString failedTitle() const { return QString::fromStdString(source.failedTitle()); }
    QString failedText() const { return QString::fromStdString(source.failedText()); }
    bool operator==(const ImportSourceItem& other) const { return source == other.source; }
};

struct ImportObjectItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ key CONSTANT)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString taken READ taken CONSTANT)
    Q_PROPERTY(QString size READ size CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(QString said READ said CONSTANT)
    Q_PROPERTY(QString help READ help CONSTANT)
    Q_PROPERTY(bool importable READ isImportable CONSTANT)
    Q_PROPERTY(bool standsBack READ isStandingBack CONSTANT)

public:
    ImportObject object;
    // The core's last word of the folder that made it fail (none: nothing said, or no folder did).
    std::optional<PhotoFolderState::Problem> folderNow;

    QString key() const { return QString::fromStdString(object.key); }
    // The file name, or "IMG_0001.CR3 + IMG_0001.JPG" with its pair.
    QString name() const;
    // The capture time as the rows write it; "" when none is known (never 1970).
    QString taken() const;
    QString size() const;
    QString kind() const { return QString::fromStdString(object.kind); }
    // The state's stored text: "new", "imported", ...
    QString state() const;
    // The state as its pill says it: "New", "In the library", a failed one's reason (in the past
    // once the core says its folder is no longer in that trouble).
    QString said() const;
    // The pill's tooltip: for a failed object its reason and what to do; "" for any other.
    QString help() const;
    bool isImportable() const { return importable(object.state); }
    bool isStandingBack() const { return standsBack(object.state); }
    bool operator==(const ImportObjectItem& other) const {
        return object == other.object && folderNow == other.folderNow;
    }
};

}  // namespace tambri

Q_DECLARE_METATYPE(tambri::ImportSourceItem)
Q_DECLARE_METATYPE(tambri::ImportObjectItem)
