// The scheme's annotation-source route over real annotation projects: the source image while the
// project is valid, the item's own image once it is gone, and only for the current revision.
#include <gtest/gtest.h>

#include "fixture.h"
#include "vexo/src/serving/annotation_source.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/serving/protocol_store.h"

namespace vexo::testing {
namespace {

json::Node document_value() {
    records::AnnotationDocument d;
    d.canvas = {4, 3};
    d.source_pixels = {4, 3};
    return records::annotation_document_to_json_value(d);
}

protocol::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Served : TempLibrary {
    protocol::ProtocolStore store;
    protocol::AnnotationSourceLoader loader = annotation_source::loader();
    protocol::ProtocolContext ctx{state.get(), &store, &loader};

    fw::SchemeResponse get(const core::Uuid& id, std::string_view revision) {
        return protocol::serve_protocol_request(
            ctx, fw::SchemeRequest{"editor", "GET",
                                   "vexo://annotation-source/" + id.to_string() + "?revision=" + std::string(revision), {}});
    }
    std::string revision(const core::Uuid& id) { return core::load_annotation_project(lib(), id).value().revision; }
};

TEST(AnnotationSourceRoute, ServesTheSourceOfTheCurrentRevisionOnly) {
    Served t;
    core::AnnotationSnapshotInput input{"source-png", document_value()};
    auto item = core::save_asset_with_annotation(t.lib(), "rendered-png", 4, 3, std::nullopt, &input, std::nullopt,
                                                 std::nullopt)
                    .value();
    const std::string first = t.revision(item.id);
    auto served = t.get(item.id, first);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, bytes("source-png"));

    // A save without a document drops the project: the old revision is refused, the new one serves
    // the rendered image.
    ASSERT_TRUE(core::save_edited_image(t.lib(), item.id, first, "flattened", nullptr, nullptr, std::nullopt).ok());
    EXPECT_EQ(t.get(item.id, first).status, 404);
    const std::string second = t.revision(item.id);
    EXPECT_NE(second, first);
    served = t.get(item.id, second);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, bytes("flattened"));

    // An item without a project, an unknown id, a video and an unavailable library are refused or
    // served exactly as the loader decides.
    auto plain = t.add(core::AssetKind::Image, "plain-png", "png");
    EXPECT_EQ(t.get(plain.id, t.revision(plain.id)).body, bytes("plain-png"));
    EXPECT_EQ(t.get(records::random_uuid(), second).status, 404);
    auto video = t.add(core::AssetKind::Video, "mp4", "mp4", 4, 3, 1.0);
    EXPECT_EQ(t.get(video.id, second).status, 404);
    t.state->handle.availability = core::LibraryAvailability::Migrating;
    EXPECT_EQ(t.get(plain.id, t.revision(plain.id)).status, 404);
}

}  // namespace
}  // namespace vexo::testing
