// list_assets over a 10,000-item library: the whole view, a query that matches a tenth of the
// items, and one that matches none; the time per listing and items listed per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "vexo/src/library/library_location.h"
#include "vexo/src/commands/library_commands.h"
#include "vexo/src/library/library_state.h"

namespace {
namespace fs = std::filesystem;
using namespace vexo;

// Each benchmark goes through list(), which takes one shared on-disk library from fixture() and
// times repeated listings of it with its own query. The library is filled once, on first use, and
// deleted at exit, so the three results are for the same items.
constexpr int kItems = 10000;

struct Fixture {
    fs::path dir;
    std::unique_ptr<LibraryState> state;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "vexo-library-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, hence the mutable string rather
        // than a temporary.
        dir = ::mkdtemp(templ.data());
        auto handle = core::load_library_handle(dir / "config", dir / "data" / "vexo");
        if (!handle.ok()) std::abort();
        state = std::make_unique<LibraryState>(std::move(handle).value(), dir / "recovery");
        core::OpenLibrary& lib = *state->handle.library;
        for (int i = 0; i < kItems; ++i) {
            records::CaptureAsset a;
            a.id = records::random_uuid();
            a.created_at = 1.7e12 + i * 1000.0;
            a.kind = i % 5 == 0 ? records::AssetKind::Video : records::AssetKind::Image;
            a.filename = core::asset_file_name(a.id, a.kind == records::AssetKind::Video ? "mp4" : "png", a.created_at);
            a.pixel_width = 1920, a.pixel_height = 1080;
            // Indexes ending in 0 get a title, 1,000 of the 10,000; the text below goes to every
            // third one, 3,334 in all, so item 30 has both.
            if (i % 10 == 0) a.title = "Quarterly report draft " + std::to_string(i);
            if (i % 3 == 0) a.indexed_ocr_text = std::string(400, 'w') + " invoice total " + std::to_string(i);
            a.tags = {"work", "screen"};
            lib.items.push_back(std::move(a));
            // The name is read back from the stored item because a has just been moved from.
            std::ofstream(lib.assets / lib.items.back().filename) << "x";
        }
        if (!core::write_library_index(lib, lib.items).ok()) std::abort();
    }
    ~Fixture() {
        // With an error code, a failed removal doesn't throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void list(benchmark::State& bench, const char* query) {
    // Taken before the loop, so that building the library is not timed.
    Fixture& f = fixture();
    std::size_t listed = 0;
    for (auto _ : bench) {
        auto result = library_commands::list_assets_task(*f.state, query, false);
        if (!result.ok()) bench.SkipWithError(result.error().c_str());
        // Overwritten on each pass: the counter shows the last listing's size, not a sum.
        listed = result.ok() ? result.value().size() : 0;
        benchmark::DoNotOptimize(result);
    }
    bench.counters["listed"] = double(listed);
    // Counts the library's size per pass, not the matches: 50 passes in one second give 500,000,
    // even when nothing matches.
    bench.counters["items/s"] = benchmark::Counter(double(kItems) * bench.iterations(), benchmark::Counter::kIsRate);
}

void BM_ListWholeView(benchmark::State& s) { list(s, ""); }
void BM_ListWithQuery(benchmark::State& s) { list(s, "quarterly REPORT"); }
void BM_ListWithQueryMatchingNothing(benchmark::State& s) { list(s, "no such words anywhere"); }

BENCHMARK(BM_ListWholeView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWithQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWithQueryMatchingNothing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
