// The word indexes of photo file names and original paths, fed a batch at a time. Their triggers
// index each photo and original as it is added, and inside one transaction each statement that
// follows writes a full-text segment of its own; a writer that adds many in one transaction holds
// them instead and indexes what it added with one statement per index just before it commits.
#pragma once

#include "db/qzdb_transaction.h"

namespace qz {

// From now until dmIndexHeldWords in the same transaction, photos and originals added (and their
// renames and deletes) leave the word indexes alone. A failure marks the transaction failed.
bool dmHoldWordIndexes(DbTransaction& transaction);

// Indexes the photos and originals added since dmHoldWordIndexes, as they are now, and lets the
// indexes go; nothing when none are held. A failure marks the transaction failed, so that its
// commit never leaves the indexes held or missing rows.
bool dmIndexHeldWords(DbTransaction& transaction);

}  // namespace qz
