/*
 * Turns one portal Screenshot request into a file URI or a failure. It connects a fresh client for
 * each request, sends the options with a new token, and reads the URI from the Response.
 * Connecting and waiting share one deadline.
 */
#include "vexo/src/platform/portal_screenshot.h"

#include <cstdlib>

namespace vexo::platform {

std::chrono::milliseconds portal_time_limit() {
#ifdef VEXO_TEST_HOOKS
    if (const char* ms = std::getenv("VEXO_TEST_PORTAL_TIMEOUT_MS")) {
        long v = std::strtol(ms, nullptr, 10);
        // Text that is not a number parses as 0, so it falls through to the normal limit, as
        // negative values do.
        if (v > 0) return std::chrono::milliseconds(v);
    }
#endif
    return std::chrono::seconds(120);
}

Result<std::string, PortalFailure> request_portal_screenshot(std::chrono::milliseconds limit, bool* timed_out) {
    *timed_out = false;
    const PortalLimits limits{std::chrono::steady_clock::now() + limit, nullptr};
    auto answered = [&]() -> Result<VariantRef, PortalStepError> {
        auto client = TRY(PortalClient::connect(limits));
        const std::string token = PortalClient::fresh_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // Must be the token passed to request below, which listens at the path derived from it.
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        return client->request("org.freedesktop.portal.Screenshot", "Screenshot",
                               g_variant_new("(sa{sv})", "", &options), token, limits);
    }();
    if (!answered) {
        PortalStepError e = std::move(answered).error();
        // No stop flag was given, so what remains after this line is a timeout.
        if (e.kind == PortalStepError::Kind::failed) return err(std::move(e.failure));
        *timed_out = true;
        return err(PortalFailure{PortalFailure::Kind::no_response, "Portal error: no response"});
    }
    const char* uri = nullptr;
    // The URI points into the answer and is copied into the returned string before the answer is
    // released.
    if (g_variant_lookup(answered->get(), "uri", "&s", &uri) && uri && g_uri_is_valid(uri, G_URI_FLAGS_NONE, nullptr))
        return std::string(uri);
    return err(PortalFailure{PortalFailure::Kind::client, "The portal answer has no screenshot URI."});
}

}  // namespace vexo::platform
