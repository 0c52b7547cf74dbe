// The views' shared tooltip over items that go: each way an item it was shown for can leave (its
// row removed while the tooltip is up, or on its way while a modal panel holds the row's deletion
// past the delay; the tooltip given the item as the item is being destroyed, which makes the
// style's placing read a destroyed item), then the window and the engine go. Any QML message
// fails the test; the tooltip holds no item at the end.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/tooltip_place.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::ViewHarness;

const char* const kRows = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 320; height: 200; visible: true
    property var names: ["kept", "gone"]
    property int delay: 0
    ListView {
        anchors.fill: parent
        model: names
        delegate: Button {
            objectName: "row-" + modelData
            width: ListView.view.width
            text: modelData
            ToolTip.text: "The folder " + modelData + " and a longer help text"
            ToolTip.delay: delay
        }
    }
}
)";

enum class Going { shownThenRemoved, pendingThenRemoved, shownAsItGoes };

// A child of an item that gives the item the shared tooltip as it goes: its destructor runs while
// the item is being destroyed, after the item has let go of the tooltip.
class GivesTooltipAsItGoes : public QObject {
public:
    GivesTooltipAsItGoes(QQuickItem* item, QObject* tooltip) : QObject(item), m_item(item), m_tooltip(tooltip) {}
    ~GivesTooltipAsItGoes() override {
#if defined(__SANITIZE_ADDRESS__)
        // Qt's popup connects to an item handed to it in the item's destruction, past the point
        // where the item frees its connections: the few bytes of those are Qt's, never freed.
        __lsan::ScopedDisabler keptByQt;
#endif
        m_tooltip->setProperty("parent", QVariant::fromValue(m_item));
    }

private:
    QQuickItem* m_item;
    QObject* m_tooltip;
};

struct Case {
    const char* name;
    Going going;
};

class TooltipOverItemsThatGo : public testing::TestWithParam<Case> {};

QObject* helpOf(QQuickItem* item) {
    for (QObject* child : item->children())
        if (child->inherits("QQuickToolTipAttached"))
            return child;
    return nullptr;
}

QObject* sharedTooltip(QQmlEngine& engine) {
    for (QObject* child : engine.children())
        if (child->inherits("QQuickToolTip"))
            return child;
    return nullptr;
}

TEST_P(TooltipOverItemsThatGo, NothingIsPrintedAndTheTooltipHoldsNoItem) {
    auto engine = std::make_unique<QQmlApplicationEngine>();
    TooltipPlace::install(*engine);
    engine->loadData(kRows);
    ASSERT_FALSE(engine->rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const Going going = GetParam().going;
    window->setProperty("delay", going == Going::pendingThenRemoved ? 600 : 0);
    QQuickItem* kept = nullptr;
    auto* gone = ViewHarness::within(window->contentItem(), "row-gone");
    ASSERT_NE(gone, nullptr);
    QObject* help = helpOf(gone);
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(help, "show", Q_ARG(QString, "The folder gone"), Q_ARG(int, -1)));
    QObject* tooltip = sharedTooltip(*engine);
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->property("parent").value<QQuickItem*>(), gone);
    if (going == Going::shownThenRemoved) {
        ASSERT_TRUE(ViewHarness::waitFor([&] { return tooltip->property("opened").toBool(); }));
    }
    if (going == Going::shownAsItGoes)
        new GivesTooltipAsItGoes(gone, tooltip);
    const QPointer<QQuickItem> watched(gone);
    window->setProperty("names", QStringList{"kept"});
    if (going == Going::pendingThenRemoved) {
        // Past the delay, the row taken out but not yet deleted, as under a modal panel's loop: a
        // tooltip still on its way for it would open now.
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 700)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(watched.isNull());
    }
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watched.isNull();
    }));
    EXPECT_EQ(tooltip->property("parent").value<QQuickItem*>(), nullptr);
    // The kept row (made anew as the rows changed) narrows under a tooltip shown for it, then
    // everything goes.
    kept = ViewHarness::within(window->contentItem(), "row-kept");
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(helpOf(kept), "show", Q_ARG(QString, "The folder kept"), Q_ARG(int, -1)));
    kept->setWidth(kept->width() / 2);
    QMetaObject::invokeMethod(helpOf(kept), "hide");
    EXPECT_EQ(tooltip->property("parent").value<QQuickItem*>(), kept);
    delete window;
    EXPECT_EQ(tooltip->property("parent").value<QQuickItem*>(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Each, TooltipOverItemsThatGo,
                         testing::Values(Case{"ShownThenItsRowRemoved", Going::shownThenRemoved},
                                         Case{"OnItsWayThenItsRowRemoved", Going::pendingThenRemoved},
                                         Case{"ShownForItsItemAsItGoes", Going::shownAsItGoes}),
                         [](const testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace tambri
