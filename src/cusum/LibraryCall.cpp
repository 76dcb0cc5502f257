#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "core/common/ReplaceFile.h"
#include "cusum/DetectionRun.h"
#include "cusum/RawFileSource.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {

namespace {

// An empty file gives an empty string; only a failed open is an error.
std::string read_required(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError(RESULT_OPEN, "cannot open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One path per line in file order, duplicates kept. There is no comment syntax here: a line
// starting with '#' is taken as a path. The paths are copies, so text may be a temporary.
std::vector<std::filesystem::path> parse_input_list(std::string_view text) {
    std::vector<std::filesystem::path> files;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = trim_text(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty()) files.emplace_back(std::string(line));
    }
    return files;
}

void write_log_beside(const std::string& folder, const std::string& text) {
    if (folder.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    (void)replace_file_text(std::filesystem::path(folder) / "detection_log.txt", text);
}

// The reason also goes to standard error, which reaches the user of the command line even when
// the analysis folder cannot be written. write(2) leaves the host's stdio buffers alone.
void report_on_stderr(int code, const std::string& log) {
    const auto at = log.rfind("error: ");
    std::string line = "libcusum: result " + std::to_string(code);
    // 7 is the length of "error: ". Only the first line of the message is shown.
    if (at != std::string::npos) line += ": " + log.substr(at + 7, log.find('\n', at) - at - 7);
    line += "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // write may accept only part of the line, so the loop goes on from where it stopped.
        const ssize_t n = ::write(2, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int run_library_call() {
    RunSummary summary;
    return run_library_call(summary);
}

int run_library_call(RunSummary& summary) {
    std::string log;
    std::string folder;
    int code = RESULT_OK;
    try {
        const std::string config_text = read_required("configs/config.txt");
        // Before anything can fail: an older summary must never make a failed run look done,
        // also when the settings themselves are refused.
        folder = find_output_folder(config_text);
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::path(folder) / "summary.txt", ec);
        }
        const LibraryConfig config = parse_library_config(config_text);
        for (const auto& key : config.unknown_keys) log += "note: unknown config key " + key + "\n";
        const auto files = parse_input_list(read_required("configs/input.txt"));
        if (files.empty()) throw RunError(RESULT_OPEN, "configs/input.txt lists no file");
        std::vector<BinaryLayout> layouts;
        if (config.datatype == 0) {
            for (const auto& f : files) layouts.push_back(read_chimera_layout(f));
        } else {
            layouts.assign(files.size(), read_decoder_layout("configs/binary_decoder.ini"));
        }
        for (const auto& f : files) log += "input: " + f.string() + "\n";
        RawFileSource source(files, layouts);
        for (const auto& note : source.notes()) log += "note: " + note + "\n";
        summary = run_detection(config, source, source.bytes_per_sample(), log, config.threads);
        log += "result: 0\n";
    } catch (const RunError& e) {
        code = e.code();
        log += "error: " + std::string(e.what()) + "\n";
    } catch (const std::bad_alloc&) {
        code = RESULT_MEMORY;
        log += "error: out of memory\n";
    } catch (const std::exception& e) {
        code = RESULT_INTERNAL;
        log += "error: " + std::string(e.what()) + "\n";
    } catch (...) {
        code = RESULT_INTERNAL;
        log += "error: unknown internal failure\n";
    }
    try {
        write_log_beside(folder, log);
    } catch (...) {
        // The log never changes the result.
    }
    if (code != RESULT_OK) report_on_stderr(code, log);
    return code;
}

}  // namespace tessaline::cusum
