// The box structure of MP4 files, read from bytes in memory: big-endian fields, the boxes inside a
// range, and a read of a file's range that keeps what a short file holds.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexo/src/media/linux_media.h"

namespace vexo::media::mp4 {

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

struct Box {
    std::string_view type;
    std::size_t body = 0, end = 0;  // offsets into the buffer
    std::size_t size() const { return end - body; }
};

// The boxes inside [begin, end) of `data`; a box that runs past the end is cut there (a file cut
// short keeps what it holds).
inline std::vector<Box> children(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end) {
    std::vector<Box> out;
    std::size_t at = begin;
    while (at + 8 <= end) {
        std::uint64_t size = be32(&data[at]);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > end) break;
            size = be64(&data[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header) break;
        const std::size_t box_end = size > end - at ? end : at + static_cast<std::size_t>(size);
        out.push_back({std::string_view(reinterpret_cast<const char*>(&data[at + 4]), 4), at + header, box_end});
        at = box_end;
    }
    return out;
}
inline std::vector<Box> children(const std::vector<std::uint8_t>& data, const Box& box) {
    return children(data, box.body, box.end);
}

inline const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}
// The box found lives in the vector: one that dies at the end of the call's expression is refused.
const Box* find(std::vector<Box>&& boxes, std::string_view type) = delete;

inline MediaResult<std::vector<std::uint8_t>> read_range(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(io_error(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

}  // namespace vexo::media::mp4
