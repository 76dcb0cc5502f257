#pragma once
// provenance.json of an analysis folder: how the run that made it was set up. Every effective
// setting with its unit, the settings text the library read, the command line or app action,
// the inputs with sizes, modification times and SHA-256, program and library versions, start
// and end times (ISO 8601, UTC), the host's core count and the threads the library used.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/detection/DetectionSettings.h"
#include "core/raw/DecoderSettings.h"

namespace tessaline {

inline constexpr std::string_view PROVENANCE_FILE = "provenance.json";

// "2027-01-02T15:04:05.123Z".
std::string iso8601_utc(std::chrono::system_clock::time_point time);

struct ProvenanceFile {
    std::filesystem::path path;  // absolute
    std::uintmax_t size_bytes = 0;
    std::string modified_utc;
    // The digest, or why the file could not be read.
    Result<std::string> sha256 = Failure{"not read"};
};

// Size, modification time and SHA-256 of one file (read whole, in blocks).
ProvenanceFile describe_file(const std::filesystem::path& path);

struct RunProvenance {
    std::string invocation;  // the command line, or the app's menu action
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point finished;
    std::vector<ProvenanceFile> inputs;
    std::optional<ProvenanceFile> library;  // the detection library itself
    std::optional<DecoderSettings> decoder;
    double sampling_rate_hz = 0.0;
    int library_result = -1;
    // Where the library wrote its detection_log.txt (the run's working folder); empty: the
    // settings' Output Folder.
    std::filesystem::path log_folder;
};

// The document; settings in the units the panel and --set use, config.txt as the library got it.
std::string provenance_json(const DetectionSettings& settings, const RunProvenance& run);

// Writes provenance.json into folder through a temporary file and a rename.
Status write_provenance(const std::filesystem::path& folder, const std::string& text);

}  // namespace tessaline
