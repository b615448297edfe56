/*
 * Holds picture bytes in memory for the request handlers: thumbnail PNGs in a cache bounded by
 * bytes and by count, and two slots for captured screens found by token. The cache pairs a hash
 * map with a queue of the same keys, so a read moves its key to the back and eviction takes from
 * the front. The cache does no locking of its own; the free functions take the mutexes around it.
 * Where asset_lock and thumbnails_mutex are both needed, asset_lock comes first. Screens leave as
 * shared pointers, so a reader keeps its bytes even after the slot is replaced.
 */
#include "vexo/src/serving/protocol_store.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vexo::protocol {
namespace {

// Needs b between 1 and 63, because shifting a 64-bit value by 64 is undefined; the rounds use 13
// to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 of `data` under the 128-bit key (k0, k1).
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t size) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    auto word = [](const std::uint8_t* p, std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (8 * i);
        return w;
    };
    // Full 8-byte words are mixed first. The 36 characters of a hyphenated id give whole = 32 and
    // leave 4 bytes for the last word.
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = word(data + i, 8);
        v3 ^= m; round(); round(); v0 ^= m;
    }
    // The tail holds at most 7 bytes, so the top byte is free for the low 8 bits of the size. That
    // keeps texts apart that differ only in trailing zero bytes.
    std::uint64_t last = (std::uint64_t{size} << 56) | word(data + whole, size % 8);
    v3 ^= last; round(); round(); v0 ^= last;
    v2 ^= 0xff;
    round(); round(); round(); round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

KeyedHash::KeyedHash() {
    std::random_device device;
    for (auto& k : key_) k = (std::uint64_t{device()} << 32) | device();
}

