// The Transfers page: the photos moving between this computer and the account, narrowed by state
// pills and typed words, in one of four orders, with their counts by state, what can be retried,
// stopped or cleared, the transfer status and the download and upload rates. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/transfer_rows.h"
#include "model/filtered_page.h"
#include "model/photos_model.h"
#include "model/preview_focus.h"
#include "model/transfer_words.h"

namespace tambri {

// A counter's growth per second between samples at least a quarter of a second apart, on the
// monotonic clock (a wall-clock step cannot freeze it).
struct RateSample {
    std::optional<int64_t> moved;
    std::optional<Scheduler::Clock::time_point> at;
    std::optional<double> rate;
    void fold(int64_t value, Scheduler::Clock::time_point now);
};

class TransfersModel : public FilteredPage {
    Q_OBJECT
    Q_PROPERTY(qint64 matched READ matched NOTIFY matchedChanged)
    Q_PROPERTY(qint64 listed READ listed NOTIFY listedChanged)
    Q_PROPERTY(bool hasRetriable READ hasRetriable NOTIFY flagsChanged)
    Q_PROPERTY(bool hasStoppable READ hasStoppable NOTIFY flagsChanged)
    Q_PROPERTY(bool hasFinished READ hasFinished NOTIFY flagsChanged)
    Q_PROPERTY(int order READ orderValue WRITE setOrderValue NOTIFY orderChanged)
    Q_PROPERTY(QString countText READ countLine NOTIFY countsChanged)
    Q_PROPERTY(tambri::PreviewFocus* focus READ focusPointer CONSTANT)
    Q_PROPERTY(QVariantList shown READ shownItems NOTIFY shownChanged)
    Q_PROPERTY(QStringList shownUuids READ shownUuidList NOTIFY shownChanged)
    Q_PROPERTY(QString nothingMatches READ nothingMatchesText NOTIFY countsChanged)
    // The counts by state, keyed by the state's number.
    Q_PROPERTY(QVariantMap inState READ inStateMap NOTIFY inStateChanged)
    Q_PROPERTY(QVariantMap status READ statusMap NOTIFY statusChanged)
    // Bytes per second; -1 when nothing moved since the last sample.
    Q_PROPERTY(double downRate READ downRateValue NOTIFY ratesChanged)
    Q_PROPERTY(double upRate READ upRateValue NOTIFY ratesChanged)

public:
    enum class Order { latest, oldest, largest, state };
    static const char* queryKey(Order order);

    TransfersModel(Scheduler& scheduler, QObject* parent = nullptr);

    QueryFunction query = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<std::vector<Row>>(std::vector<Row>());
    };

    // A refresh's transfer status: published, folded into the rates, then the list re-read.
    void load(const ActivityStatus& status);
    // A query that fails leaves what it feeds as it was.
    void reread() override;
    void setOrder(Order order);
    Q_INVOKABLE void step(int dy);
    // The page's actions, each request handed to follow. Retry all asks again for the original of
    // every retriable photo, in the query's order, one request per photo.
    Q_INVOKABLE void retryAll();
    // A row's Retry and Stop: nothing for an empty uuid, which the core reads as every transfer.
    Q_INVOKABLE void retry(const QString& uuid);
    Q_INVOKABLE void stop(const QString& uuid);
    // The panel's Stop: every outstanding transfer.
    Q_INVOKABLE void stopAll();
    Q_INVOKABLE void clearHistory();
    // The preview facts of the listed row with this uuid; empty when it is not listed.
    Q_INVOKABLE QVariantMap previewFacts(const QString& uuid) const;
    Q_INVOKABLE QString stays(int days) const { return QString::fromStdString(transferStays(days)); }
    // A batch block's line, from {done, left, queued, flightDone, flightTotal, doneBytes, rate}
    // (a rate below 0 is none).
    Q_INVOKABLE QString batchFacts(const QVariantMap& batch) const;
    Q_INVOKABLE double batchShare(const QVariantMap& batch) const;
    Q_INVOKABLE double batchTotal(const QVariantMap& batch) const;

    const std::vector<Activity>& shown() const { return m_shown; }
    int64_t matched() const { return m_matched; }
    int64_t listed() const { return m_listed; }
    const std::map<ActivityState, int64_t>& inState() const { return m_inState; }
    bool hasRetriable() const { return m_hasRetriable; }
    bool hasStoppable() const { return m_hasStoppable; }
    bool hasFinished() const { return m_hasFinished; }
    const ActivityStatus& status() const { return m_status; }
    const std::optional<double>& downRate() const { return m_downRate; }
    const std::optional<double>& upRate() const { return m_upRate; }
    Order order() const { return m_order; }
    PreviewFocus& focus() { return *m_focus; }
    std::string countText() const;

signals:
    void shownChanged();
    void matchedChanged();
    void listedChanged();
    void inStateChanged();
    void flagsChanged();
    void statusChanged();
    void ratesChanged();
    void orderChanged();
    void countsChanged();

private:
    int orderValue() const { return static_cast<int>(m_order); }
    void setOrderValue(int raw) {
        if (raw >= 0 && raw <= 3)
            setOrder(static_cast<Order>(raw));
    }
    QString countLine() const { return QString::fromStdString(countText()); }
    PreviewFocus* focusPointer() const { return m_focus; }
    QVariantList shownItems() const;
    QStringList shownUuidList() const;
    QString nothingMatchesText() const { return QString::fromStdString(nothingMatches()); }
    QVariantMap inStateMap() const;
    QVariantMap statusMap() const;
    double downRateValue() const { return m_downRate.value_or(-1); }
    double upRateValue() const { return m_upRate.value_or(-1); }

    Scheduler& m_clock;
    PreviewFocus* m_focus;
    std::vector<Activity> m_shown;
    int64_t m_matched = 0;
    int64_t m_listed = 0;
    std::map<ActivityState, int64_t> m_inState;
    bool m_hasRetriable = false;
    bool m_hasStoppable = false;
    bool m_hasFinished = false;
    ActivityStatus m_status;
    RateSample m_downSample;
    RateSample m_upSample;
    std::optional<double> m_downRate;
    std::optional<double> m_upRate;
    Order m_order = Order::latest;
};

}  // namespace tambri
