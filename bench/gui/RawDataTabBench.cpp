// The Raw Data tab on a 20 GB 16-bit recording (a sparse file made here), driven through the
// real main window on the offscreen platform:
//   1. scrolling window by window across the whole file: resident memory must stay under 300 MB
//      and flat (the windows are read with pread, never the whole file);
//   2. redrawing a 4,000,000-sample window (read, order-8 Bessel filter, draw): CPU time per
//      redraw, target under 100 ms.
// Run: build/bench/bench_raw_data_tab [folder for the 20 GB sparse file, default the temp folder]
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/RuntimePaths.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/raw/DecoderSettings.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/app/StartUp.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/tabs/RawDataTab.h"

using namespace tessaline;
namespace fs = std::filesystem;

namespace {

constexpr double RATE_HZ = 4000000.0;                 // 4 M samples/s
constexpr std::uint64_t FILE_BYTES = 20000000000ULL;  // 20 GB of 16-bit samples
constexpr std::size_t NOISE_SAMPLES = 12000000;       // real data at the start: 3 s

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void set_window(RawDataTab& tab, double start, double end, const char* cutoff) {
    tab.start_entry()->setText(QString::number(start, 'f', 6));
    tab.end_entry()->setText(QString::number(end, 'f', 6));
    tab.cutoff_entry()->setText(cutoff);
    tab.order_entry()->setText("8");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    keep_large_buffers_for_reuse();  // as the program starts
    QApplication application(argc, argv);
    // Trace records would otherwise go to standard output; the schema files are the stage's.
    set_program_logger(
        std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_st>()));
    set_schema_config_dir(TESSALINE_STAGE_DIR "/share/tessaline/modules/db_datamanager/configs");
    const fs::path where = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path work = where / ("tessaline_bench_rawtab_" + std::to_string(::getpid()));
    fs::create_directories(work / "configs");
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    // The program's settings and state in the scratch folder, never the user's own.
    set_runtime_paths(RuntimePaths::in_one_folder(work, TESSALINE_STAGE_DIR));

    // The recording: noise over the first seconds, the rest a hole the file system never stores.
    const fs::path recording = work / "recording.bin";
    {
        std::vector<std::uint16_t> noise(NOISE_SAMPLES);
        std::mt19937 generator(7);
        std::normal_distribution<double> normal(32768.0, 300.0);
        for (auto& sample : noise)
            sample = static_cast<std::uint16_t>(std::clamp(normal(generator), 0.0, 65535.0));
        std::ofstream out(recording, std::ios::binary);
        out.write(reinterpret_cast<const char*>(noise.data()),
                  static_cast<std::streamsize>(noise.size() * 2));
    }
    fs::resize_file(recording, FILE_BYTES);
    DecoderSettings layout;
    layout.file_type = "Custom";
    layout.samplerate = RATE_HZ;
    layout.scale = 0.01;
    layout.offset = -327.68;
    if (!save_last_used(std::string(DEFAULT_DECODER_PATH), layout)) return 1;

    ScriptedUserPrompts prompts;
    auto* root = new RootWindow;
    root->resize(1400, 900);
    App* app = new App(*root, 0, prompts);
    RawDataTab& tab = *app->raw_data_tab;
    tab.set_dialog_driver(
        [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).accept_button()->click(); });
    set_window(tab, 0.0, 0.25, "");
    prompts.path_answers.push_back(recording.string());
    app->load_arbitrary_binary_data();
    if (!tab.timeseries_data()) {
        std::fprintf(stderr, "the recording did not load\n");
        return 1;
    }
    const double seconds = static_cast<double>(FILE_BYTES / 2) / RATE_HZ;
    std::printf("recording: %.1f GB, %.0f s at %.0f Hz (sparse file in %s)\n", FILE_BYTES / 1e9,
                seconds, RATE_HZ, work.c_str());

    // 1. Scrolling: 400 windows of 0.25 s (1 M samples) spread over the whole file.
    const double before = resident_mb();
    double peak = before, first_quarter = 0.0, last_quarter = 0.0;
    constexpr int WINDOWS = 400;
    for (int k = 0; k < WINDOWS; ++k) {
        const double start = (seconds - 0.25) * k / (WINDOWS - 1);
        set_window(tab, start, start + 0.25, "");
        tab.trace_button()->click();
        const double rss = resident_mb();
        peak = std::max(peak, rss);
        if (k == WINDOWS / 4) first_quarter = rss;
        if (k == WINDOWS - 1) last_quarter = rss;
    }
    std::printf(
        "scroll: resident %.0f MB before, %.0f MB at a quarter, %.0f MB at the end, "
        "peak %.0f MB (limit 300 MB, flat): %s\n",
        before, first_quarter, last_quarter, peak,
        peak < 300.0 && last_quarter - first_quarter < 20.0 ? "PASS" : "FAIL");

    // 2. Redraw of a 4,000,000-sample window, read + order-8 filter + draw; two windows in
    // turn so the one-block cache never serves a redraw.
    // The read alone is timed first; the redraw then finds the block in the cache, so its own
    // time is the drawing.
    std::vector<double> total_ms, read_ms, draw_ms;
    for (int r = 0; r < 12; ++r) {
        const double start = (r % 2) * 1.5;
        set_window(tab, start, start + 1.0, "100000");
        const double t0 = cpu_seconds();
        tab.load_mapped_data();
        const double t1 = cpu_seconds();
        tab.trace_button()->click();
        const double t2 = cpu_seconds();
        read_ms.push_back((t1 - t0) * 1e3);
        draw_ms.push_back((t2 - t1) * 1e3);
        total_ms.push_back((t2 - t0) * 1e3);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto best = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    std::printf(
        "redraw of %zu samples: CPU median %.1f ms (read + order-8 filter %.1f ms, draw %.1f ms), "
        "best %.1f ms (%.1f + %.1f), target 100 ms: %s\n",
        tab.timeseries_data()->size(), median(total_ms), median(read_ms), median(draw_ms),
        best(total_ms), best(read_ms), best(draw_ms), median(total_ms) < 100.0 ? "PASS" : "FAIL");

    delete root;
    fs::current_path(previous);
    fs::remove_all(work);
    return 0;
}
