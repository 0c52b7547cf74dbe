// The import page's model: the sources on offer and the chosen one, every object of the chosen
// source with the ones that pass the filter in the chosen order, counts per state and kind of file,
// the thumbnails loaded so far, a click and Shift-click selection and the import run. It reads
// nothing itself: the application model hands the rows in.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/defaults.h"
#include "model/filtered_page.h"
#include "model/import_plan.h"
#include "model/import_rows.h"

namespace tambri {

class ImportModel : public FilteredPage {
    Q_OBJECT
    Q_PROPERTY(bool grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(int order READ orderValue WRITE setOrderValue NOTIFY orderChanged)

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
        bool operator==(const Figures&) const = default;
    };
    // What an import would take: the selection, else every new object the pills let through.
    Figures wouldImport() const;

    void reread() override { arrange(); }

    const std::vector<ImportSource>& sources() const { return m_sources; }
    const std::string& chosen() const { return m_chosen; }
    const std::vector<ImportObject>& all() const { return m_all; }
    const std::vector<ImportObject>& shown() const { return m_shown; }
    const std::vector<ImportObject>& fresh() const { return m_fresh; }
    const std::map<ImportState, int64_t>& inState() const { return m_inState; }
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

signals:
    void sourcesChanged();
    void chosenChanged();
    void allChanged();
    void shownChanged();
    void freshChanged();
    void inStateChanged();
    void ofKindChanged();
    void orderChanged();
    void gridChanged();
    void selectedChanged();
    void picturesChanged();
    void planChanged();

private:
    int orderValue() const { return static_cast<int>(m_order); }
    void setOrderValue(int raw) { setOrder(orderFromRaw(raw).value_or(Order::newest)); }
    void show(const std::string& id);
    void arrange();
    void settle();
    void publishSelected(std::set<std::string> selected);
    void count(const ImportObject& object, int64_t by);

    Defaults& m_defaults;
    std::vector<ImportSource> m_sources;
    std::string m_chosen;
    std::vector<ImportObject> m_all;
    std::vector<ImportObject> m_shown;
    std::vector<ImportObject> m_fresh;
    std::map<ImportState, int64_t> m_inState;
    std::map<std::string, int64_t> m_ofKind;
    Order m_order = Order::newest;
    bool m_grid = true;
    std::set<std::string> m_selected;
    std::map<std::string, QByteArray> m_pictures;
    ImportPlan m_plan;
    std::optional<std::string> m_anchor;
    std::unordered_map<std::string, size_t> m_at;
};

}  // namespace tambri
