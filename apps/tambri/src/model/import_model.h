// The import page's model: the sources on offer and the chosen one, every object of the chosen
// source with the ones that pass the filter in the chosen order, counts per state, per reason of
// failure and per kind of file, the thumbnails loaded so far, a click and Shift-click selection and
// the import run. It reads nothing itself: the application model hands the rows in.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/defaults.h"
#include "model/filtered_page.h"
#include "model/import_figures.h"
#include "model/import_plan.h"
#include "model/import_rows.h"

namespace tambri {

class ImportModel : public FilteredPage {
    Q_OBJECT
    Q_PROPERTY(bool grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(int order READ orderValue WRITE setOrderValue NOTIFY orderChanged)
    // The views' reading: gadgets, keys, words and the run as a map.
    Q_PROPERTY(QVariantList sources READ sourceItems NOTIFY sourcesChanged)
    Q_PROPERTY(QString chosen READ chosenText NOTIFY chosenChanged)
    Q_PROPERTY(QVariant source READ sourceItem NOTIFY sourceChanged)
    Q_PROPERTY(QVariantList shown READ shownItems NOTIFY shownChanged)
    Q_PROPERTY(int allCount READ allCount NOTIFY allChanged)
    Q_PROPERTY(QStringList fresh READ freshKeys NOTIFY freshChanged)
    // The failed objects the text and kind pills let through: what is left to do of the runs before.
    Q_PROPERTY(QStringList again READ againKeys NOTIFY againChanged)
    Q_PROPERTY(QStringList selected READ selectedKeys NOTIFY selectedChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestionItems NOTIFY suggestionsChanged)
    Q_PROPERTY(QVariantMap plan READ planItem NOTIFY planChanged)
    Q_PROPERTY(QString countText READ countLine NOTIFY countsChanged)
    Q_PROPERTY(bool narrowedForImport READ narrowedForImport NOTIFY pillsChanged)
    Q_PROPERTY(QString said READ saidText NOTIFY saidChanged)
    Q_PROPERTY(int pictureTurn READ pictureTurn NOTIFY picturesChanged)

public:
    enum class Order { newest = 0, oldest = 1, name = 2, largest = 3 };
    static std::optional<Order> orderFromRaw(int64_t raw);

    ImportModel(Defaults& defaults, Scheduler& scheduler, QObject* parent = nullptr);

    // --- Sources and objects ---

    // The sources on offer; the chosen one stays while offered, else the first is shown.
    void offer(const std::vector<ImportSource>& list);
    // Every object of the chosen source, in the order read.
    void load(std::vector<ImportObject> objects);
    // Merges changed objects by key, all or none: false when a key is not held.
    bool patch(const std::vector<ImportObject>& changed);
    std::optional<ImportSource> source() const;
    const ImportObject* row(const std::string& key) const;
    void choose(const std::string& id);
    void forgetPictures();

    // --- Selection, filters and counts ---

    // A click on an object: toggles it, or with run (Shift held) adds the importable ones from the
    // last touched; the touched object becomes the anchor.
    void touch(const std::string& key, bool run);
    void clearSelection();
    // "1,234 photos", or "12 of 1,234 photos" while a filter narrows the list.
    std::string countText() const;
    // A pill other than an import state is on.
    bool narrowedForImport() const;
    struct Figures {
        int64_t count = 0;
        int64_t bytes = 0;
        bool again = false;  // the objects are those that failed before
        bool operator==(const Figures&) const = default;
    };
    // What an import would take: the selection, else every new object the pills let through, else,
    // with none new, every failed one they let through.
    Figures wouldImport() const;

    void reread() override { arrange(); }

    const std::vector<ImportSource>& sources() const { return m_sources; }
    const std::string& chosen() const { return m_chosen; }
    const std::vector<ImportObject>& all() const { return m_all; }
    const std::vector<ImportObject>& shown() const { return m_shown; }
    const std::vector<ImportObject>& fresh() const { return m_fresh; }
    const std::vector<ImportObject>& again() const { return m_again; }
    const std::map<ImportState, int64_t>& inState() const { return m_inState; }
    // The failed objects by why they failed; a change of it is a change of the states.
    const std::map<ImportFailure, int64_t>& failedFor() const { return m_failedFor; }
    const std::map<std::string, int64_t>& ofKind() const { return m_ofKind; }
    const std::set<std::string>& selected() const { return m_selected; }
    const std::optional<std::string>& anchor() const { return m_anchor; }
    Order order() const { return m_order; }
    void setOrder(Order order);
    bool grid() const { return m_grid; }
    void setGrid(bool grid);
    const ImportPlan& plan() const { return m_plan; }
    void setPlan(ImportPlan plan);
    // Thumbnails as stored (JPEG bytes) by object key; the views decode them.
    const std::map<std::string, QByteArray>& pictures() const { return m_pictures; }
    void setPicture(const std::string& key, QByteArray bytes);

    // The keys whose row or tile is on screen; the views keep it.
    std::set<std::string> inView;
    // The core's last word of the photo folder and of the data folder (none: not said yet): a
    // failure one of them caused reads as it stands while that word is its cause, else as past
    // with the word since ("it takes files again", "now it is missing").
    void setFoldersNow(std::optional<PhotoFolderState::Problem> photoFolder,
                       std::optional<PhotoFolderState::Problem> dataFolder);

    // --- For the views ---

    // The state line's summary of a source: its name, "its card" for a camera, and what it holds
    // ("12 new · 140 in the library · 2 could not be imported: the photo folder is full", " · not
    // all read" after a stopped reading).
    std::string said(const ImportSource& source) const;
    Q_INVOKABLE void chooseSource(const QString& id) { choose(id.toStdString()); }
    Q_INVOKABLE void touchKey(const QString& key, bool run) { touch(key.toStdString(), run); }
    Q_INVOKABLE void cameIntoView(const QString& key) { inView.insert(key.toStdString()); }
    Q_INVOKABLE void leftView(const QString& key) { inView.erase(key.toStdString()); }
    // The loaded thumbnail as a data URL the views' images take; "" while none is loaded.
    Q_INVOKABLE QString pictureOf(const QString& key) const;
    // The figures card at this moment (milliseconds since the epoch): title, headline, the bar's
    // value and "of", and the caption and value pairs in order.
    Q_INVOKABLE QVariantMap figuresAt(double nowMillis) const;
    // The keys shown that import would take for the "new" button: the fresh keys while a pill
    // other than a state narrows the list, else none (every new object).
    Q_INVOKABLE QStringList freshToAsk() const { return narrowedForImport() ? freshKeys() : QStringList(); }

signals:
    void sourcesChanged();
    void chosenChanged();
    void allChanged();
    void shownChanged();
    void freshChanged();
    void againChanged();
    void inStateChanged();
    void ofKindChanged();
    void orderChanged();
    void gridChanged();
    void selectedChanged();
    void picturesChanged();
    void planChanged();
    void sourceChanged();
    void suggestionsChanged();
    void countsChanged();
    void saidChanged();

private:
    QVariantList sourceItems() const;
    QString chosenText() const { return QString::fromStdString(m_chosen); }
    QVariant sourceItem() const;
    QVariantList shownItems() const;
    int allCount() const { return static_cast<int>(m_all.size()); }
    QStringList freshKeys() const;
    QStringList againKeys() const;
    QStringList selectedKeys() const;
    QVariantList suggestionItems() const;
    QVariantMap planItem() const;
    QString countLine() const { return QString::fromStdString(countText()); }
    QString saidText() const;
    int pictureTurn() const { return m_pictureTurn; }
    int orderValue() const { return static_cast<int>(m_order); }
    void setOrderValue(int raw) { setOrder(orderFromRaw(raw).value_or(Order::newest)); }
    void show(const std::string& id);
    void arrange();
    void settle();
    void publishSelected(std::set<std::string> selected);
    void count(const ImportObject& object, int64_t by);
    std::optional<PhotoFolderState::Problem> folderNow(FailedFolder folder) const;
    std::optional<PhotoFolderState::Problem> folderNow(ImportFailure failure) const;
    bool stands(ImportFailure failure) const { return failureStands(failure, folderNow(failure)); }

    Defaults& m_defaults;
    std::vector<ImportSource> m_sources;
    std::string m_chosen;
    std::vector<ImportObject> m_all;
    std::vector<ImportObject> m_shown;
    std::vector<ImportObject> m_fresh;
    std::vector<ImportObject> m_again;
    std::map<ImportState, int64_t> m_inState;
    std::map<ImportFailure, int64_t> m_failedFor;
    std::map<std::string, int64_t> m_ofKind;
    Order m_order = Order::newest;
    bool m_grid = true;
    std::set<std::string> m_selected;
    std::map<std::string, QByteArray> m_pictures;
    ImportPlan m_plan;
    std::optional<std::string> m_anchor;
    std::unordered_map<std::string, size_t> m_at;
    int m_pictureTurn = 0;  // moves at every change of the pictures, for the views to follow
    std::optional<PhotoFolderState::Problem> m_photoFolderNow;
    std::optional<PhotoFolderState::Problem> m_dataFolderNow;
};

}  // namespace tambri
