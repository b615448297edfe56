// The loopback media server that web views play library videos from: HTTP/1.1 on 127.0.0.1 with a
// port the system picks, GET and HEAD with single byte ranges, one listener and four workers; the
// listener reads the header blocks of all connections at once and hands only complete ones to the
// workers, so a slow client never holds a worker. Every path carries a per-run token, the Host
// header must name the exact address, an Origin must be one of the program's own pages, every
// refusal is the same bare 404 and every answer closes the connection. Nothing about a connection, the token or the base URL is ever logged.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/commands.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::media_playback {

inline constexpr std::size_t kMaxHeaderBytes = 8192;
inline constexpr std::size_t kQueueCapacity = 16;
inline constexpr std::size_t kWorkerCount = 4;
inline constexpr std::size_t kBodyChunk = 65536;
inline constexpr std::string_view kStartError = "Could not prepare local video playback";

struct Timing {
    std::chrono::milliseconds header_deadline{3000};
    std::chrono::milliseconds socket_timeout{3000};
    std::chrono::milliseconds body_deadline{60000};
    // Pause after accept runs out of descriptors, so the listener does not spin until one frees.
    std::chrono::milliseconds descriptor_backoff{100};
};

// A video opened for one response: the descriptor (owned by the caller once answered) and the
// content type.
struct MediaFile {
    int fd = -1;
    std::string content_type;
};
enum class LookupRefusal { not_found, no_response };
// Finds a video item by id and opens its file; runs on a worker thread.
using MediaLookup = std::function<Result<MediaFile, LookupRefusal>(const records::Uuid&)>;

struct StartError {
    std::string message;  // what setup reports
    std::string cause;    // the system error, for whoever wants to know why
};

struct ServerOptions {
    MediaLookup lookup;
    std::vector<std::string> allowed_origins;
    Timing timing;
};

class MediaPlaybackServer {
public:
    const std::string& base_url() const { return base_url_; }
    const std::string& host() const { return host_; }
    bool stopping() const { return stopping_->load(); }
    // True once the listener thread has ended (after stop).
    bool listener_ended() const { return listener_ended_->load(); }

private:
    friend Result<MediaPlaybackServer, StartError> start_media_server(ServerOptions options);
    friend void stop_media_server(MediaPlaybackServer& server);
    std::string base_url_;
    std::string host_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::shared_ptr<std::atomic<bool>> listener_ended_;
};

// The three page origins a request may name: the program's page scheme, its http form, and the
// web interface's development server.
std::vector<std::string> allowed_origins();

// Binds, starts the four workers and the listener; the threads are detached.
Result<MediaPlaybackServer, StartError> start_media_server(ServerOptions options);
// Looks a video up in the library that `locate` finds (none: every id is unknown):
// the guard, the index and the file checks under the library lock, the file opened before the
// lock is released.
MediaLookup library_lookup(std::function<LibraryState*()> locate);

// The server over the application's library (LibraryState), for setup.
Result<MediaPlaybackServer, StartError> start_media_server(const fw::App& app);
// Sets the stopping flag and wakes the listener; a second call does nothing. Never fails.
void stop_media_server(MediaPlaybackServer& server);

// The CORS lines for an allowed origin.
std::string media_cors_headers(std::string origin);
// `parsed` when its canonical form (lowercase hyphenated) equals `text` byte for byte.
std::optional<records::Uuid> match_media_item_id(std::optional<records::Uuid> parsed, std::string_view text);

// The command get_media_playback_origin.
std::span<const commands::Command> table();

}  // namespace vexo::media_playback
