// Every panel in which the window asks for a path (the photo folder, a folder to import from,
// photos to add), driven as a person does: opened by its button, a path typed into its name field
// with its suggestions up, and Return. Each is used twice: each path typed is taken as typed, with
// nothing of the last one left in the field; the second time the panel opens where the first
// choice was, and so it does after a restart; nothing of the panel stays over the window, and the
// next click reaches its control.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/import_model.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

struct PanelCase {
    const char* panel;                // the dialog's object name
    std::vector<const char*> opener;  // clicked in turn to bring it up
    const char* folder;               // under the home folder: the two paths typed lie in it
    bool files;                       // a photo is typed, else a folder
    const char* next;                 // the control clicked once the panel has gone
};

class PathPanels : public testing::Test {
protected:
    PathPanels() {
        harness.defaults().setInteger("sessionAtStart", 1);  // no session question in front
        harness.defaults().setFlag("warnCameraUnplugged", false);
    }
    // Whether the path typed was taken where this panel's choice goes.
    bool taken(const PanelCase& row, const fs::path& typed) {
        const std::string panel = row.panel;
        if (panel == "PhotoFolderPanel")
            return fs::path(harness.model().photoFolder()) == typed;
        if (panel == "ImportFolderPanel") {
            const std::optional<ImportSource> source = harness.model().imports().source();
            return source && source->id == typed.string();
        }
        return test::firstText(harness.model().session().databasePath(),
                               "SELECT COUNT(*) FROM photos WHERE camera_filename = '" + typed.filename().string() +
                                   "'") == "1";
    }
    // Whether the click on the row's next control did what it does.
    bool reached(const PanelCase& row) {
        return std::string(row.next) == "SettingsBack" ? !harness.model().settingsOpen()
                                                      : harness.model().mode() == Mode::photos;
    }
    static std::vector<std::string> leftOnScreen() {
        std::vector<std::string> shown;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible())
                shown.push_back(window->metaObject()->className() + (" " + window->objectName().toStdString()));
        return shown;
    }

    ViewHarness harness;
};

TEST_F(PathPanels, EachTakesTwoTypedPathsOpensWhereTheLastWasAndLeavesTheNextClickToTheWindow) {
    const std::vector<PanelCase> rows = {
        {"PhotoFolderPanel", {"SettingsGear", "FolderChange"}, "Shoots", false, "SettingsBack"},
        {"ImportFolderPanel", {"mode-Import", "AddFolder"}, "Cards/DCIM", false, "mode-Photos"},
        {"PhotoFilePanel", {"mode-Camera", "AddPhotos"}, "Picked", true, "mode-Photos"},
    };
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    std::vector<fs::path> lastChosen;  // by row: the folder of its second choice
    for (const PanelCase& row : rows) {
        SCOPED_TRACE(row.panel);
        // Two folders side by side with no folders in them, a photo in each.
        const fs::path folder = harness.home() / row.folder;
        std::vector<fs::path> typed;
        for (const char* name : {"100CANON", "101CANON"}) {
            const fs::path photo = folder / name / ("IMG_" + std::string(name, 3) + ".JPG");
            ASSERT_TRUE(test::writeJpeg(photo));
            typed.push_back(row.files ? photo : photo.parent_path());
        }
        for (size_t use = 0; use < typed.size(); ++use) {
            SCOPED_TRACE(use == 0 ? "first use" : "second use");
            for (const char* name : row.opener) {
                QQuickItem* opener = harness.item(name);
                ASSERT_TRUE(opener && ViewHarness::seen(opener)) << name << " is not on screen";
                harness.click(opener);
                harness.settle();
            }
            QFileDialog* panel = nullptr;
            ASSERT_TRUE(ViewHarness::waitFor([&] { return (panel = ViewHarness::shownPanel(row.panel)); }));
            if (use == 1) {
                const fs::path last = row.files ? typed[0].parent_path() : typed[0];
                EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()), last)
                    << "it does not open where the last choice was";
            }
            auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text().toStdString(), "") << "the last path typed is still there";
            // Into the name field, as a person clicks it, then the path with its suggestions up.
            QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, field->mapTo(panel, field->rect().center()));
            ASSERT_TRUE(ViewHarness::waitFor([&] { return field->hasFocus(); }));
            QTest::keyClicks(field, QString::fromStdString(typed[use].string()));
            // Qt's panel selects a folder the path passes through (one beside the folder shown);
            // left selected, it would be taken in place of the path typed.
            const auto* list = panel->findChild<QAbstractItemView*>("listView");
            ASSERT_TRUE(list && list->selectionModel());
            for (const QModelIndex& selected : list->selectionModel()->selectedRows())
                EXPECT_FALSE(QFileInfo(selected.data(QFileSystemModel::FilePathRole).toString()).isDir())
                    << selected.data().toString().toStdString() << " is selected as the path is typed";
            QCompleter* completer = field->completer();
            ASSERT_TRUE(completer && completer->popup());
            if (!completer->popup()->isVisible())
                completer->complete();  // as the next key would bring them up
            ASSERT_TRUE(ViewHarness::waitFor([&] { return completer->popup()->isVisible(); })) << "no suggestions";
            if (use == 0) {
                QDir().mkpath(TAMBRI_GRABS_DIR);
                panel->grab().save(QString(TAMBRI_GRABS_DIR "/path-panel-%1.png").arg(row.panel));
                completer->popup()->grab().save(QString(TAMBRI_GRABS_DIR "/path-panel-%1-suggestions.png").arg(row.panel));
            }
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }))
                << "Return did not take " << field->text().toStdString();
            EXPECT_TRUE(ViewHarness::waitFor([&] { return taken(row, typed[use]); })) << typed[use];
            harness.settle();
            EXPECT_EQ(leftOnScreen(), std::vector<std::string>{}) << "left over the window";
            harness.click(harness.item(row.next));
            EXPECT_TRUE(reached(row)) << "the click on " << row.next << " was eaten";
            harness.settle();
        }
        lastChosen.push_back(row.files ? typed[1].parent_path() : typed[1]);
    }
    harness.grab("path-panels-after");

    // After a restart each panel opens where its last choice was; Escape puts it away.
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].panel);
        for (const char* name : rows[i].opener) {
            QQuickItem* opener = harness.item(name);
            ASSERT_TRUE(opener && ViewHarness::seen(opener)) << name << " is not on screen";
            harness.click(opener);
            harness.settle();
        }
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(ViewHarness::waitFor([&] { return (panel = ViewHarness::shownPanel(rows[i].panel)); }));
        EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()), lastChosen[i])
            << "after a restart it does not open where the last choice was";
        QTest::keyClick(panel, Qt::Key_Escape);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }));
        harness.settle();
        harness.click(harness.item(rows[i].next));
        harness.settle();
    }
}

}  // namespace
}  // namespace tambri
