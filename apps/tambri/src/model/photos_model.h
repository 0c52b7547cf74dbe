// The Photos page: the whole library narrowed by filter pills and typed words, in one of six
// orders, one page at a time with its counts; the count line, the empty-state text, and the arrow
// keys through the list or the grid. Main thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/defaults.h"
#include "link/library_rows.h"
#include "model/pills.h"
#include "model/preview_focus.h"
#include "model/scheduler.h"

namespace tambri {

// Runs a named query; none when it failed.
using QueryFunction =
    std::function<std::optional<std::vector<Row>>(const std::string& name, const std::vector<std::string>& arguments)>;

class PhotosModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 matched READ matched NOTIFY matchedChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(QString needle READ needleText WRITE setNeedleText NOTIFY needleChanged)
    Q_PROPERTY(int order READ orderValue WRITE setOrderValue NOTIFY orderChanged)
    Q_PROPERTY(bool grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(QString countText READ countLine NOTIFY countsChanged)
    Q_PROPERTY(bool narrowed READ narrowed NOTIFY countsChanged)
    Q_PROPERTY(tambri::PreviewFocus* focus READ focusPointer CONSTANT)

public:
    enum class Order { newest, oldest, importedNewest, importedOldest, best, camera };
    static const char* queryKey(Order order);

    PhotosModel(Defaults& defaults, Scheduler& scheduler, QObject* parent = nullptr);

    QueryFunction query = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<std::vector<Row>>(std::vector<Row>());
    };
    int64_t across = 1;  // tiles in one grid row; the grid keeps it current

    // Reads the page and the counts again. A query that fails leaves everything as it was.
    void reread();
    void toggle(const Pill& pill);
    void setOrder(Order order);
    void setGrid(bool grid);
    void setNeedle(const std::string& needle);
    void setPills(std::vector<Pill> pills);
    Q_INVOKABLE void keepTyped();
    Q_INVOKABLE void removeLastPill();
    Q_INVOKABLE void step(int dx, int dy);

    const std::vector<PhotoRow>& shown() const { return m_shown; }
    int64_t matched() const { return m_matched; }
    int64_t total() const { return m_total; }
    const std::vector<std::string>& marked() const { return m_marked; }
    const std::vector<Pill>& pills() const { return m_pills; }
    const std::string& needle() const { return m_needle; }
    Order order() const { return m_order; }
    bool grid() const { return m_grid; }
    PreviewFocus& focus() { return *m_focus; }
    bool narrowed() const { return !m_pills.empty() || !m_needle.empty(); }
    std::string countText() const;
    std::string nothingMatches() const;

signals:
    void shownChanged();
    void matchedChanged();
    void totalChanged();
    void markedChanged();
    void pillsChanged();
    void needleChanged();
    void orderChanged();
    void gridChanged();
    void countsChanged();

private:
    QString needleText() const { return QString::fromStdString(m_needle); }
    void setNeedleText(const QString& text) { setNeedle(text.toStdString()); }
    int orderValue() const { return static_cast<int>(m_order); }
    void setOrderValue(int raw);
    QString countLine() const { return QString::fromStdString(countText()); }
    PreviewFocus* focusPointer() const { return m_focus; }

    Defaults& m_defaults;
    Scheduler& m_scheduler;
    PreviewFocus* m_focus;
    std::vector<PhotoRow> m_shown;
    int64_t m_matched = 0;
    int64_t m_total = 0;
    std::vector<std::string> m_marked;
    std::vector<Pill> m_pills;
    std::string m_needle;
    Order m_order = Order::newest;
    bool m_grid = false;
    bool m_typing = false;
    std::string m_needleRead;
};

}  // namespace tambri
