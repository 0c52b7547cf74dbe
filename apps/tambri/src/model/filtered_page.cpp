// Pills and the typed text of a filtered page.
#include "model/filtered_page.h"
#include "model/pill_items.h"

#include <QPointer>

#include <algorithm>
#include <vector>

#include "model/formats.h"

namespace tambri {

namespace {

// Spaces and tabs and the other horizontal spaces, not line breaks.
bool horizontalSpace(unsigned char c) { return c == ' ' || c == '\t'; }

// Works on bytes from both ends inward, one space per pass, until a pass finds nothing to take.
// Spaces inside the text stay; a text of spaces alone ends with begin equal to end and gives an
// empty string.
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
        // The length test comes first: without it end - space.size() could wrap below zero, or the
        // match could reach back into what the first loop has already cut.
        for (const std::string& space : wide)
            if (end - begin >= space.size() && text.compare(end - space.size(), space.size(), space) == 0) {
                end -= space.size();
                moved = true;
                break;
            }
    }
    return text.substr(begin, end - begin);
}

}  // namespace

FilteredPage::FilteredPage(Scheduler& scheduler, Contradicts contradicts, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_contradicts(std::move(contradicts)) {}

void FilteredPage::toggle(const Pill& pill) {
    setPills(toggled(m_pills, pill, m_contradicts));
    reread();
}

// A map that names no pill changes nothing and causes no re-read.
void FilteredPage::removePill(const QVariantMap& pill) {
    const std::optional<Pill> gone = pillFromMap(pill);
    if (!gone)
        return;
    std::vector<Pill> kept;
    std::copy_if(m_pills.begin(), m_pills.end(), std::back_inserter(kept), [&](const Pill& p) { return !(p == *gone); });
    setPills(std::move(kept));
    reread();
}

void FilteredPage::clearPills() {
    setPills({});
    reread();
}

void FilteredPage::togglePill(const QVariantMap& pill) {
    if (const std::optional<Pill> chosen = pillFromMap(pill))
        toggle(*chosen);
}

QVariantList FilteredPage::pillItems() const { return pillList(m_pills); }

// Stores and signals but does not re-read: the actions in this file call reread() themselves
// afterwards. The signal goes out even when the new pills equal the old.
void FilteredPage::setPills(std::vector<Pill> pills) {
    m_pills = std::move(pills);
    emit pillsChanged();
}

void FilteredPage::setNeedle(const std::string& needle) {
    if (needle != m_needle) {
        m_needle = needle;
        emit needleChanged();
    }
    // While m_typing is set a posted call is still to come, and it will see the newest needle, so
    // several changes in one turn share a single post.
    if (m_typing)
        return;
    m_typing = true;
    const QPointer<FilteredPage> self(this);
    m_scheduler.post(this, [self] {
        if (!self)
            return;
        self->m_typing = false;
        // Typing "a", then "ab", then "a" again before the call runs reads nothing if "a" was the
        // text last read.
        if (self->m_needle != self->m_needleRead)
            self->reread();
    });
}

void FilteredPage::keepTyped() {
    const std::string kept = trimmedHorizontally(m_needle);
    if (kept.empty())
        return;
    // The needle is emptied before the re-read, or the same word would be read both as needle and
    // as pill. This also posts a call, which finds nothing left to do once reread() has gone
    // through wordsToRead() or needleUsed().
    setNeedle("");
    std::vector<Pill> pills = m_pills;
    // A word that already stands as a pill is not added twice, yet the box is still emptied and
    // the page re-read.
    if (std::find(pills.begin(), pills.end(), Pill::word(kept)) == pills.end())
        pills.push_back(Pill::word(kept));
    setPills(std::move(pills));
    reread();
}

void FilteredPage::removeLastPill() {
    if (m_pills.empty())
        return;
    std::vector<Pill> pills = m_pills;
    pills.pop_back();
    setPills(std::move(pills));
    reread();
}

std::string FilteredPage::nothingMatches() const {
    if (!m_pills.empty())
        return "No photos match all of these — take a filter off above.";
    return "No photos match “" + m_needle + "”.";
}

std::vector<std::string> FilteredPage::wordsToRead() {
    std::vector<std::string> words;
    for (const Pill& pill : m_pills)
        if (pill.kind == Pill::Kind::text)
            words.push_back(lowered(pill.text));
    // The needle goes in untrimmed, after the pills' words; pills of other kinds are left out.
    if (!m_needle.empty())
        words.push_back(lowered(m_needle));
    // An empty needle is marked as well, so that clearing the box is not read a second time by the
    // posted call.
    needleUsed();
    return words;
}

std::string photoCount(int64_t count) { return Formats::grouped(count) + (count == 1 ? " photo" : " photos"); }

}  // namespace tambri
