#pragma once
// The packed trace store: every event's trace in one file per analysis, events/traces.pack,
// instead of one file per event. Each entry is byte for byte the text the event's own file
// would hold, so a reader parses either the same way.
//
// Layout: the magic (8 bytes); the texts back to back in id order; the index, per id its offset
// from the file start and its length (two little-endian uint64); the trailer: the entry count
// and the index offset (little-endian uint64 each), then the magic again. A file without a
// whole trailer is not a pack: a run that failed half-way leaves none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

inline constexpr const char* TRACE_PACK_FILE = "traces.pack";
inline constexpr char TRACE_PACK_MAGIC[8] = {'T', 'S', 'L', 'P', 'A', 'C', 'K', '1'};
inline constexpr std::size_t TRACE_PACK_TRAILER = 24;

void append_u64_le(std::string& out, std::uint64_t value);

// The text of event id from events_folder's pack; absent when the folder holds no pack, a
// failure when the pack is damaged or has no entry id.
Result<std::optional<std::string>> read_packed_trace(const std::filesystem::path& events_folder,
                                                     std::int64_t id);

}  // namespace tessaline
