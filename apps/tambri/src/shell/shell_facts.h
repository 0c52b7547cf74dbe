// What the views read of the program itself (its version name, its website and the years of the
// rights notice) and of the photo files on disk: a file in the photo folder the core says is
// missing is away, never looked at, whatever stands at its path.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tambri {

class ShellFacts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appVersion READ version CONSTANT)
    Q_PROPERTY(QString website READ website CONSTANT)
    // One more at each change of the photo folder's word: the views look for their files again.
    Q_PROPERTY(int pictureLooks READ pictureLooks NOTIFY pictureLooksChanged)

public:
    using QObject::QObject;
    QString version() const;
    QString website() const;
    // "2026" up to 2026, then "2026–<year>".
    Q_INVOKABLE QString aboutYears(const QDateTime& now) const { return years(now.date()); }
    static QString years(const QDate& today);
    // The text as escaped rich text with the needle's occurrences highlighted.
    Q_INVOKABLE QString marked(const QString& text, const QString& needle) const;
    // Whether a file is at the path now and may be read (the views ask each time they draw): not
    // one in the photo folder while that is said missing.
    Q_INVOKABLE bool fileExists(const QString& path) const;
    // Whether the path lies in the photo folder while the core says it is missing.
    Q_INVOKABLE bool photoFileAway(const QString& path) const;
    // The core's word on the photo folder may have changed: the views look again when it did.
    void followPhotoFolder();
    int pictureLooks() const { return m_pictureLooks; }
    // The tags a tag editor offers for the typed text among the addable ones ({tag, lastPutOn}).
    Q_INVOKABLE QStringList tagOffers(const QString& typed, const QVariantList& addable) const;
    // The tag editor's trim: spaces and tabs at either end.
    Q_INVOKABLE QString trimmed(const QString& text) const;
    // What happened to a file of a transfer, in one sentence.
    Q_INVOKABLE QString movedSaid(const QString& kind, bool up, const QString& outcome) const;
    // Opens a file manager window on the file's folder with the file selected.
    Q_INVOKABLE void showInFolder(const QString& path);
    // Opens the about window, or brings it forward.
    Q_INVOKABLE void openAbout() { emit aboutRequested(); }

signals:
    void aboutRequested();
    void pictureLooksChanged();

private:
    uint64_t m_photoFolderWord = 0;
    int m_pictureLooks = 0;
};

}  // namespace tambri
