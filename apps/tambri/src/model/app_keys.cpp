// The plain keys of the main window: one decision over the page on screen. Settings come first,
// then the photo page, then the page of the mode.
#include "link/commands.h"
#include "model/app_model.h"

namespace tambri {

namespace {

// These are the macOS virtual key codes, so a caller whose toolkit numbers keys differently has to
// map them before it calls key().
constexpr uint16_t kEscape = 53;
constexpr uint16_t kReturn = 36;
constexpr uint16_t kKeypadEnter = 76;
constexpr uint16_t kLeft = 123;
constexpr uint16_t kRight = 124;
constexpr uint16_t kDown = 125;
constexpr uint16_t kUp = 126;

// The digit 0 to 5 the characters read as, with an optional sign.
std::optional<int64_t> stars(const std::string& characters) {
    // Text that is no number and a number out of range both end as none, which key() takes as not
    // a rating: "3" gives 3, "7" gives none. A 0 is a value too, so the digit 0 does send a
    // rating.
    const std::optional<int64_t> number = parseNumber(characters);
    return number && *number >= 0 && *number <= 5 ? number : std::nullopt;
}

bool isCull(const std::string& characters) { return characters == "x" || characters == "X"; }

}  // namespace

bool AppModel::key(uint16_t code, const std::string& characters) {
    // Open settings swallow nothing but Escape, yet end the decision here, so that a digit or an x
    // never rates or culls a photo hidden beneath them.
    if (m_settingsOpen) {
        if (code != kEscape)
            return false;
        closeSettings();
        return true;
    }
    if (m_photoOpen) {
        const std::string uuid = *m_photoOpen;
        // The codes are tried before the characters, so an arrow is settled before its text is
        // looked at. The cull key toggles the mark of the loaded detail; with no detail loaded it
        // sets the mark.
        if (code == kEscape)
            closePhoto();
        else if (code == kLeft || code == kUp)
            stepPhoto(-1);
        else if (code == kRight || code == kDown)
            stepPhoto(+1);
        else if (const std::optional<int64_t> n = stars(characters))
            followChange(Commands::setRating(uuid, *n), RefusedChange::What::rating);
        else if (isCull(characters))
            followChange(Commands::setCulled(uuid, m_photoPage->detail() ? !m_photoPage->detail()->culled : true),
                         RefusedChange::What::cull);
        else
            return false;
        return true;
    }
    switch (m_mode) {
    case Mode::live: {
        // Stepping comes before the check for a presented frame, so the arrows work even when none
        // is presented; rating and culling need one.
        if (code == kLeft || code == kRight) {
            m_live->step(code == kRight);
            return true;
        }
        if (!m_live->presented())
            return false;
        const std::string uuid = *m_live->presented();
        if (const std::optional<int64_t> n = stars(characters)) {
            followChange(Commands::setRating(uuid, *n), RefusedChange::What::rating);
            return true;
        }
        if (isCull(characters)) {
            // The frame may be missing although its uuid is known; the key then sets the mark, as
            // there is no state to toggle.
            const std::optional<LiveFrame> frame = m_live->presentedFrame();
            followChange(Commands::setCulled(uuid, frame ? !frame->culled : true), RefusedChange::What::cull);
            return true;
        }
        return false;
    }
    case Mode::photos: {
        if (code == kReturn || code == kKeypadEnter) {
            const std::optional<std::string> selected = m_photos->focus().selected();
            if (!selected)
                return false;
            // The walk is a copy of the rows shown at this moment, in their order; stepPhoto moves
            // along it even if the list changes later.
            std::vector<std::string> walk;
            for (const PhotoRow& row : m_photos->shown())
                walk.push_back(row.uuid);
            openPhoto(*selected, walk);
            return true;
        }
        // The first argument of step moves sideways and the second up or down, so each pair of
        // arrows leaves the other at 0.
        if (code == kLeft || code == kRight) {
            m_photos->step(code == kRight ? 1 : -1, 0);
            return true;
        }
        if (code == kDown || code == kUp) {
            m_photos->step(0, code == kDown ? 1 : -1);
            return true;
        }
        return false;
    }
    case Mode::transfers:
        if (code == kDown || code == kUp) {
            m_transfers->step(code == kDown ? 1 : -1);
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace tambri
