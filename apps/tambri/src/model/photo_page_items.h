// The photo page's rows as QML reads them: the shown photo's detail with the texts its panel lists,
// and one stored file. Gadgets around the link's plain values, read-only.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <string>

#include "link/photo_rows.h"
#include "model/row_items.h"

namespace tambri {

// The properties are CONSTANT and have no notify signal. A changed photo reaches QML as a whole
// new item, through the detail property of PhotoPageModel and its detailChanged.
struct PhotoDetailItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ uuid CONSTANT)
    Q_PROPERTY(QString cameraFilename READ cameraFilename CONSTANT)
    Q_PROPERTY(QString storedName READ storedName CONSTANT)
    Q_PROPERTY(QString seqnum READ seqnum CONSTANT)
    Q_PROPERTY(QString displayPath READ displayPath CONSTANT)
    Q_PROPERTY(qint64 capturedAt READ capturedAt CONSTANT)
    Q_PROPERTY(qint64 recordedAt READ recordedAt CONSTANT)
    Q_PROPERTY(QStringList tags READ tags CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(qint64 bytesDone READ bytesDone CONSTANT)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal CONSTANT)
    Q_PROPERTY(QString camera READ camera CONSTANT)
    Q_PROPERTY(QString session READ session CONSTANT)
    Q_PROPERTY(QString dimensions READ dimensions CONSTANT)

public:
    // A copy held by value, so an item already handed to QML stays whole when the model replaces
    // or clears its detail. It is public because PhotoPageModel builds the item with braces around
    // a detail, without a constructor.
    PhotoDetail detail;

    QString uuid() const { return text(detail.uuid); }
    QString cameraFilename() const { return text(detail.cameraFilename); }
    QString storedName() const { return text(detail.storedName); }
    QString seqnum() const { return text(detail.seqnum); }
    QString displayPath() const { return text(detail.displayPath); }
    qint64 capturedAt() const { return detail.capturedAt; }
    qint64 recordedAt() const { return detail.recordedAt; }
    QStringList tags() const { return textsOf(detail.tags); }
    // "gone", "here", "downloading", "failed", "waiting" or "not wanted".
    QString state() const { return text(std::string(rawValueOf(kTransferStateTexts, detail.state))); }
    // Both byte counts stay 64 bits wide, since an int ends at 2,147,483,647 and a larger file
    // would overflow it.
    qint64 bytesDone() const { return detail.bytesDone; }
    qint64 bytesTotal() const { return detail.bytesTotal; }
    QString camera() const { return text(detail.camera()); }
    QString session() const { return text(detail.session()); }
    // "6000 × 4000 · 24.0 MP"; empty unless both sides are known.
    QString dimensions() const {
        // PreviewFacts does the wording, so only the two sides are filled in here. For 6000 by
        // 4000 that is 24,000,000 pixels, hence 24.0 MP.
        PreviewFacts facts;
        facts.width = detail.width;
        facts.height = detail.height;
        return text(facts.dimensions());
    }
    // Left to the equality of the detail itself; the texts derived from it need no comparison of
    // their own.
    bool operator==(const PhotoDetailItem& other) const { return detail == other.detail; }

private:
    static QString text(const std::string& value) { return QString::fromStdString(value); }
};

// Built the same way as the detail item: one stored file copied in, read through CONSTANT
// properties. The list as a whole is replaced when filesChanged is emitted.
struct PhotoFileItem {
    Q_GADGET
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(qint64 byteSize READ byteSize CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString cameraFilename READ cameraFilename CONSTANT)

public:
    PhotoFile file;

    QString kind() const { return QString::fromStdString(file.kind); }
    qint64 byteSize() const { return file.byteSize; }
    QString path() const { return QString::fromStdString(file.path); }
    QString cameraFilename() const { return QString::fromStdString(file.cameraFilename); }
    bool operator==(const PhotoFileItem& other) const { return file == other.file; }
};

}  // namespace tambri

// The macro has to stand at global scope, outside the namespace, which is why the types are
// written with their full names.
Q_DECLARE_METATYPE(tambri::PhotoDetailItem)
Q_DECLARE_METATYPE(tambri::PhotoFileItem)
