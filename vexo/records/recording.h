// Recording records: the options of the next recording (and recording-options.json), the start
// request, page rectangles, the recorder's state with its elapsed label, and the rectangles and
// scrolling-capture preview written into larger capture records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/records/forms.h"

namespace vexo::records {

enum class RecordingOutputFormat : std::uint8_t { Mp4, Gif };
std::string_view recording_output_format_name(RecordingOutputFormat f);

struct RecordingOptions {
    RecordingOutputFormat output_format = RecordingOutputFormat::Mp4;
    bool uses_countdown = false;
    bool captures_system_audio = false;
    bool captures_microphone = false;
    std::optional<std::string> microphone_device_id;
    bool shows_cursor = false;
    bool highlights_clicks = false;
    bool operator==(const RecordingOptions&) const = default;
};

struct RectDto {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectDto&) const = default;
};

struct StartRecordingRequest {
    RectDto region;
    RecordingOptions options;
    bool operator==(const StartRecordingRequest&) const = default;
};

Result<RecordingOptions, Error> read_recording_options(const Reader& r, const Node& node);
Result<RectDto, Error> read_rect_dto(const Reader& r, const Node& node);
Result<StartRecordingRequest, Error> read_start_recording_request(const Reader& r, const Node& node);
// recording-options.json
Result<RecordingOptions, Error> deserialize_recording_options_file(std::string_view text);

// The copy that is stored and kept: countdown always on, click highlights only with a visible
// cursor, an empty microphone id as the default microphone.
RecordingOptions normalize_recording_options(RecordingOptions options);
void write_recording_options(Writer& w, const RecordingOptions& options);
std::string serialize_recording_options(const RecordingOptions& options);  // compact
// The bytes of recording-options.json: the normalised options, indented, no final newline.
std::string serialize_recording_options_file(const RecordingOptions& options);
void write_rect_dto(Writer& w, const RectDto& rect);

struct RecordingState {
    bool is_starting = false;
    bool is_recording = false;
    bool is_paused = false;
    bool is_transitioning = false;
    bool is_finalizing = false;
    double elapsed = 0;  // seconds
};
// "mm:ss" below an hour, "h:mm:ss" from then on, from the whole seconds of `seconds`; negative
// and non-finite values count as 0, and values past the range of a 64-bit count are clamped.
std::string elapsed_label(double seconds);
std::string serialize_recording_state(const RecordingState& state);

// "windowRects" and its array, into the compact record being written.
void serialize_window_rects(Writer& w, std::span<const RectDto> rects);

struct ScrollDetailPreview {
    std::string image;  // "data:image/png;base64,..."
    std::uint64_t revision = 0;
    std::uint32_t left = 0;
    std::int64_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double display_scale = 1;
};
void serialize_scroll_detail_preview(Writer& w, const std::optional<ScrollDetailPreview>& preview);
void serialize_message_field(Writer& w, std::optional<std::string_view> message);

}  // namespace vexo::records