std::size_t KeyedHash::operator()(std::string_view text) const {
    return static_cast<std::size_t>(
        siphash(key_[0], key_[1], reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The map keeps this KeyedHash for its whole life, so a key hashes alike at every lookup and
// rehash.
ThumbnailCache::ThumbnailCache(std::uint64_t max_bytes, std::uint64_t max_entries)
    : entries_(0, KeyedHash{}), max_bytes_(max_bytes), max_entries_(max_entries) {}

// A linear search, short because the default cap allows 256 keys.
void ThumbnailCache::remove_from_order(std::string_view key) {
    auto it = std::find(order_.begin(), order_.end(), key);
    if (it != order_.end()) order_.erase(it);
}

std::optional<Bytes> ThumbnailCache::cached(std::string_view key) {
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::nullopt;
    // Copied so that the caller can go on using the bytes after it releases the mutex and the
    // entry is evicted.
    Bytes copy = it->second;
    if (!order_.empty()) {
        remove_from_order(key);
        order_.emplace_back(key);
    }
    return copy;
}

std::optional<Bytes> ThumbnailCache::forget(std::string_view key) {
    std::optional<Bytes> removed;
    if (auto it = entries_.find(std::string(key)); it != entries_.end()) {
        // The size is read before the move below empties the vector. The min keeps the unsigned
        // total from wrapping below zero.
        total_bytes_ -= std::min<std::uint64_t>(total_bytes_, it->second.size());
        removed = std::move(it->second);
        entries_.erase(it);
    }
    remove_from_order(key);
    return removed;
}

void ThumbnailCache::store(const std::string& key, const Bytes& png) {
    // The old PNG goes first, so its bytes are not counted twice. It goes even when the new one is
    // then turned away for its size, so no outdated picture stays behind.
    forget(key);
    if (max_bytes_ == 0 || max_entries_ == 0 || png.size() > max_bytes_) return;
    total_bytes_ += png.size();
    order_.push_back(key);
    entries_[key] = png;
    // The new key sits at the back and fits both caps alone, so older entries go first. With a cap
    // of 100 bytes and 60 held, storing 50 makes 110; evicting the older entry leaves 50.
    while (total_bytes_ > max_bytes_ || entries_.size() > max_entries_) {
        if (order_.empty()) {
            entries_.clear();
            total_bytes_ = 0;
            break;
        }
        std::string victim = std::move(order_.front());
        order_.pop_front();
        if (auto it = entries_.find(victim); it != entries_.end()) {
            total_bytes_ -= std::min<std::uint64_t>(total_bytes_, it->second.size());
            entries_.erase(it);
        }
    }
}

std::string thumbnail_key(const records::Uuid& id) { return id.to_string(); }

void clear_thumbnail_cache(ProtocolStore& store) {
    std::lock_guard assets(store.asset_lock);
    std::lock_guard cache(store.thumbnails_mutex);
    // The fresh cache has the default caps and new hash keys.
    store.thumbnails = ThumbnailCache();
}

// Must not be called with asset_lock held, since a std::mutex cannot be locked twice by one
// thread.
void forget_asset_thumbnail(ProtocolStore& store, const records::Uuid& id) {
    std::lock_guard assets(store.asset_lock);
    std::lock_guard cache(store.thumbnails_mutex);
    store.thumbnails.forget(thumbnail_key(id));
}

void forget_thumbnails_held(ProtocolStore& store, std::span<const records::Uuid> ids) {
    std::lock_guard cache(store.thumbnails_mutex);
    for (const records::Uuid& id : ids) store.thumbnails.forget(thumbnail_key(id));
}

void publish_frozen_capture(ProtocolStore& store, FrozenCapture capture) {
    std::lock_guard lock(store.frozen_capture_mutex);
    store.frozen_capture = std::move(capture);
}

void release_frozen_capture(ProtocolStore& store, const records::Uuid& capture_id) {
    std::lock_guard lock(store.frozen_capture_mutex);
    // The id check lets a late release from an earlier session leave a newer capture in place.
    if (store.frozen_capture && store.frozen_capture->capture_id == capture_id) store.frozen_capture.reset();
}

void publish_confirm_backdrop(ProtocolStore& store, FrozenCapture backdrop) {
    std::lock_guard lock(store.frozen_capture_mutex);
    store.confirm_backdrop = std::move(backdrop);
}

std::optional<std::string> confirm_backdrop_token(ProtocolStore& store) {
    std::lock_guard lock(store.frozen_capture_mutex);
    if (!store.confirm_backdrop) return std::nullopt;
    return store.confirm_backdrop->token;
}

void release_confirm_backdrop(ProtocolStore& store) {
    std::lock_guard lock(store.frozen_capture_mutex);
    store.confirm_backdrop.reset();
}

FrozenPixels frozen_capture_pixels(ProtocolStore& store, std::string_view token) {
    auto matches = [token](const std::optional<FrozenCapture>& entry) {
        // The length test means an entry with an empty token never matches an empty request.
        return entry && entry->token.size() == 32 && entry->token == token && entry->rgba;
    };
    std::lock_guard lock(store.frozen_capture_mutex);
    for (const auto* entry : {&store.frozen_capture, &store.confirm_backdrop})
        if (matches(*entry)) return {(*entry)->rgba, (*entry)->width, (*entry)->height};
    return {};
}

std::array<std::uint8_t, 8> frozen_pixels_head(std::uint32_t width, std::uint32_t height) {
    std::array<std::uint8_t, 8> head{};
    for (int i = 0; i < 4; ++i) {
        // The highest byte goes first: a width of 1920 (0x780) becomes 0, 0, 7, 128.
        head[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        head[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return head;
}

std::shared_ptr<const Bytes> frozen_capture_png(ProtocolStore& store, std::string_view token) {
    std::function<std::shared_ptr<const Bytes>()> encode;
    {
        std::lock_guard lock(store.frozen_capture_mutex);
        if (!store.frozen_capture || store.frozen_capture->token.size() != 32 || store.frozen_capture->token != token)
            return nullptr;
        // A ready PNG is returned at once; with neither a PNG nor an encoder the answer is null.
        if (store.frozen_capture->png || !store.frozen_capture->encode_png) return store.frozen_capture->png;
        // The function is copied under the lock, so the slot may be replaced or emptied while the
        // copy runs.
        encode = store.frozen_capture->encode_png;
    }
    return encode();  // outside the lock: a whole screen takes a while
}

std::string new_capture_token() {
    std::string text = records::random_uuid().to_string();
    // Removing four hyphens from 36 characters leaves the 32 that the token lookups require.
    std::erase(text, '-');
    return text;
}

}  // namespace vexo::protocol
