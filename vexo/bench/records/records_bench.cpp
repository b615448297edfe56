// Throughput of the library index: reading a 10,000-item library.json and writing it back.
#include <benchmark/benchmark.h>

#include "vexo/records/library.h"

namespace {

using namespace vexo::records;

std::string make_index(std::size_t count) {
    std::vector<CaptureAsset> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        CaptureAsset& a = items[i];
        a.id = random_uuid();
        a.created_at = 1700000000000.0 + static_cast<double>(i) * 1000.25;
        a.filename = "Screenshot " + std::to_string(i) + ".png";
        a.kind = i % 5 == 0 ? AssetKind::Video : AssetKind::Image;
        if (a.kind == AssetKind::Video) a.duration = 12.5;
        a.pixel_width = 1920;
        a.pixel_height = 1080;
        if (i % 3 == 0) {
            a.title = "Capture number " + std::to_string(i);
            a.ocr_text = "Recognised text of the capture,\nwith a second line and caf\xc3\xa9.";
            a.ocr_revision = random_uuid();
            a.tags = {"work", "receipts"};
        }
        a.source_application = "Terminal";
    }
    std::string out;
    (void)serialize_library_index(out, items);
    return out;
}

void BM_ReadLibraryIndex(benchmark::State& state) {
    const std::string text = make_index(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto items = deserialize_capture_asset_list(text);
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadLibraryIndex)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadAndRewriteLibraryIndex(benchmark::State& state) {
    const std::string text = make_index(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto items = deserialize_capture_asset_list(text);
        std::string out;
        (void)serialize_library_index(out, items.value());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAndRewriteLibraryIndex)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
