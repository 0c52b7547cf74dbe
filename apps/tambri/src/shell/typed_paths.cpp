#include "shell/typed_paths.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace tambri {

namespace {

// The list and the table of Qt's panel share one selection.
void deselectFolders(QFileDialog* dialog) {
    const auto* list = dialog->findChild<QAbstractItemView*>("listView");
    if (QItemSelectionModel* selection = list ? list->selectionModel() : nullptr)
        for (const QModelIndex& chosen : selection->selectedRows())
            if (QFileInfo(chosen.data(QFileSystemModel::FilePathRole).toString()).isDir())
                selection->select(chosen, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

}  // namespace

void letTypedPathsDecide(QFileDialog* dialog) {
    // Connected after the panel's own, so this runs once it has selected what the text names; a
    // click in the list sets the text too, but then the field has no focus.
    for (QLineEdit* field : dialog->findChildren<QLineEdit*>("fileNameEdit"))
        QObject::connect(field, &QLineEdit::textChanged, dialog, [dialog, field] {
            if (field->hasFocus())
                deselectFolders(dialog);
        });
}

}  // namespace tambri
