#include "core/detection/RecordingRate.h"

#include <cmath>
#include <fstream>
#include <string>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/raw/ChimeraSettings.h"

namespace tessaline {

Result<double> chimera_sampling_rate(const std::filesystem::path& log_path) {
    // The MAT-file first, read by the same reader as the views and the run, which give the
    // library its settings from it; a .settings file alone only when there is no MAT-file.
    const auto mat_path = chimera_mat_path(log_path);
    std::error_code ec;
    if (std::filesystem::exists(mat_path, ec)) {
        auto settings = ChimeraSettings::read(mat_path);
        if (!settings) return Result<double>::failure(settings.error());
        return settings->samplerate();
    }
    std::ifstream in(chimera_settings_path(log_path));
    if (!in) {
        return Result<double>::failure("No settings beside " + log_path.string() +
                                       " (neither .settings nor .mat)");
    }
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.substr(0, eq) != "ADCSAMPLERATE") continue;
        std::string value = line.substr(eq + 1);
        const auto start = value.find_first_of("0123456789.");
        if (start == std::string::npos) continue;
        value = value.substr(start);
        value = value.substr(0, value.find_first_not_of("0123456789.eE+-"));
        if (const auto v = parse_double(value); v && *v > 0.0) return std::floor(*v);
    }
    return Result<double>::failure(chimera_settings_path(log_path).string() +
                                   " lacks a usable ADCSAMPLERATE");
}

Result<double> decoder_sampling_rate(const std::filesystem::path& decoder_ini) {
    auto ini = IniFile::from_file(decoder_ini);
    if (!ini) return Result<double>::failure(ini.error());
    const auto text = ini->get("Last Used", "samplerate");
    const auto rate = text ? parse_double(*text) : std::nullopt;
    // The negated comparison also rejects NaN, which "<= 0.0" would let through.
    if (!rate || !(*rate > 0.0)) {
        return Result<double>::failure("No usable samplerate in \"Last Used\" of " +
                                       decoder_ini.string());
    }
    return *rate;
}

}  // namespace tessaline
