// The prepared-request table on a clock of the test's own: ownership, one run at a time, expiry at
// 300 s, and the cancellation token raised whenever a request is dropped under a recognition.
#include <gtest/gtest.h>

#include "vexo/src/recognition/ocr_request_slots.h"

namespace vexo::recognition {
namespace {
using namespace std::chrono_literals;

// Every time in these tests is an offset from this single reading, so expiry at 300 s is checked
// without waiting.
const SteadyTime t0 = std::chrono::steady_clock::now();
const OcrRequestOwner overlay{"overlay-0", records::Uuid::parse("11111111-1111-4111-8111-111111111111")};
// Shares the window label with overlay and differs only in the capture id, so a WrongOwner answer
// for it shows that the label alone does not make an owner.
const OcrRequestOwner other_overlay{"overlay-0", records::Uuid::parse("22222222-2222-4222-8222-222222222222")};

// Returns the new request's id. A refused registration is recorded as a failure and gives an empty
// string, so the caller goes on with an id that names no request.
std::string prepare(OcrRequestSlots& slots, const OcrRequestOwner& owner = overlay, SteadyTime at = t0) {
    auto r = register_ocr_request(slots, owner, "png", 4, 3, {}, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->request_id : std::string();
}

// If the take unexpectedly succeeds, the result is Invalid. No caller expects that value, so the
// caller's own comparison fails too and points at the line concerned.
OcrRequestError take_error(OcrRequestSlots& slots, const OcrRequestOwner& owner, const std::string& id, SteadyTime at) {
    auto r = take_prepared_ocr_request(slots, owner, id, at);
    EXPECT_FALSE(r.ok());
    return r.ok() ? OcrRequestError::Invalid : r.error();
}

TEST(OcrRequestSlots, SummaryAndInvalidRegistrations) {
    OcrRequestSlots slots;
    // The URL has an upper-case scheme and host, a user and password, a port, a path and a query.
    // The summary's origin must keep only scheme, host and port, in lower case, so the password
    // cannot show up there.
    OcrEngineSnapshot remote{OcrProfileSnapshot{"p1", "Mine", "HTTPS://user:pw@Api.Example.com:8443/v1?x", "m",
                                                std::nullopt, 3, records::OcrProvider::OpenAi, true}};
    auto r = register_ocr_request(slots, overlay, "png-bytes", 640, 480, remote, std::nullopt, std::nullopt, t0);
    ASSERT_TRUE(r.ok());
    // 36 characters with a '4' at index 14 is the text form of a version 4 UUID: 8 digits, a dash,
    // 4 digits and a dash come before the version digit.
    EXPECT_EQ(r->request_id.size(), 36u);
    EXPECT_EQ(r->request_id[14], '4');
    EXPECT_EQ(r->byte_length, 9u);
    ASSERT_TRUE(r->profile);
    EXPECT_EQ(r->profile->origin, "https://api.example.com:8443");
    EXPECT_EQ(r->engine.profile_id, "p1");
    EXPECT_FALSE(register_ocr_request(slots, overlay, "png", 1, 1, {}, std::nullopt, std::nullopt, t0)->profile);

    // Each entry spoils one part of a registration: the window label, the width, the height, the
    // image bytes or the profile's base URL. All must end in the same error text.
    struct Case {
        OcrRequestOwner owner;
        std::string image;
        std::uint32_t w, h;
        OcrEngineSnapshot engine;
    } invalid[] = {
        {{"", std::nullopt}, "png", 1, 1, {}},
        {overlay, "png", 0, 1, {}},
        {overlay, "png", 1, 0, {}},
        {overlay, "", 1, 1, {}},
        {overlay, "png", 1, 1, OcrEngineSnapshot{OcrProfileSnapshot{"p", "n", "not a url", "m"}}},
    };
    for (auto& c : invalid) {
        auto bad = register_ocr_request(slots, c.owner, c.image, c.w, c.h, c.engine, std::nullopt, std::nullopt, t0);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(ocr_request_error_text(bad.error()), "prepared OCR request is invalid");
    }
}

TEST(OcrRequestSlots, ExpiresAtThreeHundredSeconds) {
    OcrRequestSlots slots;
    auto id = prepare(slots);
    auto taken = take_prepared_ocr_request(slots, overlay, id, t0 + 299s);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken->image, "png");
    // Giving the request back does not restart its age. It was registered at t0, so the take one
    // second later finds it expired.
    restore_ocr_request(slots, id, t0 + 299s);
    EXPECT_EQ(take_error(slots, overlay, id, t0 + 300s), OcrRequestError::NotFound);
    // The token handed out by the take at 299 s stays tied to the request even after the restore.
    EXPECT_TRUE(taken->cancel.raised()) << "expiry drops the request under its recognition";
    // A clock that went backwards counts as no age.
    auto early = prepare(slots, overlay, t0 + 10s);
    EXPECT_TRUE(take_prepared_ocr_request(slots, overlay, early, t0).ok());

    // The expiry timer of a request: early, it leaves the request (even a running one) alone; at
    // 300 s it removes it and tells the recognition that holds it.
    OcrRequestSlots timed;
    auto running = prepare(timed);
    auto held = take_prepared_ocr_request(timed, overlay, running, t0);
    ASSERT_TRUE(held.ok());
    expire_ocr_request(timed, running, t0 + 299s);
    EXPECT_FALSE(held->cancel.raised());
    // AlreadyRunning rather than NotFound shows that the early timer kept both the entry and its
    // running mark.
    EXPECT_EQ(take_error(timed, overlay, running, t0 + 299s), OcrRequestError::AlreadyRunning);
    expire_ocr_request(timed, running, t0 + 300s);
    EXPECT_TRUE(held->cancel.raised());
    // The table is inspected directly because a take at 300 s would answer NotFound through its
    // own age check, even if the timer had removed nothing.
    EXPECT_TRUE(timed.slots.empty());
    expire_ocr_request(timed, "gone", t0 + 900s);  // a request that left earlier
}

TEST(OcrRequestSlots, OneRunAtATimeAndOnlyForItsWindow) {
    OcrRequestSlots slots;
    auto id = prepare(slots);
    EXPECT_EQ(take_error(slots, other_overlay, id, t0), OcrRequestError::WrongOwner);
    EXPECT_EQ(take_error(slots, library_owner(), id, t0), OcrRequestError::WrongOwner);
    // The two refused takes must not have marked the request as running, or this one would fail.
    auto first = take_prepared_ocr_request(slots, overlay, id, t0);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(take_error(slots, overlay, id, t0), OcrRequestError::AlreadyRunning);
    restore_ocr_request(slots, id, t0);
    auto again = take_prepared_ocr_request(slots, overlay, id, t0);
    ASSERT_TRUE(again.ok());
    // Unlike a restore, which makes the request takeable again, finishing removes it, so the next
    // take finds nothing.
    finish_ocr_request(slots, id);
    EXPECT_EQ(take_error(slots, overlay, id, t0), OcrRequestError::NotFound);
}

TEST(OcrRequestSlots, DroppingARequestRaisesItsToken) {
    OcrRequestSlots slots;
    // A newer request of the same window replaces the running one.
    auto first = prepare(slots);
    auto running = take_prepared_ocr_request(slots, overlay, first, t0);
    ASSERT_TRUE(running.ok());
    auto second = prepare(slots);
    EXPECT_TRUE(running->cancel.raised());
    EXPECT_EQ(take_error(slots, overlay, first, t0), OcrRequestError::NotFound);

    // Cancel: unknown ids succeed, another window's request is refused and stays.
    EXPECT_TRUE(cancel_ocr_request(slots, overlay, "no-such-id", t0).ok());
    EXPECT_EQ(cancel_ocr_request(slots, other_overlay, second, t0).error(), OcrRequestError::WrongOwner);
    // Succeeds only because the refused cancel above left the request in the table and not
    // running.
    auto held = take_prepared_ocr_request(slots, overlay, second, t0);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(cancel_ocr_request(slots, overlay, second, t0).ok());
    EXPECT_TRUE(held->cancel.raised());

    // Releasing a window's requests (the shell's window teardown).
    auto third = prepare(slots);
    auto in_flight = take_prepared_ocr_request(slots, overlay, third, t0);
    ASSERT_TRUE(in_flight.ok());
    release_ocr_request(slots, overlay.window_label, overlay.capture_id);
    EXPECT_TRUE(in_flight->cancel.raised());
}

TEST(OcrRequestSlots, ClosingTheLibraryWindowRefusesAHistoryPreparationUnderWay) {
    OcrRequestSlots slots;
    // Read before the window closes, as a preparation does when it starts. Releasing the library's
    // requests moves the generation on, so a registration that brings this older value is refused
    // as canceled.
    const auto before = current_generation(slots);
    release_ocr_request(slots, "library", std::nullopt);
    auto r = register_ocr_request(slots, library_owner(), "png", 1, 1, {}, std::nullopt, before, t0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(ocr_request_error_text(r.error()), "The OCR request was canceled.");
    // A generation read after the release is accepted: closing the window stops only the
    // preparations begun before it.
    EXPECT_TRUE(register_ocr_request(slots, library_owner(), "png", 1, 1, {}, std::nullopt, current_generation(slots), t0)
                    .ok());
    // Overlay releases leave the generation alone.
    const auto now = current_generation(slots);
    release_ocr_request(slots, overlay.window_label, overlay.capture_id);
    EXPECT_EQ(current_generation(slots), now);
}

}  // namespace
}  // namespace vexo::recognition
