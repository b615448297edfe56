// The in-memory state behind the `vexo` scheme: the frozen screenshot of the open capture overlay
// (served by its capture token), a least-recently-used cache of item thumbnails as PNG, and the
// lock that keeps thumbnail work and full-image reads apart from workers replacing item files.
//
// Lock order: asset_lock, then the library lock (LibraryState), then thumbnails. frozen_capture is
// independent of the others. thumbnails is held only for map operations, never while rendering.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexo/records/uuid.h"

namespace vexo::protocol {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kThumbnailCacheBytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kThumbnailCacheEntries = 256;

struct FrozenCapture {
    std::string token;                       // 32 lowercase hexadecimal digits
    std::shared_ptr<const Bytes> png;        // shared with the capture session, never copied
    records::Uuid capture_id;                // the session that published it
    // The same picture as RGBA rows, which the overlay page draws without decoding; may be absent.
    std::shared_ptr<const Bytes> rgba;
    std::uint32_t width = 0, height = 0;
    // Encodes the PNG where the capture has none yet (X11 captures are taken as rows).
    std::function<std::shared_ptr<const Bytes>()> encode_png;
};

// A hash of key texts under keys drawn fresh for every cache, so page-chosen keys cannot be
// arranged to collide.
class KeyedHash {
public:
    KeyedHash();
    std::size_t operator()(std::string_view text) const;

private:
    std::array<std::uint64_t, 2> key_;
};

class ThumbnailCache {
public:
    explicit ThumbnailCache(std::uint64_t max_bytes = kThumbnailCacheBytes,
                            std::uint64_t max_entries = kThumbnailCacheEntries);

    // A copy of the PNG under `key`, which becomes the most recently used.
    std::optional<Bytes> cached(std::string_view key);
    // Replaces any PNG of `key` and evicts the least recently used until both caps hold; a PNG
    // longer than the byte cap is not kept.
    void store(const std::string& key, const Bytes& png);
    // Drops the PNG of `key`; answers it when there was one.
    std::optional<Bytes> forget(std::string_view key);

    std::uint64_t total_bytes() const { return total_bytes_; }
    std::size_t size() const { return entries_.size(); }
    // Keys, least recently used first.
    const std::deque<std::string>& order() const { return order_; }

private:
    void remove_from_order(std::string_view key);

    std::deque<std::string> order_;
    std::unordered_map<std::string, Bytes, KeyedHash> entries_;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t max_bytes_;
    std::uint64_t max_entries_;
};

struct ProtocolStore {
    std::mutex frozen_capture_mutex;
    std::optional<FrozenCapture> frozen_capture;  // guarded by frozen_capture_mutex
    // The screen beneath the confirm dialog where nothing composites, kept while its window shows.
    std::optional<FrozenCapture> confirm_backdrop;  // guarded by frozen_capture_mutex

    std::mutex thumbnails_mutex;
    ThumbnailCache thumbnails;  // guarded by thumbnails_mutex

    std::mutex asset_lock;
};

// The cache key of an item: its id in lowercase hyphenated form.
std::string thumbnail_key(const records::Uuid& id);

// Empties the thumbnail cache (after the library was reopened, moved or switched); the frozen
// screenshot stays.
void clear_thumbnail_cache(ProtocolStore& store);
// Drops one item's cached thumbnail (after its file changed).
void forget_asset_thumbnail(ProtocolStore& store, const records::Uuid& id);
// The same for workers that already hold asset_lock across their change of the items' files.
void forget_thumbnails_held(ProtocolStore& store, std::span<const records::Uuid> ids);

// Publishes the frozen screenshot of a new overlay, replacing any earlier one.
void publish_frozen_capture(ProtocolStore& store, FrozenCapture capture);
// Empties the slot only when `capture_id` published what it holds now.
void release_frozen_capture(ProtocolStore& store, const records::Uuid& capture_id);
// Publishes the picture the confirm page draws beneath its dialog, replacing any earlier one.
void publish_confirm_backdrop(ProtocolStore& store, FrozenCapture backdrop);
// The token of the confirm backdrop held now; none without one.
std::optional<std::string> confirm_backdrop_token(ProtocolStore& store);
// Lets the confirm backdrop go (its window is hidden or gone).
void release_confirm_backdrop(ProtocolStore& store);
// The RGBA rows of the frozen capture or the confirm backdrop of `token`, with their size; null
// when absent.
struct FrozenPixels {
    std::shared_ptr<const Bytes> rgba;
    std::uint32_t width = 0, height = 0;
    // Encodes the PNG where the capture has none yet (X11 captures are taken as rows).
    std::function<std::shared_ptr<const Bytes>()> encode_png;
};
FrozenPixels frozen_capture_pixels(ProtocolStore& store, std::string_view token);
// What comes before the rows where the overlay reads them: the width and the height, big-endian
// 32-bit each.
std::array<std::uint8_t, 8> frozen_pixels_head(std::uint32_t width, std::uint32_t height);
// The PNG of the frozen capture whose token is exactly `token`.
std::shared_ptr<const Bytes> frozen_capture_png(ProtocolStore& store, std::string_view token);

// A fresh capture token: a random version-4 id as 32 lowercase hexadecimal digits.
std::string new_capture_token();

}  // namespace vexo::protocol
