// The Photos page's re-read turns its pills into the page query's arguments; typing re-reads at
// most once per turn of the main thread.
#include "model/photos_model.h"

#include <algorithm>
#include <set>

#include "link/commands.h"
#include "model/formats.h"
#include "model/preview_facts.h"
#include "model/row_items.h"

namespace tambri {

namespace {

constexpr const char* kGridKey = "photosGrid";
// Zero-based index of the library_page column that holds the match count; a row needs at least 21
// columns for it to be read.
constexpr size_t kMatchColumn = 20;

}  // namespace

const char* PhotosModel::queryKey(Order order) {
    switch (order) {
    case Order::newest: return "newest";
    case Order::oldest: return "oldest";
    case Order::importedNewest: return "imported-newest";
    case Order::importedOldest: return "imported-oldest";
    case Order::best: return "best";
    case Order::camera: return "camera";
    }
    // Reached only by a value outside the enum; the switch covers all six orders.
    return "newest";
}

PhotosModel::PhotosModel(Defaults& defaults, Scheduler& scheduler, QObject* parent)
    : FilteredPage(scheduler, photosContradict, parent), m_defaults(defaults), m_focus(new PreviewFocus(this)) {
    // The count line asks narrowed() which wording to use, so pills and typed words refresh it
    // even when no number has moved.
    connect(this, &FilteredPage::pillsChanged, this, &PhotosModel::countsChanged);
    connect(this, &FilteredPage::needleChanged, this, &PhotosModel::countsChanged);
    m_grid = defaults.storedFlag(kGridKey).value_or(false);
}

// Runs three queries and publishes only if all of them succeeded, so the rows, the counts and the
// marks are replaced together or not at all. Each member is compared first, and an unchanged one
// stays silent.
void PhotosModel::reread() {
    std::vector<std::string> tags;
    bool marked = false;
    bool notMarked = false;
    bool unrated = false;
    int64_t stars = 0;
    for (const Pill& pill : pills()) {
        switch (pill.kind) {
        case Pill::Kind::tag: tags.push_back(pill.text); break;
        case Pill::Kind::marked: marked = true; break;
        case Pill::Kind::notMarked: notMarked = true; break;
        case Pill::Kind::unrated: unrated = true; break;
        // Several stars pills come down to the highest: 3 and 4 ask for 4. Without one, 0 is sent.
        case Pill::Kind::stars: stars = std::max(stars, pill.stars); break;
        default: break;
        }
    }
    const std::vector<std::string> words = wordsToRead();
    // The arguments go by position: order, tags, words, the three flags, stars. A tag pill "blue"
    // with a stars pill of 3 and no typed words, in the default order, sends newest, ["blue"], [],
    // 0, 0, 0, 3.
    const std::optional<std::vector<Row>> page =
        query("library_page", {queryKey(m_order), jsonArray(tags), jsonArray(words), marked ? "1" : "0",
                               notMarked ? "1" : "0", unrated ? "1" : "0", std::to_string(stars)});
    const std::optional<std::vector<Row>> count = query("library_count", {});
    const std::optional<std::vector<Row>> markedRows = query("library_marked", {});
    if (!page || !count || !markedRows)
        return;  // a busy moment: keep what is shown; the next re-read reads again
    std::vector<PhotoRow> shown;
    for (const Row& row : *page)
        shown.push_back(PhotoRow::fromRow(row));
    // The count travels inside the rows, so the first one is enough, and a page without rows means
    // 0 matches.
    const int64_t matched =
        !page->empty() && page->front().size() > kMatchColumn ? readNumber(page->front()[kMatchColumn]) : 0;
    const int64_t total = !count->empty() && !count->front().empty() ? readNumber(count->front()[0]) : 0;
    std::vector<std::string> markedUuids;
    for (const Row& row : *markedRows)
        markedUuids.push_back(row.empty() ? std::string() : row[0]);
    // The count line combines rows, matches and total. Its signal waits until all three are
    // stored, or it could pair the new rows with the old match count.
    bool countsMoved = false;
    if (shown != m_shown) {
        m_shown = std::move(shown);
        emit shownChanged();
        countsMoved = true;
    }
    if (matched != m_matched) {
        m_matched = matched;
        emit matchedChanged();
        countsMoved = true;
    }
    if (total != m_total) {
        m_total = total;
        emit totalChanged();
        countsMoved = true;
    }
    // The marks take no part in the count line, so this leaves countsMoved alone.
    if (markedUuids != m_marked) {
        m_marked = std::move(markedUuids);
        emit markedChanged();
    }
    if (countsMoved)
        emit countsChanged();
    // Taken from m_shown, because the local list has been moved from if it differed.
    std::set<std::string> uuids;
    for (const PhotoRow& row : m_shown)
        uuids.insert(row.uuid);
    m_focus->keepOnly(uuids);
}

// The order changes the wording of the count line ("the newest" or "the first"), so that is
// announced before the rows arrive. Choosing the current order again still reads the page anew.
void PhotosModel::setOrder(Order order) {
    if (order != m_order) {
        m_order = order;
        emit orderChanged();
        emit countsChanged();
    }
    reread();
}

void PhotosModel::setOrderValue(int raw) {
    // QML passes a plain int. 0 to 5 are newest to camera, and other numbers are ignored; a
    // seventh order needs this bound raised along with a case in queryKey.
    if (raw >= 0 && raw <= 5)
        setOrder(static_cast<Order>(raw));
}

void PhotosModel::setGrid(bool grid) {
    if (grid != m_grid) {
        m_grid = grid;
        emit gridChanged();
    }
    m_defaults.setFlag(kGridKey, grid);
}

// The list has a single column, so sideways steps do nothing there. In a grid 4 tiles across, one
// step right moves by 1, one step down by 4 and one step up by -4.
void PhotosModel::step(int dx, int dy) {
    if (!m_grid && dx != 0)
        return;
    const int64_t rowStep = m_grid ? std::max<int64_t>(1, across) : 1;
    std::vector<std::string> uuids;
    for (const PhotoRow& row : m_shown)
        uuids.push_back(row.uuid);
    m_focus->step(dx + dy * rowStep, uuids);
}

std::string PhotosModel::countText() const {
    const int64_t shown = static_cast<int64_t>(m_shown.size());
    // When 200 rows are shown of 900 matches, the line starts "the newest 200 of 900 photos". Once
    // all matches are shown, a narrowed page sets the matches against the total, and an unfiltered
    // one gives the total alone.
    if (shown < m_matched)
        return std::string(m_order == Order::newest ? "the newest " : "the first ") + Formats::grouped(shown) +
               " of " + Formats::grouped(m_matched) + " photos" +
               (m_order == Order::newest ? " — filter to find older ones" : "");
    if (narrowed())
        return Formats::grouped(m_matched) + " of " + photoCount(m_total);
    return photoCount(m_total);
}

QVariantList PhotosModel::shownItems() const { return itemsOf<PhotoRowItem>(m_shown); }

void PhotosModel::setAcross(int tiles) {
    // A grid with no room reports 0 tiles, which is kept as 1. The step method has the same floor,
    // since across is public and can be set without this method.
    const int64_t kept = std::max(1, tiles);
    if (kept != across) {
        across = kept;
        emit acrossChanged();
    }
}

QStringList PhotosModel::shownUuidList() const {
    QStringList uuids;
    for (const PhotoRow& row : m_shown)
        uuids << QString::fromStdString(row.uuid);
    return uuids;
}

QStringList PhotosModel::markedList() const {
    QStringList uuids;
    for (const std::string& uuid : m_marked)
        uuids << QString::fromStdString(uuid);
    return uuids;
}

QStringList PhotosModel::tagsOnList() const {
    QStringList tags;
    for (const Pill& pill : pills())
        if (pill.kind == Pill::Kind::tag)
            tags << QString::fromStdString(pill.text);
    return tags;
}

QVariantMap PhotosModel::presetsOn() const {
    const auto on = [&](Pill::Kind kind) {
        return std::any_of(pills().begin(), pills().end(), [&](const Pill& pill) { return pill.kind == kind; });
    };
    int64_t stars = 0;
    for (const Pill& pill : pills())
        if (pill.kind == Pill::Kind::stars) {
            stars = pill.stars;  // the first stars pill
            break;
        }
    return {{"marked", on(Pill::Kind::marked)},
            {"notMarked", on(Pill::Kind::notMarked)},
            {"unrated", on(Pill::Kind::unrated)},
            {"stars", qlonglong(stars)}};
}

QVariantMap PhotosModel::previewFacts(const QString& uuid) const { return previewFactsIn(m_shown, uuid); }

// Goes through the marks of the whole library, not just the rows shown. Each request captures its
// own copy of the uuid, so it does not depend on m_marked, which changes only when reread fetches
// the marks again.
void PhotosModel::unmarkAll() {
    for (const std::string& uuid : m_marked)
        follow([uuid] { return Commands::setCulled(uuid, false); }, RefusedChange::What::cull);
}

}  // namespace tambri
