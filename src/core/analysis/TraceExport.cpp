/*
 * Builds CSV texts in memory, one for a current trace and one for a spectrum, and writes a
 * finished text to disk. Both builders format their numbers through one helper, so the output does
 * not depend on the locale.
 */
#include "core/analysis/TraceExport.h"

#include <charconv>
#include <stdexcept>

#include "core/common/ReplaceFile.h"

namespace tessaline {

namespace {

void append_scientific(std::string& out, double value) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 18);
    // The longest finite result, such as a negative number with a three-digit exponent, takes 26
    // characters, so 64 leaves ample room.
    if (ec != std::errc()) throw std::logic_error("to_chars: buffer too small");
    out.append(buffer, end);
}

}  // namespace

std::string trace_csv_text(double start_s, double samplerate_hz, std::span<const double> samples) {
    std::string out = "time_s,current_pA\n";
    out.reserve(out.size() + samples.size() * 52);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // The first row lies one sample period after the start: with start 2 s and 1000 Hz, k = 0
        // gives 2.001 s.
        append_scientific(out, start_s + static_cast<double>(k + 1) / samplerate_hz);
        out += ',';
        append_scientific(out, samples[k]);
        out += '\n';
    }
    return out;
}

std::string psd_csv_text(std::span<const double> frequencies_hz, std::span<const double> density,
                         std::span<const double> rms_pA) {
    // The loop indexes all three spans by the frequency count, so a shorter one would be read past
    // its end.
    if (density.size() != frequencies_hz.size() || rms_pA.size() != frequencies_hz.size())
        throw std::invalid_argument("psd_csv_text: columns of different lengths");
    std::string out = "frequency_hz,psd_pA2_per_hz,rms_noise_pA\n";
    out.reserve(out.size() + frequencies_hz.size() * 78);
    for (std::size_t k = 0; k < frequencies_hz.size(); ++k) {
        append_scientific(out, frequencies_hz[k]);
        out += ',';
        append_scientific(out, density[k]);
        out += ',';
        append_scientific(out, rms_pA[k]);
        out += '\n';
    }
    return out;
}

Status write_export_file(const std::filesystem::path& path, const std::string& text) {
    return replace_file(path, [&text](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

}  // namespace tessaline
