// The writer of run-time files: a file-info record built in memory, with everything it
// references, stored as one blob the reader takes back (whole files, and the records of the
// mesh and animation packs). Records shared by pointer are stored once; texts once each.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Granny/grTypes.h"

namespace Granny {

// Replaces out with the blob; false when the description is inconsistent (a count without its
// array, vertices without a type) or the blob would pass 4 GiB.
bool WriteFile(const FileInfo& info, std::vector<uint8_t>& out);

// Appends a pack record {u32 size, blob} to out; out is unchanged on failure.
bool AppendPackRecord(const FileInfo& info, std::vector<uint8_t>& out);

}  // namespace Granny
