// The link's row values as QML reads them: gadgets around the plain values, with their fields as
// read-only properties. Lists reach QML as lists of these.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

#include "link/library_rows.h"
#include "link/photo_rows.h"
#include "link/transfer_rows.h"

namespace tambri {

// Q_GADGET gives the struct a meta-object without making it a QObject: it can be copied and kept
// in a QVariant, but it has no signals. Its CONSTANT properties therefore describe this copy
// alone, and a changed frame reaches the views only as a new item.
struct LiveFrameItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ uuid CONSTANT)
    Q_PROPERTY(QString cameraFilename READ cameraFilename CONSTANT)
    Q_PROPERTY(QString storedName READ storedName CONSTANT)
    Q_PROPERTY(QString displayPath READ displayPath CONSTANT)
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath CONSTANT)
    Q_PROPERTY(QString originalPath READ originalPath CONSTANT)
    Q_PROPERTY(QString cameraModel READ cameraModel CONSTANT)
    Q_PROPERTY(QString cameraSerial READ cameraSerial CONSTANT)
    Q_PROPERTY(QString sessionName READ sessionName CONSTANT)
    Q_PROPERTY(qint64 capturedAt READ capturedAt CONSTANT)
    Q_PROPERTY(qint64 width READ width CONSTANT)
    Q_PROPERTY(qint64 height READ height CONSTANT)
    Q_PROPERTY(qint64 rating READ rating CONSTANT)
    Q_PROPERTY(bool culled READ culled CONSTANT)
    Q_PROPERTY(qint64 sessionNumber READ sessionNumber CONSTANT)
    // Its files are away with the photo folder the core says is missing; read anew at each look.
    Q_PROPERTY(bool away READ away)

public:
    // Public and the only data member, so that itemsOf can build the item as Item{value}; making
    // it private would end that brace form.
    LiveFrame frame;

    // Asked of the frame at each read, so its property is not marked CONSTANT. A gadget cannot
    // announce a change either, so a view sees a new answer only when it reads again.
    bool away() const { return frame.away(); }

    // The text getters decode UTF-8 into a new QString at each read. Valid text survives the trip
    // back through toStdString, so a uuid handed to QML can be compared with the row's again.
    QString uuid() const { return QString::fromStdString(frame.uuid); }
    QString cameraFilename() const { return QString::fromStdString(frame.cameraFilename); }
    QString storedName() const { return QString::fromStdString(frame.storedName); }
    QString displayPath() const { return QString::fromStdString(frame.displayPath); }
    QString thumbnailPath() const { return QString::fromStdString(frame.thumbnailPath); }
    QString originalPath() const { return QString::fromStdString(frame.originalPath); }
    QString cameraModel() const { return QString::fromStdString(frame.cameraModel); }
    QString cameraSerial() const { return QString::fromStdString(frame.cameraSerial); }
    QString sessionName() const { return QString::fromStdString(frame.sessionName); }
    // QML turns a qint64 into a JavaScript number, which is exact only up to 2^53.
    qint64 capturedAt() const { return frame.capturedAt; }
    qint64 width() const { return frame.width; }
    qint64 height() const { return frame.height; }
    qint64 rating() const { return frame.rating; }
    bool culled() const { return frame.culled; }
    qint64 sessionNumber() const { return frame.sessionNumber; }
    // Equality is left to the frame, so a field added there needs no change here.
    bool operator==(const LiveFrameItem& other) const { return frame == other.frame; }
};


// The same kind of wrapper around a PhotoRow, with tags and recordedAt but without displayPath,
// originalPath, cameraSerial, sessionNumber or away. QML that reads one of those from this item
// gets undefined, not an error, so a delegate shared with LiveFrameItem has to allow for it.
struct PhotoRowItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ uuid CONSTANT)
    Q_PROPERTY(QString cameraFilename READ cameraFilename CONSTANT)
    Q_PROPERTY(QString storedName READ storedName CONSTANT)
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath CONSTANT)
    Q_PROPERTY(QString cameraModel READ cameraModel CONSTANT)
    Q_PROPERTY(QString sessionName READ sessionName CONSTANT)
    Q_PROPERTY(qint64 capturedAt READ capturedAt CONSTANT)
    Q_PROPERTY(qint64 recordedAt READ recordedAt CONSTANT)
    Q_PROPERTY(qint64 rating READ rating CONSTANT)
    Q_PROPERTY(bool culled READ culled CONSTANT)
    Q_PROPERTY(QStringList tags READ tags CONSTANT)
    Q_PROPERTY(qint64 width READ width CONSTANT)
    Q_PROPERTY(qint64 height READ height CONSTANT)

public:
    PhotoRow row;

    QString uuid() const { return QString::fromStdString(row.uuid); }
    QString cameraFilename() const { return QString::fromStdString(row.cameraFilename); }
    QString storedName() const { return QString::fromStdString(row.storedName); }
    QString thumbnailPath() const { return QString::fromStdString(row.thumbnailPath); }
    QString cameraModel() const { return QString::fromStdString(row.cameraModel); }
    QString sessionName() const { return QString::fromStdString(row.sessionName); }
    qint64 capturedAt() const { return row.capturedAt; }
    qint64 recordedAt() const { return row.recordedAt; }
    qint64 rating() const { return row.rating; }
    bool culled() const { return row.culled; }
    qint64 width() const { return row.width; }
    qint64 height() const { return row.height; }
    // Builds the whole list at each read, in the row's order, so QML that reads tags[i] in a loop
    // converts all the tags at each turn unless it keeps the list in a variable first.
    QStringList tags() const {
        QStringList list;
        for (const std::string& tag : row.tags)
            list.push_back(QString::fromStdString(tag));
        return list;
    }
    bool operator==(const PhotoRowItem& other) const { return row == other.row; }
};

