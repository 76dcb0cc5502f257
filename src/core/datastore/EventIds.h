#pragma once
// The event id is the key every table of a dataset joins on: a repeated id multiplies rows in
// every join (quadratically), an empty one drops its event from them.
#include "core/common/Result.h"
#include "core/common/Table.h"

namespace tessaline {

// Fails naming the first repeated id and both of its data rows (1-based), or the first row
// whose id is empty.
Status check_event_ids(const Column& ids);

// The id of one row as a message shows it (text ids in double quotes).
std::string event_id_text(const Column& ids, std::size_t row);

}  // namespace tessaline
