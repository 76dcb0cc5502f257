// The two trace stores: a file per event, or one packed file per analysis. Both hold the same
// texts for any thread count, and the core reader gives the same traces from either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "DetectionFixtures.h"
#include "core/analysis/EventTrace.h"
#include "core/common/TracePack.h"
#include "cusum/DetectionRun.h"
#include "cusum/LibraryConfig.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

constexpr double FS = 250000.0;

std::filesystem::path run_store(const std::filesystem::path& out, Settings settings,
                                const Trace& trace, bool packed, int threads) {
    settings["output_folder"] = out.string();
    settings.insert_or_assign("trace_store", std::string(1, packed ? '1' : '0'));
    const LibraryConfig config = parse_library_config(config_text(settings));
    MemorySource source(trace.samples);
    std::string log;
    run_detection(config, source, 8, log, threads);
    return out;
}

std::string event_file(const std::filesystem::path& out, std::size_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "event_%05zu.csv", id);
    return read_file(out / "events" / name);
}

TEST(TraceStore, BothStoresHoldTheSameTracesForAnyThreadCount) {
    TraceShape shape;
    shape.first = 990;
    shape.n = 1200000;
    const Trace trace = make_trace(shape);
    for (const bool filtered : {false, true}) {
        auto settings = default_settings("", FS);
        settings["readlength"] = "100000";
        if (filtered) {
            settings["use_event_filter"] = "1";
            settings["event_cutoff"] = "30000";
            settings["event_poles"] = "8";
        }
        const auto dir = scratch_dir(std::string("trace_store") + (filtered ? "_f" : ""));
        const auto files = run_store(dir / "files", settings, trace, false, 1);
        const auto packed1 = run_store(dir / "packed1", settings, trace, true, 1);
        const auto packed4 = run_store(dir / "packed4", settings, trace, true, 4);
        for (const char* name : {"events.csv", "rate.csv", "baseline.csv"}) {
            EXPECT_EQ(read_file(packed1 / name), read_file(files / name)) << name;
            EXPECT_EQ(read_file(packed4 / name), read_file(files / name)) << name;
        }
        EXPECT_EQ(read_file(packed4 / "events" / TRACE_PACK_FILE),
                  read_file(packed1 / "events" / TRACE_PACK_FILE));
        EXPECT_TRUE(std::filesystem::exists(packed1 / "summary.txt"));
        EXPECT_FALSE(std::filesystem::exists(packed1 / "events" / "event_00000.csv"));
        EXPECT_FALSE(std::filesystem::exists(files / "events" / TRACE_PACK_FILE));

        const auto events = read_csv(files / "events.csv");
        ASSERT_GT(events.size(), 90u);
        for (std::size_t id = 0; id < events.size(); ++id) {
            const auto text = read_packed_trace(packed4 / "events", static_cast<std::int64_t>(id));
            ASSERT_TRUE(text.ok()) << text.error();
            ASSERT_TRUE(text->has_value());
            ASSERT_EQ(**text, event_file(files, id)) << id;
        }
        const auto beyond =
            read_packed_trace(packed4 / "events", static_cast<std::int64_t>(events.size()));
        EXPECT_FALSE(beyond.ok());

        // The core reader, as the viewer, the report and the export use it.
        for (const std::size_t id : {std::size_t{0}, events.size() / 2, events.size() - 1}) {
            const std::int64_t type = std::stoll(events[id].at("type"));
            const auto a = read_event_trace(files / "events", static_cast<std::int64_t>(id), type);
            const auto b =
                read_event_trace(packed4 / "events", static_cast<std::int64_t>(id), type);
            ASSERT_TRUE(a.ok()) << a.error();
            ASSERT_TRUE(b.ok()) << b.error();
            EXPECT_EQ(a->time_us, b->time_us);
            EXPECT_EQ(a->current, b->current);
            EXPECT_EQ(a->cusum, b->cusum);
            EXPECT_EQ(a->stepfit, b->stepfit);
        }

        // A per-event run into a packed folder removes the pack, which would hide its files.
        run_store(packed1, settings, trace, false, 2);
        EXPECT_FALSE(std::filesystem::exists(packed1 / "events" / TRACE_PACK_FILE));
        EXPECT_EQ(event_file(packed1, 3), event_file(files, 3));
    }
}

// Counts, offsets and lengths read from the file are checked before anything is read or sized
// by them: a damaged pack is an error naming it, never a crash or a huge allocation.
TEST(TraceStore, ADamagedPackIsAClearError) {
    TraceShape shape;
    shape.n = 200000;
    const Trace trace = make_trace(shape);
    const auto dir = scratch_dir("trace_store_damaged");
    const auto out = run_store(dir / "good", default_settings("", FS), trace, true, 1);
    const std::string good = read_file(out / "events" / TRACE_PACK_FILE);
    ASSERT_GT(good.size(), 64u);
    const std::size_t trailer = good.size() - TRACE_PACK_TRAILER;
    const auto with_u64 = [&](std::size_t at, std::uint64_t value) {
        std::string s = good;
        std::string bytes;
        append_u64_le(bytes, value);
        std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
        return s;
    };
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"only a header", good.substr(0, 8)},
        {"empty", ""},
        {"huge count", with_u64(trailer, ~std::uint64_t{0} / 2)},
        {"index past the end", with_u64(trailer + 8, good.size())},
        {"index inside the magic", with_u64(trailer + 8, 3)},
        {"entry length past the texts", with_u64(trailer - 8, ~std::uint64_t{0})},
        {"entry offset past the texts", with_u64(trailer - 16, good.size())},
    };
    for (const auto& c : cases) {
        const auto folder = dir / "bad";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / TRACE_PACK_FILE, std::ios::binary) << c.contents;
        const auto last = static_cast<std::int64_t>(read_csv(out / "events.csv").size()) - 1;
        const auto text = read_packed_trace(folder, last);
        EXPECT_FALSE(text.ok()) << c.name;
        if (!text.ok()) {
            EXPECT_NE(text.error().find(TRACE_PACK_FILE), std::string::npos) << text.error();
        }
        EXPECT_FALSE(read_event_trace(folder, last, 0).ok()) << c.name;
    }
    // Without a pack the folder's own files are read, as before.
    const auto none = read_packed_trace(dir / "no_pack", 0);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace tessaline::cusum
