// The Photos page: the whole library narrowed by filter pills and typed words, in one of six
// orders, one page at a time with its counts; the count line, the empty-state text, and the arrow
// keys through the list or the grid. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/defaults.h"
#include "link/library_rows.h"
#include "model/filtered_page.h"
#include "model/preview_focus.h"

namespace tambri {

// Runs a named query; none when it failed.
using QueryFunction =
    std::function<std::optional<std::vector<Row>>(const std::string& name, const std::vector<std::string>& arguments)>;

class PhotosModel : public FilteredPage {
    Q_OBJECT
    Q_PROPERTY(qint64 matched READ matched NOTIFY matchedChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(int order READ orderValue WRITE setOrderValue NOTIFY orderChanged)
    Q_PROPERTY(bool grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(QString countText READ countLine NOTIFY countsChanged)
    Q_PROPERTY(tambri::PreviewFocus* focus READ focusPointer CONSTANT)
    Q_PROPERTY(QVariantList shown READ shownItems NOTIFY shownChanged)
    Q_PROPERTY(QStringList shownUuids READ shownUuidList NOTIFY shownChanged)
    Q_PROPERTY(QString nothingMatches READ nothingMatchesText NOTIFY shownChanged)
    Q_PROPERTY(QStringList marked READ markedList NOTIFY markedChanged)
    // The tags of the tag pills on, in the pills' order; the presets on, and the stars asked for.
    Q_PROPERTY(QStringList tagsOn READ tagsOnList NOTIFY pillsChanged)
    Q_PROPERTY(QVariantMap presets READ presetsOn NOTIFY pillsChanged)
    Q_PROPERTY(int across READ acrossValue WRITE setAcross NOTIFY acrossChanged)

public:
    enum class Order { newest, oldest, importedNewest, importedOldest, best, camera };
    static const char* queryKey(Order order);

    PhotosModel(Defaults& defaults, Scheduler& scheduler, QObject* parent = nullptr);

    QueryFunction query = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<std::vector<Row>>(std::vector<Row>());
    };
    int64_t across = 1;  // tiles in one grid row; the grid keeps it current
    void setAcross(int tiles);

    // Reads the page and the counts again. A query that fails leaves everything as it was.
    void reread() override;
    void setOrder(Order order);
    void setGrid(bool grid);
    Q_INVOKABLE void step(int dx, int dy);
    // The preview facts of a shown row; an empty map when none has that uuid.
    Q_INVOKABLE QVariantMap previewFacts(const QString& uuid) const;
    // Takes every mark of the library off, one request per photo, each handed to follow.
    Q_INVOKABLE void unmarkAll();

    const std::vector<PhotoRow>& shown() const { return m_shown; }
    int64_t matched() const { return m_matched; }
    int64_t total() const { return m_total; }
    const std::vector<std::string>& marked() const { return m_marked; }
    Order order() const { return m_order; }
    bool grid() const { return m_grid; }
    PreviewFocus& focus() { return *m_focus; }
    std::string countText() const;

signals:
    void shownChanged();
    void matchedChanged();
    void totalChanged();
    void markedChanged();
    void orderChanged();
    void gridChanged();
    void countsChanged();
    void acrossChanged();

private:
    int orderValue() const { return static_cast<int>(m_order); }
    void setOrderValue(int raw);
    QString countLine() const { return QString::fromStdString(countText()); }
    PreviewFocus* focusPointer() const { return m_focus; }
    QVariantList shownItems() const;
    QStringList shownUuidList() const;
    QString nothingMatchesText() const { return QString::fromStdString(nothingMatches()); }
    QStringList markedList() const;
    QStringList tagsOnList() const;
    QVariantMap presetsOn() const;
    int acrossValue() const { return static_cast<int>(across); }

    Defaults& m_defaults;
    PreviewFocus* m_focus;
    std::vector<PhotoRow> m_shown;
    int64_t m_matched = 0;
    int64_t m_total = 0;
    std::vector<std::string> m_marked;
    Order m_order = Order::newest;
    bool m_grid = false;
};

}  // namespace tambri
