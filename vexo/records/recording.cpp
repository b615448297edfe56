/*
 * Reads recording records from parsed JSON nodes into plain structs and writes such structs back
 * as JSON text. Each reader pairs a table of field names with a callback that receives a field's
 * position in that table, and a failure in a nested value ends the whole read with its error.
 * Writers come in two kinds: some return a complete text, others add to a Writer whose surrounding
 * object the caller has opened. Options pass through normalisation only on the way to the file
 * text; readers and the compact form leave the values as they are.
 */
#include "vexo/records/recording.h"

#include <cmath>
#include <cstdio>

namespace vexo::records {

namespace {

// Kept in the order of the RecordingOutputFormat enumerators, Mp4 then Gif. Reading and writing
// share this table, so a new format needs its name at the matching position.
constexpr std::string_view kFormats[] = {"mp4", "gif"};

// The position of an entry is the number the switch in read_recording_options receives:
// "showsCursor" is entry 5 and so case 5. Inserting or moving an entry means renumbering the
// cases, which the compiler will not point out.
constexpr json::Field kOptionFields[] = {
    {"outputFormat", json::Presence::Defaulted},
    {"usesCountdown"},
    {"capturesSystemAudio"},
    {"capturesMicrophone"},
    {"microphoneDeviceId", json::Presence::Optional},
    {"showsCursor"},
    {"highlightsClicks"},
};
constexpr json::Shape kOptionsShape{"struct RecordingOptions", kOptionFields, false};

constexpr json::Field kRectFields[] = {{"x"}, {"y"}, {"width"}, {"height"}};
constexpr json::Shape kRectShape{"struct RectDto", kRectFields, false};

constexpr json::Field kRequestFields[] = {{"region"}, {"options"}};
constexpr json::Shape kRequestShape{"struct StartRecordingRequest", kRequestFields, false};

}  // namespace

std::string_view recording_output_format_name(RecordingOutputFormat f) { return name_of(f, kFormats); }

Result<RecordingOptions, Error> read_recording_options(const Reader& r, const Node& node) {
    RecordingOptions o;
    TRY(r.record(node, kOptionsShape, [&](std::size_t field, const Node& v) -> Status {
        switch (field) {
            case 0: o.output_format = TRY(read_enum<RecordingOutputFormat>(r, v, kFormats)); break;
            case 1: o.uses_countdown = TRY(r.boolean(v)); break;
            case 2: o.captures_system_audio = TRY(r.boolean(v)); break;
            case 3: o.captures_microphone = TRY(r.boolean(v)); break;
            case 4: o.microphone_device_id = TRY(read_opt_string(r, v)); break;
            case 5: o.shows_cursor = TRY(r.boolean(v)); break;
            case 6: o.highlights_clicks = TRY(r.boolean(v)); break;
        }
        return {};
    }));
    return o;
}

Result<RectDto, Error> read_rect_dto(const Reader& r, const Node& node) {
    RectDto rect;
    // Same order as kRectFields, so the field number picks its target directly: field 2 is "width"
    // and lands in rect.width.
    double* slots[] = {&rect.x, &rect.y, &rect.width, &rect.height};
    TRY(r.record(node, kRectShape, [&](std::size_t field, const Node& v) -> Status {
        *slots[field] = TRY(r.real(v));
        return {};
    }));
    return rect;
}

Result<StartRecordingRequest, Error> read_start_recording_request(const Reader& r, const Node& node) {
    StartRecordingRequest req;
    TRY(r.record(node, kRequestShape, [&](std::size_t field, const Node& v) -> Status {
        // Field 0 is "region"; the other entry of kRequestFields is "options". A third field would
        // fall into the else branch unless it gets a case of its own.
        if (field == 0) req.region = TRY(read_rect_dto(r, v));
        else req.options = TRY(read_recording_options(r, v));
        return {};
    }));
    return req;
}

Result<RecordingOptions, Error> deserialize_recording_options_file(std::string_view text) {
    return json::read_text(text, read_recording_options);
}

// Works on its by-value parameter, so the caller's options stay unchanged. Applying it a second
// time changes nothing.
RecordingOptions normalize_recording_options(RecordingOptions o) {
    o.uses_countdown = true;
    // The cursor setting decides: highlights without a cursor are switched off, rather than the
    // cursor being switched on.
    o.highlights_clicks = o.highlights_clicks && o.shows_cursor;
    // After this, "no device chosen" has one form, the empty optional, so the two spellings no
    // longer compare as different options.
    if (o.microphone_device_id && o.microphone_device_id->empty()) o.microphone_device_id.reset();
    return o;
}

void write_recording_options(Writer& w, const RecordingOptions& o) {
    w.begin_object();
    w.key("outputFormat").string(recording_output_format_name(o.output_format));
    w.key("usesCountdown").boolean(o.uses_countdown);
    w.key("capturesSystemAudio").boolean(o.captures_system_audio);
    w.key("capturesMicrophone").boolean(o.captures_microphone);
    write_string_or_null(w, "microphoneDeviceId", o.microphone_device_id);
    w.key("showsCursor").boolean(o.shows_cursor);
    w.key("highlightsClicks").boolean(o.highlights_clicks);
    w.end_object();
}

// Writes the options as given, without normalising: a false uses_countdown stays false here, while
// the file text has it as true.
std::string serialize_recording_options(const RecordingOptions& o) { return compact_text(write_recording_options, o); }

std::string serialize_recording_options_file(const RecordingOptions& o) {
    std::string out;
    Writer w(out, json::Style::Indented);
    write_recording_options(w, normalize_recording_options(o));
    return out;
}

void write_rect_dto(Writer& w, const RectDto& rect) {
    w.begin_object();
    w.key("x").real(rect.x);
    w.key("y").real(rect.y);
    w.key("width").real(rect.width);
    w.key("height").real(rect.height);
    w.end_object();
}

std::string elapsed_label(double seconds) {
    // Clamp before converting: a double outside the integer's range makes the cast undefined.
    std::uint64_t whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        // The limit lies a little under 2^64 (about 1.845e19), so the cast only sees values that
        // fit. The cast drops the fraction: 59.9 becomes 59 and shows as "00:59", never rounded up
        // to the next minute.
        whole = seconds >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(seconds);
    }
    // For 3725.8 seconds, whole is 3725, giving h = 1, m = 62 % 60 = 2 and s = 5, hence "1:02:05".
    std::uint64_t h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    char buf[48];
    if (h == 0) {
        std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    } else {
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    }
    return buf;
}

