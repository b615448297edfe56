// The portal path's own rules: what SelectSources asks for, how a Start answer's streams are read,
// how a step's end becomes the source's error, and that the PipeWire task lets go of its remote
// on a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/socket.h>

#include <atomic>

#include "vexo/src/media/linux_media_screencast.h"

namespace vexo::media {
namespace {

using platform::PortalFailure;
using platform::PortalStepError;
using platform::VariantRef;

TEST(ScreenCastRequest, SelectSourcesAsksForOneMonitorAndRemembersNothing) {
    for (bool pointer : {false, true}) {
        // The sink turns a floating reference into an owned one for VariantRef to hold. Printing
        // with TRUE writes the type annotations too, so a value sent as int32 instead of uint32
        // fails the comparison, as does a change in the order of the entries.
        VariantRef options(g_variant_ref_sink(select_sources_options("vexo_1", pointer)));
        gchar* text = g_variant_print(options.get(), TRUE);
        // The pointer changes one value only: cursor_mode is 2 with it and 1 without.
        EXPECT_EQ(std::string(text),
                  std::string("{'handle_token': <'vexo_1'>, 'types': <uint32 1>, 'multiple': <false>, 'cursor_mode': <uint32 ") +
                      (pointer ? "2" : "1") + ">, 'persist_mode': <uint32 0>}")
            << "pointer " << pointer;
        g_free(text);
    }
}

TEST(ScreenCastRequest, StartAnswersAreReadForNodePositionAndSize) {
    struct Case {
        const char* name;
        const char* results;  // GVariant text of the a{sv} results
        // An empty list and an unreadable one are different answers: no stream gives a count of 0,
        // while a missing list or one of the wrong type gives no value at all.
        std::optional<std::size_t> count;
    };
    // An empty dictionary or array has no element to take a type from, so the text names it, as in
    // @a{sv} {}.
    const Case cases[] = {
        {"one stream with both properties", "{'streams': <[(uint32 42, {'position': <(0, 0)>, 'size': <(1280, 720)>, 'source_type': <uint32 1>})]>}", 1},
        {"two streams", "{'streams': <[(uint32 42, @a{sv} {}), (uint32 43, {'size': <(800, 600)>})]>}", 2},
        {"no stream", "{'streams': <@a(ua{sv}) []>}", 0},
        {"no stream list", "{'restore_token': <'x'>}", std::nullopt},
        {"a stream list of another type", "{'streams': <[uint32 42]>}", std::nullopt},
    };
    for (const auto& c : cases) {
        GError* error = nullptr;
        // g_variant_parse returns a full reference, so nothing is sunk here. A null result means
        // the case's own text is malformed, and the test stops before reading it.
        VariantRef results(g_variant_parse(G_VARIANT_TYPE("a{sv}"), c.results, nullptr, nullptr, &error));
        ASSERT_TRUE(results) << c.name << ": " << (error ? error->message : "");
        auto streams = screencast_streams(results.get());
        // This has to stop the test on a mismatch, since the next line dereferences count whenever
        // streams has a value.
        ASSERT_EQ(streams.has_value(), c.count.has_value()) << c.name;
        if (streams) EXPECT_EQ(streams->size(), *c.count) << c.name;
    }
    VariantRef one(g_variant_parse(G_VARIANT_TYPE("a{sv}"),
                                   "{'streams': <[(uint32 42, {'position': <(-1280, 4)>, 'size': <(1280, 720)>})]>}",
                                   nullptr, nullptr, nullptr));
    // The stream is copied out because the list it comes from is a temporary that ends with this
    // statement. The negative x checks that a position keeps its sign, as for a monitor left of
    // the origin.
    auto s = screencast_streams(one.get())->front();
    EXPECT_EQ(s.node, 42u);
    ASSERT_TRUE(s.position && s.size);
    EXPECT_EQ(s.position->first, -1280);
    EXPECT_EQ(s.position->second, 4);
    EXPECT_EQ(s.size->first, 1280);
    VariantRef bare(g_variant_parse(G_VARIANT_TYPE("a{sv}"), "{'streams': <[(uint32 7, @a{sv} {})]>}", nullptr, nullptr, nullptr));
    auto b = screencast_streams(bare.get())->front();
    EXPECT_FALSE(b.position || b.size) << "absent properties stay absent, so they are not checked";
}

// The step's name and the portal's own message appear only when the step failed. A timeout and a
// stop have fixed texts, so the names passed with them leave no trace in the result.
TEST(ScreenCastRequest, AStepEndsInItsFailureTheDeadlineOrTheStop) {
    const PortalFailure refused{PortalFailure::Kind::method_error, "Portal request failed: no"};
    EXPECT_EQ(portal_step_error("open the PipeWire stream", {PortalStepError::Kind::failed, refused}).message,
              "Could not open the PipeWire stream: Portal request failed: no");
    EXPECT_EQ(portal_step_error("connect to ScreenCast", {PortalStepError::Kind::timed_out, {}}).message,
              "Linux ScreenCast authorization timed out.");
    EXPECT_EQ(portal_step_error("create ScreenCast session", {PortalStepError::Kind::stopped, {}}).message,
              "Linux ScreenCast was cancelled.");
}

TEST(PipeWireCapture, ARegionOutsideTheDisplayClosesTheRemote) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    // The factory lookup needs GStreamer initialised first. A machine without the pipewiresrc
    // plugin skips the test instead of failing it.
    if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "no pipewiresrc";
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The number is kept because UniqueFd takes over the descriptor and closes it. The test itself
    // closes only the other end, pair[1].
    const int remote = pair[0];
    auto [sender, receiver] = make_frame_queue();
    std::atomic<bool> stop{false};
    // The region reaches 600 + 100 = 700 across and 400 + 100 = 500 down, past both sides of the
    // 640 by 480 display. The sender and the remote are moved in, so the capture becomes their
    // only owner.
    PipeWireCaptureInput input{std::move(sender), {600, 400, 100, 100}, 1.0, core::UniqueFd(remote), 42, 640, 480};
    auto result = run_pipewire_capture(std::move(input), stop);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "The recording region no longer fits the selected display.");
    // F_GETFD fails on a closed number. The check stands before anything here opens another
    // descriptor, which could be given the same number and make it look open.
    EXPECT_EQ(fcntl(remote, F_GETFD), -1) << "the remote's descriptor is closed";
    // The zero wait keeps the test from blocking, and closed shows that no sender is left, not
    // merely that no frame has come.
    EXPECT_EQ(receiver.receive(std::chrono::nanoseconds(0)).status, FrameQueue::RecvStatus::closed)
        << "the frame sender is released";
    close(pair[1]);
}

}  // namespace
}  // namespace vexo::media
