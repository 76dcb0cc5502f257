// tessaline-cli abf2-info: what the ABF2 import reads from a header, as key=value lines.
// Messages (title: text) go to stderr; exit 2 when the file is refused.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/NumberFormat.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/RawMessages.h"

using tessaline::cli::EXIT_OK;
using tessaline::cli::refuse;

using namespace tessaline;

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
    return out;
}

int run_abf2_info(const std::string& file) {
    auto header = ABF2Header::read(file);
    if (!header) return refuse("Load Error", header.error());
    if (!header->is_supported()) {
        return refuse(raw_messages::UNSUPPORTED_FILETYPE_TITLE, abf2_refusal_text(*header));
    }
    std::vector<std::string> units;
    std::string scale_factors;
    std::string offsets;
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        return std::string(text);
    };
    for (std::size_t i = 0; i < header->get_num_channels(); ++i) {
        units.push_back(header->get_channel_units(i));
        scale_factors += (i > 0 ? "," : "") + number(header->get_scale_factor(i));
        offsets += (i > 0 ? "," : "") + number(header->get_offset(i));
    }
    const auto guess = guess_current_channel(*header);
    std::printf("version=%s\n", header->get_abf_version().c_str());
    std::printf("channels=%s\n", joined(header->get_channels()).c_str());
    std::printf("units=%s\n", joined(units).c_str());
    std::printf("scale_factors=%s\n", scale_factors.c_str());
    std::printf("offsets=%s\n", offsets.c_str());
    std::printf("samplerate=%.18e\n", header->get_samplerate());
    std::printf("samples_per_channel=%llu\n",
                static_cast<unsigned long long>(header->get_samples_per_channel()));
    // Shortest text that reads back as the same number: 30 s prints as 30.0, not 29.99...
    std::printf("duration_s=%s\n", format_double(header->get_duration_s()).c_str());
    std::printf("data_format=%s\n", header->get_data_format().c_str());
    std::printf("header_bytes=%llu\n", static_cast<unsigned long long>(header->get_header_bytes()));
    std::printf("guessed_channel=%s\n", guess ? header->get_channels()[*guess].c_str() : "");
    return EXIT_OK;
}

const tessaline::cli::CliRegistrar abf2_info_registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("abf2-info", "Print what the ABF2 import reads from a header");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "ABF2 file")->required();
    return tessaline::cli::CliCommand{sub, [file] { return run_abf2_info(*file); }};
}};

}  // namespace
