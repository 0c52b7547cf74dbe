// The Photos page's re-read turns its pills into the page query's arguments; typing re-reads at
// most once per turn of the main thread.
#include "model/photos_model.h"

#include <QPointer>

#include <algorithm>
#include <set>

#include "model/formats.h"

namespace tambri {

namespace {

constexpr const char* kGridKey = "photosGrid";
constexpr size_t kMatchColumn = 20;

// Spaces and tabs and the other horizontal spaces, not line breaks.
bool horizontalSpace(unsigned char c) { return c == ' ' || c == '\t'; }

std::string trimmedHorizontally(const std::string& text) {
    // The horizontal spaces beyond ASCII (no-break and the like) are multi-byte: trimmed by their UTF-8.
    static const std::vector<std::string> wide = {"\xC2\xA0", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                                  "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                                  "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
                                                  "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    size_t begin = 0;
    size_t end = text.size();
    bool moved = true;
    while (moved && begin < end) {
        moved = false;
        if (horizontalSpace(static_cast<unsigned char>(text[begin]))) {
            ++begin;
            moved = true;
            continue;
        }
        for (const std::string& space : wide)
            if (text.compare(begin, space.size(), space) == 0) {
                begin += space.size();
                moved = true;
                break;
            }
    }
    moved = true;
    while (moved && end > begin) {
        moved = false;
        if (horizontalSpace(static_cast<unsigned char>(text[end - 1]))) {
            --end;
            moved = true;
            continue;
        }
        for (const std::string& space : wide)
            if (end - begin >= space.size() && text.compare(end - space.size(), space.size(), space) == 0) {
                end -= space.size();
                moved = true;
                break;
            }
    }
    return text.substr(begin, end - begin);
}

std::string photosWord(int64_t count) { return count == 1 ? " photo" : " photos"; }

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
    return "newest";
}

PhotosModel::PhotosModel(Defaults& defaults, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_scheduler(scheduler), m_focus(new PreviewFocus(this)) {
    m_grid = defaults.storedFlag(kGridKey).value_or(false);
}

void PhotosModel::reread() {
    std::vector<std::string> tags;
    std::vector<std::string> words;
    bool marked = false;
    bool notMarked = false;
    bool unrated = false;
    int64_t stars = 0;
    for (const Pill& pill : m_pills) {
        switch (pill.kind) {
        case Pill::Kind::tag: tags.push_back(pill.text); break;
        case Pill::Kind::text: words.push_back(lowered(pill.text)); break;
        case Pill::Kind::marked: marked = true; break;
        case Pill::Kind::notMarked: notMarked = true; break;
        case Pill::Kind::unrated: unrated = true; break;
        case Pill::Kind::stars: stars = std::max(stars, pill.stars); break;
        default: break;
        }
    }
    if (!m_needle.empty())
        words.push_back(lowered(m_needle));
    m_needleRead = m_needle;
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
    const int64_t matched =
        !page->empty() && page->front().size() > kMatchColumn ? readNumber(page->front()[kMatchColumn]) : 0;
    const int64_t total = !count->empty() && !count->front().empty() ? readNumber(count->front()[0]) : 0;
    std::vector<std::string> markedUuids;
    for (const Row& row : *markedRows)
        markedUuids.push_back(row.empty() ? std::string() : row[0]);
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
    if (markedUuids != m_marked) {
        m_marked = std::move(markedUuids);
        emit markedChanged();
    }
    if (countsMoved)
        emit countsChanged();
    std::set<std::string> uuids;
    for (const PhotoRow& row : m_shown)
        uuids.insert(row.uuid);
    m_focus->keepOnly(uuids);
}

void PhotosModel::toggle(const Pill& pill) {
    setPills(toggled(m_pills, pill, photosContradict));
    reread();
}

void PhotosModel::setPills(std::vector<Pill> pills) {
    m_pills = std::move(pills);
    emit pillsChanged();
    emit countsChanged();
}

void PhotosModel::setOrder(Order order) {
    if (order != m_order) {
        m_order = order;
        emit orderChanged();
        emit countsChanged();
    }
    reread();
}

void PhotosModel::setOrderValue(int raw) {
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

void PhotosModel::setNeedle(const std::string& needle) {
    if (needle != m_needle) {
        m_needle = needle;
        emit needleChanged();
        emit countsChanged();
    }
    if (m_typing)
        return;
    m_typing = true;
    const QPointer<PhotosModel> self(this);
    m_scheduler.post(this, [self] {
        if (!self)
            return;
        self->m_typing = false;
        if (self->m_needle != self->m_needleRead)
            self->reread();
    });
}

void PhotosModel::keepTyped() {
    const std::string kept = trimmedHorizontally(m_needle);
    if (kept.empty())
        return;
    setNeedle("");
    std::vector<Pill> pills = m_pills;
    if (std::find(pills.begin(), pills.end(), Pill::word(kept)) == pills.end())
        pills.push_back(Pill::word(kept));
    setPills(std::move(pills));
    reread();
}

void PhotosModel::removeLastPill() {
    if (m_pills.empty())
        return;
    std::vector<Pill> pills = m_pills;
    pills.pop_back();
    setPills(std::move(pills));
    reread();
}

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
    if (shown < m_matched)
        return std::string(m_order == Order::newest ? "the newest " : "the first ") + Formats::grouped(shown) +
               " of " + Formats::grouped(m_matched) + " photos" +
               (m_order == Order::newest ? " — filter to find older ones" : "");
    if (narrowed())
        return Formats::grouped(m_matched) + " of " + Formats::grouped(m_total) + photosWord(m_total);
    return Formats::grouped(m_total) + photosWord(m_total);
}

std::string PhotosModel::nothingMatches() const {
    if (!m_pills.empty())
        return "No photos match all of these — take a filter off above.";
    return "No photos match “" + m_needle + "”.";
}

}  // namespace tambri
