#include "core/detection/RecordingRate.h"

#include <cmath>
#include <fstream>
#include <string>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/raw/MatioLibrary.h"

namespace tessaline {

Result<double> chimera_sampling_rate(const std::filesystem::path& log_path) {
    auto settings = log_path;
    settings.replace_extension(".settings");
    std::ifstream in(settings);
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
    auto mat_path = log_path;
    mat_path.replace_extension(".mat");
    auto loaded = matio();
    if (!loaded) return Result<double>::failure(mat_path.string() + ": " + loaded.error());
    const MatioApi& api = **loaded;
    mat_t* mat = api.open(mat_path.c_str(), MAT_ACC_RDONLY);
    if (mat == nullptr) {
        return Result<double>::failure("No settings beside " + log_path.string() +
                                       " (neither .settings nor .mat)");
    }
    std::optional<double> rate;
    if (matvar_t* var = api.var_read(mat, "ADCSAMPLERATE")) {
        if (var->class_type == MAT_C_DOUBLE && var->data != nullptr &&
            var->nbytes >= sizeof(double)) {
            rate = std::floor(*static_cast<const double*>(var->data));
        }
        api.var_free(var);
    }
    api.close(mat);
    if (!rate || *rate <= 0.0) {
        return Result<double>::failure(mat_path.string() + " lacks a usable ADCSAMPLERATE");
    }
    return *rate;
}

Result<double> decoder_sampling_rate(const std::filesystem::path& decoder_ini) {
    auto ini = IniFile::from_file(decoder_ini);
    if (!ini) return Result<double>::failure(ini.error());
    const auto text = ini->get("Last Used", "samplerate");
    const auto rate = text ? parse_double(*text) : std::nullopt;
    if (!rate || !(*rate > 0.0)) {
        return Result<double>::failure("No usable samplerate in \"Last Used\" of " +
                                       decoder_ini.string());
    }
    return *rate;
}

}  // namespace tessaline
