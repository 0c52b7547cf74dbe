// Freeing a photo's space: who else holds its files is asked of the server through the core (when
// paired) and polled for a bounded time, then the question goes up with what is known; unpaired, it
// goes up at once saying no device could be asked. A read of the holders or the files that fails
// answers "unchecked", never "the only copy".
#include <QPointer>


#include "link/commands.h"
#include "link/photo_files.h"
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);
// Two limits, counted from the start of the check: the short one while the check's row has not
// changed at all, the long one once it has changed but still waits for an answer.
constexpr double kUnrecordedGiveUpSeconds = 1.5;
constexpr double kUnansweredGiveUpSeconds = 10;


}  // namespace

void AppModel::setCheckingHolders(std::optional<std::string> uuid) {
    if (uuid == m_checkingHolders)
        return;
    m_checkingHolders = std::move(uuid);
    emit checkingHoldersChanged();
}

// Emits on every call, even for an equal value, unlike setCheckingHolders.
void AppModel::setConfirmingFreeSpace(std::optional<FreeSpaceAsk> ask) {
    m_confirmingFreeSpace = std::move(ask);
    emit confirmingFreeSpaceChanged();
}

void AppModel::askFreeSpace(const std::string& uuid) {
    // One check at a time: a second request is ignored until the first ends.
    if (m_checkingHolders)
        return;
    if (!m_account) {
        setConfirmingFreeSpace(FreeSpaceAsk{uuid, HolderAnswer::unpaired()});
        return;
    }
    const std::optional<std::vector<Row>> rows = m_read.query("photo_holder_check", {uuid});
    // Read before the check is sent. Read afterwards, it could already be the new stamp, and the
    // poll would wait for a change that had happened.
    const std::string oldStamp = rows && !rows->empty() && !rows->front().empty() ? rows->front()[0] : "";
    setCheckingHolders(uuid);
    Commands::checkHolders(uuid);
    pollHolders(uuid, oldStamp, m_scheduler.now());
}

// Each poll sets the next one, handing on the same start so that the limits cover the whole check.
// It ends without a question when the check was cleared or is now for another photo, or when this
// photo is no longer open.
void AppModel::pollHolders(const std::string& uuid, const std::string& oldStamp, Scheduler::Clock::time_point start) {
    const QPointer<AppModel> self(this);
    m_scheduler.after(kPoll, this, [self, uuid, oldStamp, start] {
        if (!self || self->m_checkingHolders != uuid)
            return;
        if (self->m_photoOpen != uuid) {
            self->setCheckingHolders(std::nullopt);
            return;
        }
        const std::optional<std::vector<Row>> rows = self->m_read.query("photo_holder_check", {uuid});
        const Row row = rows && !rows->empty() ? rows->front() : Row();
        const bool moved = !row.empty() && row[0] != oldStamp;
        // A new stamp with "0" in the second column is still unanswered. Once answered, the
        // holders are read only if the third column is "0"; anything else there gives "unchecked".
        if (moved && !(row.size() > 1 && row[1] == "0")) {
            self->setCheckingHolders(std::nullopt);
            const HolderAnswer answer =
                row.size() > 2 && row[2] == "0" ? self->holderAnswer(uuid) : HolderAnswer::unchecked();
            self->setConfirmingFreeSpace(FreeSpaceAsk{uuid, answer});
            return;
        }
        const double elapsed = std::chrono::duration<double>(self->m_scheduler.now() - start).count();
        // With an unchanged stamp and polls 200 ms apart, the eighth, at about 1.6 s, is the first
        // past 1.5 s and gives up.
        if (elapsed > (moved ? kUnansweredGiveUpSeconds : kUnrecordedGiveUpSeconds)) {
            self->setCheckingHolders(std::nullopt);
            self->setConfirmingFreeSpace(FreeSpaceAsk{uuid, HolderAnswer::unchecked()});
            return;
        }
        self->pollHolders(uuid, oldStamp, start);
    });
}

// Every file that counts must be held elsewhere, or the answer is "lone": with an original and a
// display file here and a holder of the display file only, the original decides.
HolderAnswer AppModel::holderAnswer(const std::string& uuid) {
    const std::optional<std::vector<Row>> holders = m_read.query("photo_holders", {uuid});
    const std::optional<std::vector<Row>> fileRows = m_read.query("photo_files", {uuid});
    if (!holders || !fileRows)
        return HolderAnswer::unchecked();
    std::vector<std::string> names;
    for (const Row& fileRow : *fileRows) {
        const PhotoFile file = PhotoFile::fromRow(fileRow);
        // Files not on this computer, and these two kinds, have no say in the answer.
        if (file.kind == "original-display" || file.kind == "original-thumbnail" || !PhotoFiles::here(file.path))
            continue;
        bool heldElsewhere = false;
        for (const Row& holder : *holders) {
            if (holder.size() < 5 || holder[0] != file.kind || holder[4] != "0")
                continue;
            heldElsewhere = true;
            const std::string name = holder.size() > 2 ? holder[2] : "";
            // A device holding several of the files is named once.
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        if (!heldElsewhere)
            return HolderAnswer::lone();
    }
    // No names here means no file counted, so nothing was compared and nothing can be claimed.
    return names.empty() ? HolderAnswer::unchecked() : HolderAnswer::elsewhere(names);
}

}  // namespace tambri
