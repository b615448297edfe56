// The small helpers of the command bodies: save tokens in their accepted forms, the monitor the
// recording controls go to, byte copies, and stored annotation documents checked against the item.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo/records/json/tree.h"
#include "vexo/src/commands/command_errors.h"
#include "vexo/src/library/annotation_document.h"

namespace vexo {
namespace {

// Each helper is called directly with literal inputs, so a failure here points at the helper and
// not at the command that uses it.
TEST(CommandHelpers, SaveTokensInTheirFourFormsOnly) {
    const std::string id = "0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f";
    auto parse = [](std::string_view text) {
        return command_errors::parse_save_token(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    // Upper-case digits, braces, the urn:uuid: prefix and 32 bare digits are all accepted, and
    // each text comes back as the same lower-case hyphenated id.
    for (std::string text : {id, std::string("0B6F3C7E-1D2A-4C5B-8E9F-0A1B2C3D4E5F"), "{" + id + "}",
                             "urn:uuid:" + id, std::string("0b6f3c7e1d2a4c5b8e9f0a1b2c3d4e5f")}) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(parsed.value().to_string(), id);
    }
    // Nothing is trimmed, so a trailing newline or tab is refused, as are non-ASCII bytes, an
    // empty text and an id short of its first digit. One message covers them all.
    for (std::string text : {id + "\n", id + "\t", std::string("caf\xC3\xA9"), std::string(""), id.substr(1)}) {
        auto parsed = parse(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), "The save authorization is invalid.");
    }
}

TEST(CommandHelpers, RecordingControlsGoToTheMonitorHoldingTheRegionCentre) {
    using command_errors::Monitor;
    auto monitor = [](std::string name, std::int32_t x) {
        Monitor m;
        m.name = std::move(name);
        m.width = 1920, m.height = 1080, m.x = x;
        return m;
    };
    // Side by side the two monitors span x from 0 up to 1920 and from 1920 up to 3840.
    std::vector<Monitor> monitors{monitor("left", 0), monitor("right", 1920)};
    // Centre exactly on the shared edge: the right-hand monitor, whose left edge is inside.
    EXPECT_EQ(command_errors::recording_controls_geometry(monitors, 1820, 100, 200, 100, 1)->name, "right");
    // The scale applies to the centre before the lookup: (910 + 50) × 2 = 1920 lies on the right
    // monitor, while at scale 1 the centre 960 would be on the left one.
    EXPECT_EQ(command_errors::recording_controls_geometry(monitors, 910, 100, 100, 100, 2)->name, "right");
    EXPECT_EQ(command_errors::recording_controls_geometry(monitors, 100, 100, 100, 100, 1)->name, "left");
    // The centre x of 4005 is past the last monitor's end at 3840, so there is no geometry, just
    // as with no monitors.
    EXPECT_FALSE(command_errors::recording_controls_geometry(monitors, 4000, 100, 10, 10, 1).has_value());
    EXPECT_FALSE(command_errors::recording_controls_geometry({}, 0, 0, 10, 10, 1).has_value());
    // The source holds four bytes of value 1, and the second argument sets how many are copied.
    // Zero gives an empty vector.
    EXPECT_TRUE(command_errors::clone_bytes(std::make_shared<std::vector<std::uint8_t>>(4, 1), 0).empty());
    EXPECT_EQ(command_errors::clone_bytes(std::make_shared<std::vector<std::uint8_t>>(4, 1), 3).size(), 3u);
}

TEST(CommandHelpers, StoredAnnotationDocumentsAreCheckedAgainstTheItem) {
    auto stored = json::parse_value(
        R"({"schemaVersion":1,"canvas":{"width":100,"height":50},"sourcePixels":{"width":200,"height":100},"marks":[]})");
    ASSERT_TRUE(stored.ok());
    // The item's size, 200 by 100, has to agree with sourcePixels, not with the canvas.
    auto decoded = command_errors::decode_annotation_project(200, 100, stored.value());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // The canonical form: canvas sizes are display units, written as reals.
    EXPECT_EQ(decoded.value(), R"({"schemaVersion":1,"canvas":{"width":100.0,"height":50.0},"sourcePixels":{"width":200,"height":100},"marks":[]})");
    // The width 300 contradicts the 200 stored in sourcePixels.
    auto mismatch = command_errors::decode_annotation_project(300, 100, stored.value());
    ASSERT_FALSE(mismatch.ok());
    // The expected message is taken from the core check itself, so the helper must pass that text
    // on unchanged and the wording can change in one place.
    auto doc = core::parse_annotation_document(R"({"schemaVersion":1,"canvas":{"width":100,"height":50},"sourcePixels":{"width":200,"height":100},"marks":[]})");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(mismatch.error(), core::validate_annotation_canvas(doc.value(), 300, 100).error());
}

}  // namespace
}  // namespace vexo
