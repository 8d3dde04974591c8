// Bringing a record type's table up to date with its field table. Called
// when a data service is made; any thread, though start-up makes them all
// on one.
#pragma once

#include "base/status.h"
#include "data/db.h"
#include "data/record.h"

namespace quillet {

/// Creates the table with its unique indexes when it is missing; otherwise
/// adds each missing column and index and gives a column whose type no
/// longer matches its field the field's type. Columns without a field, and
/// the rows, stay.
Status SyncTable(Session& s, const TableSpec& table);

}  // namespace quillet
