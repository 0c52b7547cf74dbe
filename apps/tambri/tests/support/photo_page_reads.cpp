// The photo page's ask bar and files card as text.
#include "support/photo_page_reads.h"

#include <QQuickItem>

#include "support/view_harness.h"

namespace tambri::test {

namespace {

std::string text(QObject* item) { return item ? item->property("text").toString().toStdString() : "<none>"; }

}  // namespace

std::string askBarLine(QQuickItem* bar) {
    // seen() also checks the opacity of the bar and its parents, so a bar faded out to nothing
    // counts as not shown.
    if (!bar || !ViewHarness::seen(bar))
        return "no bar";
    QQuickItem* button = ViewHarness::within(bar, "AskButton");
    QQuickItem* always = ViewHarness::within(bar, "AskAlways");
    return text(ViewHarness::within(bar, "AskMessage")) + " | " + (button->isVisible() ? text(button) : "") + " | " +
           (always->isVisible() ? text(always) : "");
}

std::string fileLineText(QQuickItem* entry) {
    QQuickItem* line = ViewHarness::within(entry, "FileLine");
    if (!line)
        return "";
    std::string said = line->property("label").toString().toStdString() + " · " +
                       line->property("size").toString().toStdString() + " · " +
                       (line->property("here").toBool() ? "here" : "away") + " · " +
                       line->property("said").toString().toStdString();
    // The actions are added in this order, wherever they stand on the page, so the expected text
    // does not depend on the layout.
    for (const char* action : {"ShowInFolder", "TransferOriginal"})
        if (QQuickItem* found = ViewHarness::within(entry, action); found && found->isVisible())
            said += " → " + found->property("name").toString().toStdString() + " (" +
                    found->property("consequence").toString().toStdString() + ")";
    return said;
}

}  // namespace tambri::test