std::string serialize_recording_state(const RecordingState& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("isStarting").boolean(s.is_starting);
    w.key("isRecording").boolean(s.is_recording);
    w.key("isPaused").boolean(s.is_paused);
    w.key("isTransitioning").boolean(s.is_transitioning);
    w.key("isFinalizing").boolean(s.is_finalizing);
    w.key("elapsed").real(s.elapsed);
    // Derived from the same value as "elapsed". A negative time is thus still written as the
    // negative number, next to the label "00:00".
    w.key("elapsedLabel").string(elapsed_label(s.elapsed));
    w.end_object();
    return out;
}

void serialize_window_rects(Writer& w, std::span<const RectDto> rects) {
    // Needs an object already open in the writer. An empty span still gives the key, with an empty
    // array.
    w.key("windowRects").begin_array();
    for (const RectDto& r : rects) write_rect_dto(w, r);
    w.end_array();
}

void serialize_scroll_detail_preview(Writer& w, const std::optional<ScrollDetailPreview>& p) {
    // The key is written before the check, so the member is present in both cases and a missing
    // preview shows as null.
    w.key("detailPreview");
    if (!p) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("image").string(p->image);
    w.key("revision").u64(p->revision);
    w.key("left").u64(p->left);
    // Signed, unlike the other pixel fields, so a negative top is written with its sign.
    w.key("top").i64(p->top);
    w.key("width").u64(p->width);
    w.key("height").u64(p->height);
    w.key("displayScale").real(p->display_scale);
    w.end_object();
}

void serialize_message_field(Writer& w, std::optional<std::string_view> message) {
    write_string_or_null(w, "message", message);
}

}  // namespace vexo::records
