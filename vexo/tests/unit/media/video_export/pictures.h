// Pictures read back from a video the way the export reads its source, for comparing an exported
// copy with the source it was cut from.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "vexo/src/media/video_export_linux.h"

namespace vexo::media::testing {

// The first picture at or after `at` seconds, decoded as BGRA of `size`.
inline std::vector<std::uint8_t> picture_at(const std::filesystem::path& path, double at, ExportSize size) {
    VideoExportControl never;
    std::atomic<bool> stopped{false};
    auto decoder = start_export_decoder(path, export_video_tail(size), never, at, at + 0.2, stopped, nullptr, false);
    EXPECT_TRUE(decoder.ok()) << decoder.error().chain();
    if (!decoder.ok()) return {};
    GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(decoder->sink.get()), 10 * GST_SECOND));
    if (!sample) return {};
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    std::vector<std::uint8_t> out(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return out;
}

// The mean absolute difference of two pictures' bytes; 255 when they cannot be compared.
inline double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

}  // namespace vexo::media::testing
