// The view tests run headless in one Qt widget application, as the program is: the offscreen
// platform and Qt Quick's software renderer, the controls' Fusion style.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    QGuiApplication::setApplicationName("Tambri");
    QQuickStyle::setStyle("Fusion");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
