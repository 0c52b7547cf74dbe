// What the Photos and Transfers pages share: filter pills with the page's contradiction rule, the
// text typed in the filter box, which re-reads at most once per turn of the main thread and only
// for a text the last re-read did not use, keeping a typed word as a pill, and handing the changes
// their actions make to the application's follower.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/folder_words.h"
#include "model/pills.h"
#include "model/scheduler.h"

namespace tambri {

class FilteredPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString needle READ needleText WRITE setNeedleText NOTIFY needleChanged)
    Q_PROPERTY(bool narrowed READ narrowed NOTIFY pillsChanged)
    Q_PROPERTY(QVariantList pills READ pillItems NOTIFY pillsChanged)

public:
    FilteredPage(Scheduler& scheduler, Contradicts contradicts, QObject* parent = nullptr);

    virtual void reread() = 0;

    // Follows each request the page's actions make until the core answers it, a refusal told: given
    // the call that sends it (answering its id, 0 when not sent), made when its turn comes, so that
    // many at once never outrun the answers kept. Unfollowed, the call is made at once.
    std::function<void(std::function<uint64_t()>, RefusedChange::What)> follow =
        [](const std::function<uint64_t()>& send, RefusedChange::What) { send(); };

    // Takes the pill off, or puts it on pushing out what it contradicts; then re-reads.
    void toggle(const Pill& pill);
    void setPills(std::vector<Pill> pills);
    void setNeedle(const std::string& needle);
    // Enter in the filter box: the typed text, trimmed of horizontal spaces, becomes a word pill.
    Q_INVOKABLE void keepTyped();
    // Backspace in an empty filter box.
    Q_INVOKABLE void removeLastPill();
    // The table line: every pill equal to this one off (a pill may stand twice), or all of them;
    // then re-reads.
    Q_INVOKABLE void removePill(const QVariantMap& pill);
    Q_INVOKABLE void clearPills();
    // A pill as the views name it (a pill map, or {kind, text, stars}) on or off.
    Q_INVOKABLE void togglePill(const QVariantMap& pill);

    const std::vector<Pill>& pills() const { return m_pills; }
    const std::string& needle() const { return m_needle; }
    bool narrowed() const { return !m_pills.empty() || !m_needle.empty(); }
    // "No photos match all of these …" or "No photos match “needle”."
    std::string nothingMatches() const;

signals:
    void pillsChanged();
    void needleChanged();

protected:
    // The words of the text pills and the needle, lowered, as the queries take them; marks the
    // needle as read.
    std::vector<std::string> wordsToRead();
    // Marks the needle as read: a needle typed back to this text re-reads nothing.
    void needleUsed() { m_needleRead = m_needle; }

private:
    QVariantList pillItems() const;
    QString needleText() const { return QString::fromStdString(m_needle); }
    void setNeedleText(const QString& text) { setNeedle(text.toStdString()); }

    Scheduler& m_scheduler;
    Contradicts m_contradicts;
    std::vector<Pill> m_pills;
    std::string m_needle;
    bool m_typing = false;
    std::string m_needleRead;
};

// "1,234 photos", "1 photo".
std::string photoCount(int64_t count);

}  // namespace tambri
