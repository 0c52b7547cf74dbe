// The photo page's ask bar and files card read as one line of text each, as the view tests compare them.
#pragma once

#include <string>

class QQuickItem;

namespace tambri::test {

// The ask bar: message | button | check box, the hidden ones empty; "no bar" when it is not shown.
std::string askBarLine(QQuickItem* bar);
// One entry of the files card: label · size · here or away · said, then " → name (consequence)" for
// each action offered; "" when the entry holds no file line.
std::string fileLineText(QQuickItem* entry);

}  // namespace tambri::test
