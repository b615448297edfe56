// The desktop portal's D-Bus client: a private session-bus connection whose replies and signals
// are dispatched in a context of its own, the unique name that owns the portal (answers are taken
// from that name only), fresh handle tokens with the request and session paths they predict, and
// one wait that ends with the answer, at a deadline, or when a stop flag is raised.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "framework/gobject_ref.h"

namespace vexo::platform {

struct PortalFailure {
    enum class Kind { cancelled, other, no_response, method_error, client };
    Kind kind = Kind::client;
    std::string text;
};

// How a portal step ended without its answer.
struct PortalStepError {
    enum class Kind { failed, timed_out, stopped };
    Kind kind = Kind::failed;
    PortalFailure failure;  // set for `failed`
};

// What limits a step: the deadline, and a flag polled every 25 ms that abandons the step.
struct PortalLimits {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* stop = nullptr;
};

// One owned GVariant reference.
class VariantRef {
public:
    VariantRef() = default;
    explicit VariantRef(GVariant* adopted) : v_(adopted) {}
    VariantRef(VariantRef&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
    VariantRef& operator=(VariantRef&& o) noexcept {
        if (this != &o) {
            if (v_) g_variant_unref(v_);
            v_ = o.v_;
            o.v_ = nullptr;
        }
        return *this;
    }
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
    ~VariantRef() {
        if (v_) g_variant_unref(v_);
    }
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    GVariant* v_ = nullptr;
};

class PortalClient {
public:
    // Connects, and finds (or has the bus start) the portal's owner. Blocking, within `limits`.
    static Result<std::shared_ptr<PortalClient>, PortalStepError> connect(const PortalLimits& limits);
    ~PortalClient();
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    const std::string& owner() const { return owner_; }
    // Random, valid as the last element of an object path.
    static std::string fresh_token();
    std::string request_path(std::string_view token) const;
    std::string session_path(std::string_view token) const;

    // A method call sent to the portal's owner; `params` is consumed if floating. `fds` receives
    // the file descriptors of the reply, when the caller wants them.
    Result<VariantRef, PortalStepError> call(const char* object, const char* interface, const char* method,
                                             GVariant* params, const GVariantType* reply_type,
                                             const PortalLimits& limits, GUnixFDList** fds = nullptr);
    // A request: listens for Response at the path `token` predicts (from the owner only), makes the
    // call and waits for the Response. Code 0 answers its results; 1 and 2 are refusals.
    Result<VariantRef, PortalStepError> request(const char* interface, const char* method, GVariant* params,
                                                std::string_view token, const PortalLimits& limits);

private:
    PortalClient() = default;
    // Iterates the client's context until `done()`, the deadline or the stop flag.
    Result<void, PortalStepError> wait(const PortalLimits& limits, const std::function<bool()>& done);
    Result<VariantRef, PortalStepError> send(const char* destination, const char* object, const char* interface,
                                             const char* method, GVariant* params, const GVariantType* reply_type,
                                             const PortalLimits& limits, GUnixFDList** fds);

    GMainContext* context_ = nullptr;
    fw::GRef<GDBusConnection> bus_;
    std::string owner_, sender_part_;
};

// The description of a Response code other than 0.
PortalFailure portal_refusal(std::uint32_t code);

}  // namespace vexo::platform
