// The import page's gadgets, and the import model's values as the views read them: lists of
// gadgets, the state line's summary, the suggestion pills in their order, the run as a map and
// its figures.
#include "model/import_items.h"

#include <QStringList>
#include <QVariantMap>

#include "model/formats.h"
#include "model/import_model.h"
#include "model/pill_items.h"
#include "model/row_items.h"

namespace tambri {

namespace {

// A string_view need not end in a null byte, so its length is passed along.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

constexpr const char* kJoin = " \u00b7 ";

// The parts that are not empty, joined with " · ".
std::string joined(const std::vector<std::string>& parts) {
    // The separator is written only once the line holds something, so an empty part leaves no
    // stray dot at either end or in the middle.
    std::string line;
    for (const std::string& part : parts)
        if (!part.empty())
            line += (line.empty() ? "" : kJoin) + part;
    return line;
}

// Milliseconds since the epoch, as the views' clocks count; 0 for "never".
double millis(ImportPlan::Time time) {
    // The marker for a time not set must not reach the views as a huge negative number.
    if (time == ImportPlan::distantPast())
        return 0;
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace

QString ImportSourceItem::kind() const {
    switch (source.kind) {
    case ImportSource::Kind::camera: return "camera";
    case ImportSource::Kind::card: return "card";
    // A folder leaves the switch and takes the return after it, which also gives every path a
    // value.
    case ImportSource::Kind::folder: break;
    }
    return "folder";
}

QString ImportObjectItem::name() const {
    const QString file = QString::fromStdString(object.filename);
    return object.pairFilename.empty() ? file : file + " + " + QString::fromStdString(object.pairFilename);
}

QString ImportObjectItem::taken() const {
    return object.capturedAt >= 1 ? QString::fromStdString(Formats::exact(object.capturedAt)) : QString();
}

QString ImportObjectItem::size() const { return QString::fromStdString(Formats::bytes(object.bytes)); }

QString ImportObjectItem::state() const { return text(rawValue(object.state)); }

QString ImportObjectItem::said() const {
    // Only a failed object's words depend on the folder: they turn to the past tense once
    // folderNow shows that the cause no longer stands.
    if (object.state != ImportState::failed)
        return text(object.said());
    return text(failureWords(object.failure, !failureStands(object.failure, folderNow)));
}

QString ImportObjectItem::help() const {
    if (object.state != ImportState::failed)
        return {};
    return QString::fromStdString(failureHelp(object.failure, folderNow));
}

// --- The import model for the views ---

QVariantList ImportModel::sourceItems() const { return itemsOf<ImportSourceItem>(m_sources); }

QVariant ImportModel::sourceItem() const {
    const std::optional<ImportSource> chosen = source();
    // With no source chosen the views get an invalid QVariant, which QML reads as undefined.
    return chosen ? QVariant::fromValue(ImportSourceItem{*chosen}) : QVariant();
}

QVariantList ImportModel::shownItems() const {
    QVariantList items;
    items.reserve(qsizetype(m_shown.size()));
    // Each row carries its own copy of the folder's state, which its equality compares too. A
    // change in the folder therefore makes the row differ, though the object itself is the same.
    for (const ImportObject& object : m_shown)
        items.push_back(QVariant::fromValue(ImportObjectItem{object, folderNow(object.failure)}));
    return items;
}

std::optional<PhotoFolderState::Problem> ImportModel::folderNow(ImportFailure failure) const {
    return folderNow(failedFolder(failure));
}

// The one place that picks between the two kept states; the overload for a failure comes here
// through failedFolder(). No folder gives nullopt, the same answer as a folder the core has not
// spoken of.
std::optional<PhotoFolderState::Problem> ImportModel::folderNow(FailedFolder folder) const {
    switch (folder) {
    case FailedFolder::photo: return m_photoFolderNow;
    case FailedFolder::data: return m_dataFolderNow;
    case FailedFolder::none: break;
    }
    return std::nullopt;
}

void ImportModel::setFoldersNow(std::optional<PhotoFolderState::Problem> photoFolder,
                                std::optional<PhotoFolderState::Problem> dataFolder) {
    // Equal states end here, so repeating the same news does not make the views read everything
    // again.
    if (photoFolder == m_photoFolderNow && dataFolder == m_dataFolderNow)
        return;
    // Both states are stored before the first signal, since a directly connected slot reads the
    // model while the signal is being emitted.
    m_photoFolderNow = photoFolder;
    m_dataFolderNow = dataFolder;
    if (m_plan.whyFolder != FailedFolder::none)
        emit planChanged();  // the figures say why the run stopped as it stands
    if (m_failedFor.empty())
        return;  // no failure to word again
    // The rows, the failed pill and the state line all word failures by whether their cause
    // stands, so the three are announced together.
    emit shownChanged();
    emit suggestionsChanged();
    emit saidChanged();
}

QStringList ImportModel::freshKeys() const {
    QStringList keys;
    for (const ImportObject& object : m_fresh)
        keys.push_back(QString::fromStdString(object.key));
    return keys;
}

QStringList ImportModel::againKeys() const {
    QStringList keys;
    for (const ImportObject& object : m_again)
        keys.push_back(QString::fromStdString(object.key));
    return keys;
}

QStringList ImportModel::selectedKeys() const { return textsOf(m_selected); }

QVariantList ImportModel::suggestionItems() const {
    QVariantList items;
    // A pill is on when an equal one is among pills(), so the comparison is by value and the pill
    // built here need not be the same object.
    const auto add = [&](const Pill& pill, const QString& label, int64_t count) {
        const bool on = std::find(pills().begin(), pills().end(), pill) != pills().end();
        items.push_back(QVariantMap{{"label", label + " " + QString::fromStdString(Formats::grouped(count))},
                                    {"pill", pillMap(pill)},
                                    {"on", on}});
    };
    // Looks up with find, as this method is const and a state that no object is in has no entry;
    // that counts as 0.
    const auto counted = [&](ImportState state) {
        const auto found = m_inState.find(state);
        return found == m_inState.end() ? int64_t(0) : found->second;
    };
    // The failed objects' pill says why they failed when they all failed alike.
    const ImportFailure why = m_failedFor.empty() ? ImportFailure::other : m_failedFor.begin()->first;
    // Three objects failed for one reason are labelled with that reason and "3"; failures for two
    // reasons get the general word for the failed state.
    const std::string_view failed =
        m_failedFor.size() == 1 ? failureWords(why, !stands(why)) : stateWords(ImportState::failed);
    const std::pair<ImportState, QString> states[] = {{ImportState::newObject, "New"},
                                                      {ImportState::imported, "In the library"},
                                                      {ImportState::deleted, "Deleted"},
                                                      {ImportState::failed, text(failed)}};
    // The first three states keep their pills even at 0, so those stay in place as counts change;
    // the failed pill appears only from one failure on.
    for (const auto& [state, label] : states)
        if (state != ImportState::failed || counted(state) >= 1)
            add(Pill::inImportState(std::string(rawValue(state))), label, counted(state));
    for (const auto& [kind, count] : m_ofKind)  // a std::map: ascending text order
        add(Pill::ofFileKind(kind), QString::fromStdString(kind), count);
    return items;
}

QVariantMap ImportModel::planItem() const {
    // The casts give QVariant a type it takes directly, whatever int64_t is on the platform. The
    // two times are milliseconds, the unit figuresAt() takes, with 0 for one not set.
    return {{"active", m_plan.active}, {"shown", m_plan.shown},     {"total", qlonglong(m_plan.total)},
            {"done", qlonglong(m_plan.done)}, {"bytes", qlonglong(m_plan.bytes)}, {"bytesIn", qlonglong(m_plan.bytesIn)},
            {"began", millis(m_plan.began)}, {"ended", millis(m_plan.ended)}};
}

QString ImportModel::pictureOf(const QString& key) const {
    const auto found = m_pictures.find(key.toStdString());
    // A key with no picture and one kept with empty bytes both give "", so the views never get a
    // data address without content.
    if (found == m_pictures.end() || found->second.isEmpty())
        return {};
    // The type is told from the first four bytes; whatever does not begin as a PNG is labelled
    // JPEG.
    const bool png = found->second.startsWith("\x89PNG");
    return QString(png ? "data:image/png;base64," : "data:image/jpeg;base64,") + QString::fromLatin1(found->second.toBase64());
}

// Builds the line from the source's name, "its card" for a camera, and what it holds, as in "Card
// · 3 new · 1,204 in the library".
std::string ImportModel::said(const ImportSource& source) const {
    std::vector<std::string> parts;
    // While the source is being read or is unlisted, its own words replace the counts by state.
    if (source.reading() || source.unlisted) {
        parts.push_back(source.holds());
    } else {
        const std::pair<ImportState, const char*> states[] = {{ImportState::newObject, " new"},
                                                              {ImportState::imported, " in the library"},
                                                              {ImportState::deleted, " deleted"}};
        for (const auto& [state, label] : states) {
            const auto found = m_inState.find(state);
            const int64_t count = found == m_inState.end() ? 0 : found->second;
            if (count > 0)
                parts.push_back(Formats::grouped(count) + label);
            else if (state == ImportState::newObject)
                parts.push_back("none new");
        }
        // Unlike the single failed pill, the line gives each reason its own count, in the past
        // tense where that reason no longer stands.
        for (const auto& [failure, count] : m_failedFor)  // a std::map: in the order of the reasons
            parts.push_back(Formats::grouped(count) + " " + std::string(failureCounted(failure, !stands(failure))));
    }
    std::string held = joined(parts);
    // A stopped source still shows its counts, so the line adds that they do not cover everything;
    // an unlisted one has no counts to qualify.
    if (source.state == "stopped" && !source.unlisted)
        held += std::string(kJoin) + "not all read";
    return joined({source.name, source.kind == ImportSource::Kind::camera ? "its card" : "", held});
}

QString ImportModel::saidText() const {
    const std::optional<ImportSource> chosen = source();
    return chosen ? QString::fromStdString(said(*chosen)) : QString();
}

QVariantMap ImportModel::figuresAt(double nowMillis) const {
    // Before a run, these counts are what the card shows; once a run is shown, importFigures()
    // goes by the plan instead.
    const Figures would = wouldImport();
    // The views' clock counts in milliseconds as a double, so it is cast to the tick of the plan's
    // own clock before the two are subtracted.
    const ImportPlan::Time now{std::chrono::duration_cast<ImportPlan::Time::duration>(
        std::chrono::duration<double, std::milli>(nowMillis))};
    const ImportFigures figures =
        importFigures(m_plan, would.count, would.bytes, !m_selected.empty(), now, folderNow(m_plan.whyFolder),
                      would.again);
    QVariantList pairs;
    for (const auto& [caption, value] : figures.figures)
        pairs.push_back(QVariantMap{{"caption", QString::fromStdString(caption)}, {"value", QString::fromStdString(value)}});
    // The bar's two numbers go out as doubles, which is how QML holds numbers; whole byte counts
    // stay exact up to 2^53.
    return {{"title", QString::fromStdString(figures.title)},
            {"headline", QString::fromStdString(figures.headline)},
            {"value", double(figures.value)},
            {"of", double(figures.of)},
            {"figures", pairs},
            {"why", QString::fromStdString(figures.why)}};
}

}  // namespace tambri
