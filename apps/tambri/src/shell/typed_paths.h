// Qt's own file panel selects every folder a typed path passes through on its way, and keeps it
// selected: Return then goes into that folder (a file panel) or takes it (a folder panel) instead of
// what was typed. Followed here, the folders selected are let go while the user types in the name
// field, so that the path typed decides. The desktop's panels have no such field and are left alone.
#pragma once

class QFileDialog;

namespace tambri {

void letTypedPathsDecide(QFileDialog* dialog);

}  // namespace tambri
