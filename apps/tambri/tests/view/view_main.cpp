// The view tests run headless in one Qt widget application, as the program is: the offscreen
// platform and Qt Quick's software renderer, the controls' Fusion style. A QML warning or error
// printed while a test runs fails that test: what the views print in normal use is a fault.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

namespace {

QtMessageHandler g_previous = nullptr;

// A warning about QML: one of the engine's categories, a message naming a .qml file, or one an
// object of QML prints of itself ("<Unknown File>:1:26: QML ToolTip: …" from an object made of
// text, as the views' shared tooltip is).
bool fromQml(const QMessageLogContext& context, const QString& message) {
    const QLatin1String category(context.category ? context.category : "");
    return category.startsWith(QLatin1String("qt.qml")) || category == QLatin1String("qml") ||
           category == QLatin1String("js") || message.contains(QLatin1String(".qml:")) ||
           message.contains(QLatin1String(": QML ")) || message.startsWith(QLatin1String("<Unknown File>"));
}

void watch(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml(context, message))
        ADD_FAILURE() << "the views printed: " << message.toStdString();
    if (g_previous)
        g_previous(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    QGuiApplication::setApplicationName("Tambri");
    QQuickStyle::setStyle("Fusion");
    g_previous = qInstallMessageHandler(watch);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
