// The session an import opened, taken back when the run brought nothing into it: a failed or
// stopped import changes neither the session list nor which session is current. A session the
// camera or the user has put anything into since (a photo, a tag), or made current, stays.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/commands.h"
#include "model/app_model.h"

namespace tambri {

void AppModel::takeBackEmptySession(ImportPlan& plan) {
    if (plan.active || plan.settling || plan.opened.empty())
        return;
    if (plan.imported > 0) {
        plan.opened.clear();
        return;
    }
    const std::optional<std::vector<Row>> current = m_read.query("session_current", {});
    if (!current)
        return;  // a busy moment: asked again at the next step
    const std::optional<SessionRow> session =
        current->empty() ? std::nullopt : std::optional(SessionRow::fromRow(current->front()));
    const std::string opened = std::exchange(plan.opened, std::string());
    if (!session || session->uuid != opened || session->photoCount > 0 || !session->tags.empty())
        return;
    const std::string before = plan.sessionBefore;
    followSteps({[before] { return Commands::setCurrentSession(before); },
                 [opened] { return Commands::deleteSession(opened); }},
                RefusedChange::What::sessionBack);
}

}  // namespace tambri