// Wraps an Activity and gives its state twice: state is the raw text from the state table, while
// word may be empty. Code that tells states apart should therefore use state.
struct ActivityItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ uuid CONSTANT)
    Q_PROPERTY(QString storedName READ storedName CONSTANT)
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(QString word READ word CONSTANT)
    Q_PROPERTY(qint64 byteSize READ byteSize CONSTANT)
    Q_PROPERTY(qint64 lastActivityAt READ lastActivityAt CONSTANT)
    Q_PROPERTY(bool upward READ upward CONSTANT)
    Q_PROPERTY(bool retriable READ retriable CONSTANT)
    Q_PROPERTY(bool stoppable READ stoppable CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(qint64 bytesDone READ bytesDone CONSTANT)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal CONSTANT)
    Q_PROPERTY(qint64 width READ width CONSTANT)
    Q_PROPERTY(qint64 height READ height CONSTANT)
    Q_PROPERTY(QString reason READ reason CONSTANT)
    Q_PROPERTY(QVariantList moved READ moved CONSTANT)

public:
    Activity activity;

    QString uuid() const { return QString::fromStdString(activity.uuid); }
    QString storedName() const { return QString::fromStdString(activity.storedName); }
    QString thumbnailPath() const { return QString::fromStdString(activity.thumbnailPath); }
    // The std::string supplies the terminating zero that c_str promises, and it lives until the
    // end of the full expression, by which time fromUtf8 has made its own copy.
    QString state() const { return QString::fromUtf8(std::string(rawValueOf(kActivityStateTexts, activity.state)).c_str()); }
    // The tambri:: is needed because this member hides the free function of the same name; without
    // it the call would find only the member, which takes no argument. A state without a word
    // gives empty text.
    QString word() const { return QString::fromStdString(tambri::word(activity.state).value_or("")); }
    qint64 byteSize() const { return activity.byteSize; }
    qint64 lastActivityAt() const { return activity.lastActivityAt; }
    bool upward() const { return activity.upward; }
    // Worked out by the Activity at each read, as are stoppable and progress, so the rules for
    // them stay with the plain value.
    bool retriable() const { return activity.retriable(); }
    bool stoppable() const { return activity.stoppable(); }
    // -1 while there is no progress to show.
    double progress() const { return activity.progress().value_or(-1); }
    qint64 bytesDone() const { return activity.bytesDone; }
    qint64 bytesTotal() const { return activity.bytesTotal; }
    qint64 width() const { return activity.width; }
    qint64 height() const { return activity.height; }
    QString reason() const { return QString::fromStdString(activity.reason); }
    // One {kind, up, outcome} per file moved, as the moved pill reads it.
    QVariantList moved() const {
        // With no files moved this is an empty list, so QML can read its length without a check.
        QVariantList files;
        for (const MovedFile& file : activity.moved)
            files.push_back(QVariantMap{{"kind", QString::fromStdString(file.kind)},
                                        {"up", file.up},
                                        {"outcome", QString::fromStdString(file.outcome)}});
        return files;
    }
    bool operator==(const ActivityItem& other) const { return activity == other.activity; }
};

// A list of values as QML reads it, each in its gadget.
template <typename Item, typename Value>
QVariantList itemsOf(const std::vector<Value>& values) {
    // The caller names Item and the compiler deduces Value, as in itemsOf<PhotoRowItem>(rows).
    // Three rows give three QVariants, each with its own copy, so the vector may change or go
    // afterwards.
    QVariantList items;
    items.reserve(static_cast<qsizetype>(values.size()));
    // Item{value} fills the gadget's single data member, and fromValue keeps the gadget's type,
    // through which QML finds the properties.
    for (const Value& value : values)
        items.push_back(QVariant::fromValue(Item{value}));
    return items;
}

// Texts as QML reads them, in the order given.
template <typename Texts>
QStringList textsOf(const Texts& values) {
    // Works for any container of std::string that has size() and can be looped over; a std::set,
    // for one, comes out in its sorted order.
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(values.size()));
    for (const std::string& value : values)
        texts.push_back(QString::fromStdString(value));
    return texts;
}

// The tags that may be put on, as QML reads them: {tag, lastPutOn} in the given order.
inline QVariantList addableItems(const std::vector<AddableTag>& tags) {
    // Plain maps instead of gadgets, so the two keys are matched by spelling alone and a renamed
    // key makes QML read undefined.
    QVariantList items;
    items.reserve(static_cast<qsizetype>(tags.size()));
    // The qlonglong picks the QVariant constructor outright: QVariant has none for long, which is
    // what a 64-bit integer is on some platforms, and the choice would be ambiguous.
    for (const AddableTag& tag : tags)
        items.push_back(QVariantMap{{"tag", QString::fromStdString(tag.tag)}, {"lastPutOn", qlonglong(tag.lastPutOn)}});
    return items;
}

}  // namespace tambri

// These stand outside the namespace with full names because the macro specialises a template of
// Qt's own, and after the structs because it needs complete types.
Q_DECLARE_METATYPE(tambri::LiveFrameItem)
Q_DECLARE_METATYPE(tambri::PhotoRowItem)
Q_DECLARE_METATYPE(tambri::ActivityItem)
