#include "core/detection/Provenance.h"

#include <nettle/version.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "core/common/ReplaceFile.h"
#include "core/common/Sha256.h"
#include "core/common/Version.h"

namespace tessaline {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

ordered_json value_json(const SettingValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    return std::get<std::string>(value);
}

ordered_json file_json(const ProvenanceFile& file) {
    ordered_json j{{"path", file.path.generic_string()},
                   {"size_bytes", file.size_bytes},
                   {"modified_utc", file.modified_utc},
                   {"sha256", file.sha256 ? ordered_json(*file.sha256) : ordered_json(nullptr)}};
    if (!file.sha256) j["error"] = file.sha256.error();
    return j;
}

// The library's own account of its threads: "... on <n> threads" in detection_log.txt.
std::optional<int> library_threads(const fs::path& folder) {
    std::ifstream in(folder / "detection_log.txt");
    std::string line;
    static const std::regex on_threads(R"( on (\d{1,4}) threads)");
    std::optional<int> threads;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, on_threads)) threads = std::stoi(match[1].str());
    }
    return threads;
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
        1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return std::string(text) + fraction;
}

ProvenanceFile describe_file(const fs::path& path) {
    ProvenanceFile file;
    std::error_code ec;
    file.path = fs::absolute(path, ec).lexically_normal();
    file.size_bytes = fs::file_size(path, ec);
    if (ec) {
        file.size_bytes = 0;
        file.sha256 = Failure{ec.message()};
        return file;
    }
    const auto modified = fs::last_write_time(path, ec);
    if (!ec)
        file.modified_utc =
            iso8601_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(modified)));
    file.sha256 = file_sha256(path);
    return file;
}

std::string provenance_json(const DetectionSettings& settings, const RunProvenance& run) {
    ordered_json j;
    j["format"] = "tessaline-provenance-1";
    j["program"] = {{"name", "tessaline"}, {"version", PROGRAM_VERSION}};
    j["libraries"] = {{"libcusum", run.library ? file_json(*run.library) : ordered_json(nullptr)},
                      {"nettle", std::to_string(nettle_version_major()) + "." +
                                     std::to_string(nettle_version_minor())},
                      {"compiler", __VERSION__}};
    j["invocation"] = run.invocation;
    j["started_utc"] = iso8601_utc(run.started);
    j["finished_utc"] = iso8601_utc(run.finished);
    j["library_result"] = run.library_result;
    const fs::path folder = [&] {
        const auto out = settings.get(DetectionSettings::IO_SECTION, "Output Folder");
        const auto* text = out ? std::get_if<std::string>(&*out) : nullptr;
        return text ? fs::path(*text) : fs::path();
    }();
    const fs::path log_folder = run.log_folder.empty() ? folder : run.log_folder;
    const auto threads = log_folder.empty() ? std::nullopt : library_threads(log_folder);
    j["host"] = {{"cores", std::thread::hardware_concurrency()},
                 {"threads_used", threads ? ordered_json(*threads) : ordered_json(nullptr)}};
    ordered_json inputs = ordered_json::array();
    for (const auto& input : run.inputs) inputs.push_back(file_json(input));
    j["inputs"] = inputs;
    if (run.decoder) {
        const DecoderSettings& d = *run.decoder;
        j["decoder"] = {{"file_type", d.file_type},
                        {"header_bytes", d.header_bytes},
                        {"samplerate_hz", d.samplerate},
                        {"n_arrays", d.n_arrays},
                        {"array_index", d.array_index},
                        {"data_size", d.data_size},
                        {"data_type", d.data_type},
                        {"data_order", d.data_order},
                        {"bitmask", d.bitmask},
                        {"scale", d.scale},
                        {"offset", d.offset}};
    }
    // Every setting of the table, in its order, as the run used it.
    ordered_json list = ordered_json::array();
    for (const auto& definition : detection_setting_table()) {
        for (const auto& [section, entries] : settings.cusum_config()) {
            const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry.first == definition.display_name;
            });
            if (it == entries.end()) continue;
            list.push_back({{"key", definition.file_key},
                            {"name", definition.display_name},
                            {"section", section},
                            {"value", value_json(it->second)},
                            {"unit", definition.unit}});
            break;
        }
    }
    j["settings"] = list;
    j["library_config"] = settings.config_text(run.sampling_rate_hz, "\n");
    return j.dump(2) + "\n";
}

Status write_provenance(const fs::path& folder, const std::string& text) {
    return replace_file(folder / PROVENANCE_FILE, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

}  // namespace tessaline
