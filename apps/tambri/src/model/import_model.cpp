// The import page's sources and objects: what comes in, patched in place by key, and the shown
// list derived by filter and order.
#include "model/import_model.h"

#include <QString>

#include <algorithm>
#include <numeric>

#include "model/publish.h"

namespace tambri {

namespace {

constexpr const char* kGridKey = "importGrid";

// The filter's test for one object, with the pills' texts lowered once.
class ObjectFilter {
public:
    // An unknown state text is kept as an empty optional, which equals no object's state, so such
    // a pill lets nothing through instead of being ignored. Without withStates the state pills are
    // skipped, which settle() needs because it sorts objects by state itself.
    ObjectFilter(const std::vector<Pill>& pills, bool withStates) {
        for (const Pill& pill : pills) {
            if (pill.kind == Pill::Kind::text)
                m_words.push_back(lowerCased(pill.text));
            else if (pill.kind == Pill::Kind::fileKind)
                m_kinds.push_back(pill.text);
            else if (pill.kind == Pill::Kind::importState && withStates)
                m_states.push_back(importStateFromRaw(pill.text));
        }
    }
    // All pills must hold at once. An object has one kind and one state, so two kind pills with
    // different texts let nothing through, while several text pills narrow further. The words
    // compare against object.words, which is lower case already.
    bool passes(const ImportObject& object) const {
        for (const std::string& word : m_words)
            if (object.words.find(word) == std::string::npos)
                return false;
        for (const std::string& kind : m_kinds)
            if (object.kind != kind)
                return false;
        for (const std::optional<ImportState>& state : m_states)
            if (object.state != state)
                return false;
        return true;
    }

private:
    std::vector<std::string> m_words;
    std::vector<std::string> m_kinds;
    std::vector<std::optional<ImportState>> m_states;
};

// Sorts stably by a key of each object, so that equal objects keep their order from the input.
template <typename Key, typename Before>
std::vector<ImportObject> stableSorted(std::vector<ImportObject> objects, Key key, Before before) {
    using Value = decltype(key(objects.front()));
    // The key is computed once per object instead of at each comparison, which matters for names,
    // where it normalises a string. The index beside it leads back to the object.
    std::vector<std::pair<Value, size_t>> keyed;
    keyed.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        keyed.emplace_back(key(objects[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    std::vector<ImportObject> sorted;
    sorted.reserve(objects.size());
    // Each index occurs once in keyed, so moving out of objects never takes the same one twice.
    for (const auto& entry : keyed)
        sorted.push_back(std::move(objects[entry.second]));
    return sorted;
}

}  // namespace

// The bounds follow the values of Order and must move with them. For a raw 4 the result is empty,
// and setOrderValue() then falls back to newest.
std::optional<ImportModel::Order> ImportModel::orderFromRaw(int64_t raw) {
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<Order>(raw);
}

ImportModel::ImportModel(Defaults& defaults, Scheduler& scheduler, QObject* parent)
    : FilteredPage(scheduler, importContradicts, parent), m_defaults(defaults) {
    // Set directly, not through setGrid(), so that the default of true is not written to the
    // stored settings when no flag is held there.
    m_grid = defaults.storedFlag(kGridKey).value_or(true);
    // The views' derived values announce themselves when what they are made of changes.
    for (auto changed : {&ImportModel::sourcesChanged, &ImportModel::chosenChanged})
        connect(this, changed, this, &ImportModel::sourceChanged);
    // sourceChanged already follows sourcesChanged and chosenChanged through the connections
    // above, so those two reach saidChanged without a link of their own.
    for (auto changed : {&ImportModel::sourceChanged, &ImportModel::inStateChanged})
        connect(this, changed, this, &ImportModel::saidChanged);
    for (auto changed : {&ImportModel::inStateChanged, &ImportModel::ofKindChanged})
        connect(this, changed, this, &ImportModel::suggestionsChanged);
    connect(this, &FilteredPage::pillsChanged, this, &ImportModel::suggestionsChanged);
    for (auto changed : {&ImportModel::shownChanged, &ImportModel::allChanged})
        connect(this, changed, this, &ImportModel::countsChanged);
    for (auto changed : {&FilteredPage::pillsChanged, &FilteredPage::needleChanged})
        connect(this, changed, this, &ImportModel::countsChanged);
}

void ImportModel::setGrid(bool grid) {
    publish(this, m_grid, grid, &ImportModel::gridChanged);
    m_defaults.setFlag(kGridKey, grid);
}

// The list is rebuilt from m_all, not re-sorted from m_shown, because newest has no sort key: it
// is the input order, which cannot be recovered from a sorted list.
void ImportModel::setOrder(Order order) {
    publish(this, m_order, order, &ImportModel::orderChanged);
    arrange();
}

void ImportModel::setPlan(ImportPlan plan) { publish(this, m_plan, plan, &ImportModel::planChanged); }

// The turn moves before the signal, so that a view reading pictureTurn in response sees the new
// number even when the key had a picture before.
void ImportModel::setPicture(const std::string& key, QByteArray bytes) {
    m_pictures[key] = std::move(bytes);
    ++m_pictureTurn;
    emit picturesChanged();
}

// The list is published before show() runs, so source() can find the new choice when chosenChanged
// goes out. With "b" chosen and "a" and "c" offered, "a" is shown; with an empty list the choice
// becomes "".
void ImportModel::offer(const std::vector<ImportSource>& list) {
    publish(this, m_sources, list, &ImportModel::sourcesChanged);
    if (std::any_of(list.begin(), list.end(), [&](const ImportSource& s) { return s.id == m_chosen; }))
        return;
    show(list.empty() ? std::string() : list.front().id);
}

// Selection, anchor and pictures belong to the keys of the source being left, so they go with it.
// The objects and counts stay until load() replaces them.
void ImportModel::show(const std::string& id) {
    m_chosen = id;
    emit chosenChanged();
    m_selected.clear();
    emit selectedChanged();
    m_anchor.reset();
    m_pictures.clear();
    ++m_pictureTurn;
    emit picturesChanged();
}

// Choosing the same source again returns early and so keeps its selection and pictures. A run
// under way stays on show across a change of source; one that is over is hidden.
void ImportModel::choose(const std::string& id) {
    if (id == m_chosen)
        return;
    show(id);
    if (!m_plan.active) {
        ImportPlan plan = m_plan;
        plan.shown = false;
        setPlan(std::move(plan));
    }
}

// With nothing held, neither the turn nor the signal moves, which spares the views a needless
// refresh.
void ImportModel::forgetPictures() {
    if (m_pictures.empty())
        return;
    m_pictures.clear();
    ++m_pictureTurn;
    emit picturesChanged();
}

// Returns a copy, or nothing when the chosen id is not among the sources on offer.
std::optional<ImportSource> ImportModel::source() const {
    for (const ImportSource& source : m_sources)
        if (source.id == m_chosen)
            return source;
    return std::nullopt;
}

// The pointer leads into m_all, so it must not be kept across load(). patch() writes in place, so
// after it the same pointer reads the new values.
const ImportObject* ImportModel::row(const std::string& key) const {
    const auto found = m_at.find(key);
    return found == m_at.end() ? nullptr : &m_all[found->second];
}

// Adds an object to the counts or takes it out. An entry that reaches zero is erased, so a kind is
// in m_ofKind only while an object has it, and maps with equal counts compare equal. To take an
// object out, pass it with the values it was counted with. Unsupported objects add no kind, and
// only failed ones add a failure.
void ImportModel::count(const ImportObject& object, int64_t by) {
    const auto adjust = [by](auto& counts, const auto& key) {
        if ((counts[key] += by) <= 0)
            counts.erase(key);
    };
    adjust(m_inState, object.state);
    if (object.state == ImportState::failed)
        adjust(m_failedFor, object.failure);
    if (object.state != ImportState::unsupported)
        adjust(m_ofKind, object.kind);
}

void ImportModel::load(std::vector<ImportObject> objects) {
    m_all = std::move(objects);
    emit allChanged();
    m_at.clear();
    m_at.reserve(m_all.size());
    for (size_t i = 0; i < m_all.size(); ++i)
        m_at.emplace(m_all[i].key, i);  // the first of a repeated key wins
    // The old counts are set aside so that the signals below go out only when the recount differs,
    // not at every reading of the same source.
    const std::map<ImportState, int64_t> states = std::exchange(m_inState, {});
    const std::map<ImportFailure, int64_t> failures = std::exchange(m_failedFor, {});
    const std::map<std::string, int64_t> kinds = std::exchange(m_ofKind, {});
    for (const ImportObject& object : m_all)
        count(object, +1);
    if (m_inState != states || m_failedFor != failures)
        emit inStateChanged();
    if (m_ofKind != kinds)
        emit ofKindChanged();
    // A kind pill that no loaded object answers to would leave the list empty, so it is dropped: a
    // "CR3" pill goes when the new objects are all "JPG". Text and state pills stay.
    std::vector<Pill> pills = this->pills();
    std::erase_if(pills, [&](const Pill& pill) { return pill.kind == Pill::Kind::fileKind && !m_ofKind.count(pill.text); });
    if (pills != this->pills())
        setPills(std::move(pills));
    arrange();
}

bool ImportModel::patch(const std::vector<ImportObject>& changed) {
    if (changed.empty())
        return true;
    // The whole batch is checked before anything is written, so a false result leaves objects and
    // counts as they were.
    for (const ImportObject& object : changed)
        if (!m_at.count(object.key))
            return false;
    const std::map<ImportState, int64_t> states = m_inState;
    const std::map<ImportFailure, int64_t> failures = m_failedFor;
    const std::map<std::string, int64_t> kinds = m_ofKind;
    // The old value is counted out before the new one is counted in: with 12 new and 140 imported,
    // one object going from new to imported gives 11 and 141. A key repeated in the batch stays
    // right too, since its second turn counts out what the first one wrote.
    for (const ImportObject& object : changed) {
        ImportObject& old = m_all[m_at.at(object.key)];
        count(old, -1);
        count(object, +1);
        old = object;
    }
    emit allChanged();
    if (m_inState != states || m_failedFor != failures)
        emit inStateChanged();
    if (m_ofKind != kinds)
        emit ofKindChanged();
    // While the list is narrowed, a changed object may start or stop passing the filter, so
    // replacing it in place is not enough and the list is built anew.
    if (narrowed()) {
        arrange();
        return true;
    }
    // Nothing narrows the list: the shown objects are replaced where they stand.
    std::unordered_map<std::string, const ImportObject*> byKey;
    for (const ImportObject& object : changed)
        byKey[object.key] = &object;  // the later of a repeated key wins
    bool moved = false;
    for (ImportObject& object : m_shown)
        if (const auto found = byKey.find(object.key); found != byKey.end() && !(object == *found->second)) {
            object = *found->second;
            moved = true;
        }
    if (moved)
        emit shownChanged();
    // Runs even when no shown object changed, because the fresh and failed lists and the selection
    // depend on the states just merged.
    settle();
    return true;
}

// Builds the shown list anew from m_all. The needle is lowered the same way as object.words,
// without which a capital letter in it would never match.
void ImportModel::arrange() {
    needleUsed();
    const std::string needle = lowerCased(this->needle());
    const ObjectFilter filter(pills(), true);
    std::vector<ImportObject> kept;
    for (const ImportObject& object : m_all)
        if (filter.passes(object) && (needle.empty() || object.words.find(needle) != std::string::npos))
            kept.push_back(object);
    switch (m_order) {
    // The objects keep the order load() was given, so they read newest first only if they arrived
    // that way.
    case Order::newest: break;
    case Order::oldest:
        kept = stableSorted(std::move(kept), [](const ImportObject& o) { return o.capturedAt; }, std::less<>());
        break;
    case Order::name:
        // Code-point order of the composed text: UTF-8 bytes compare in code-point order.
        kept = stableSorted(
            std::move(kept),
            [](const ImportObject& o) {
                return QString::fromStdString(o.filename).normalized(QString::NormalizationForm_C).toStdString();
            },
            std::less<>());
        break;
    case Order::largest:
        // The bytes include those of a paired file, so a pair ranks by the sum of both.
        kept = stableSorted(std::move(kept), [](const ImportObject& o) { return o.bytes; }, std::greater<>());
        break;
    }
    publish(this, m_shown, std::move(kept), &ImportModel::shownChanged);
    settle();
}

// Derives the new and the failed objects from m_all by pills alone: state pills, needle and order
// have no say, so a pill for imported objects does not empty the fresh list. It must run after
// m_shown is up to date, because the selection is cut to it.
void ImportModel::settle() {
    const ObjectFilter filter(pills(), false);
    std::vector<ImportObject> fresh;
    std::vector<ImportObject> again;
    for (const ImportObject& object : m_all) {
        if (object.state == ImportState::newObject && filter.passes(object))
            fresh.push_back(object);
        else if (object.state == ImportState::failed && filter.passes(object))
            again.push_back(object);
    }
    publish(this, m_fresh, std::move(fresh), &ImportModel::freshChanged);
    publish(this, m_again, std::move(again), &ImportModel::againChanged);
    // A selected key survives only while its object is shown and importable. With "a" and "b"
    // selected, "b" drops out once it is imported or filtered away.
    std::set<std::string> selectable;
    for (const ImportObject& object : m_shown)
        if (importable(object.state) && m_selected.count(object.key))
            selectable.insert(object.key);
    publishSelected(std::move(selectable));
}

void ImportModel::publishSelected(std::set<std::string> selected) {
    publish(this, m_selected, selected, &ImportModel::selectedChanged);
}

}  // namespace tambri
