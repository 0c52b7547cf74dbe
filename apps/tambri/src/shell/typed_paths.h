// Qt's own file panel selects a folder a typed path passes through on its way (one beside the
// folder it shows) and keeps it selected: Return in a file panel then goes into that folder instead
// of taking the file typed. Followed here, folders selected are let go while the user types in the
// name field, so that the path typed decides. The desktop's panels have no such field.
#pragma once

class QFileDialog;

namespace tambri {

void letTypedPathsDecide(QFileDialog* dialog);

}  // namespace tambri
