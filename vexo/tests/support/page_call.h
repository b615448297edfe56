// A command call as a page makes it: the invocation over the scheme's reply slot, and the one answer
// it gets, which a test waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/ipc.h"
#include "framework/uri_scheme.h"

namespace vexo::test {

struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::optional<int> status;
    std::string body;

    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return status.has_value(); });
    }
    bool ok() const { return status && *status == 200; }
};

// The call of `command` with `body` from the page of window `label`; its answer lands in `answer`
// (500 when the call is dropped unanswered).
inline fw::Invocation page_call(std::string label, std::string command, std::string body, std::string content_type,
                                fw::HttpHeaders headers, const std::shared_ptr<Answer>& answer) {
    auto slot = std::make_shared<fw::detail::ReplySlot>();
    slot->deliver = [answer](fw::SchemeResponse r) {
        std::lock_guard lock(answer->m);
        answer->status = r.status;
        answer->body.assign(r.body.begin(), r.body.end());
        answer->cv.notify_all();
    };
    slot->unanswered.status = 500;
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    return fw::Invocation{std::move(label), std::move(command), std::move(bytes), std::move(content_type),
                          std::move(headers), fw::Responder(fw::SchemeResponder(slot))};
}

}  // namespace vexo::test
