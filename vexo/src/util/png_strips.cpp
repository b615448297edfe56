/*
 * Encodes one picture as a PNG on several threads. The rows are cut into strips, each filtered and
 * deflated on its own with its own checksum; the pieces are then joined in row order into a single
 * zlib stream, wrapped in PNG chunks. This works because no strip refers to data of another: the
 * Sub filter looks only to the left within a row, and each deflate state starts with an empty
 * window. Workers share the read-only pixels and write only to their own Strip, and all are joined
 * before any result is read.
 */
#include "vexo/src/util/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace vexo::util {
namespace {

struct Strip {
    std::uint32_t first = 0, end = 0;  // rows
    std::vector<std::uint8_t> deflated;
    // 1 is the Adler-32 of no data, the value a running checksum starts from.
    uLong adler = 1;
    std::size_t filtered = 0;  // bytes fed to zlib
    // Stays false when deflate_strip returns early, so the joining step sees the failure.
    bool ok = false;
};

// Filters the strip's rows with Sub and deflates them as raw deflate data: every strip but the last
// ends on a byte boundary (a sync flush), the last ends the stream.
void deflate_strip(Strip& s, const std::uint8_t* pixels, std::uint32_t width, std::size_t stride, int channels,
                   bool last) {
    const std::size_t row_bytes = std::size_t{width} * channels;
    z_stream z{};
    // The negative window size asks for raw deflate without zlib's head and checksum, which would
    // break the stream if they stood between strips. Level 1 and Z_RLE favour speed.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
    s.filtered = (row_bytes + 1) * (s.end - s.first);
    s.deflated.resize(deflateBound(&z, s.filtered) + 16);
    z.next_out = s.deflated.data();
    z.avail_out = static_cast<uInt>(s.deflated.size());
    std::vector<std::uint8_t> row(row_bytes + 1);
    row[0] = 1;  // Sub
    int status = Z_OK;
    for (std::uint32_t y = s.first; y < s.end && status == Z_OK; ++y) {
        const std::uint8_t* in = pixels + std::size_t{y} * stride;
        // The first pixel has no left neighbour and is stored as it is; later bytes hold the
        // difference modulo 256. The RGB row 10 20 30, 12 19 30 becomes 1, 10 20 30, 2 255 0, the
        // leading 1 being the filter type.
        std::memcpy(row.data() + 1, in, std::min<std::size_t>(channels, row_bytes));
        for (std::size_t i = channels; i < row_bytes; ++i) row[1 + i] = std::uint8_t(in[i] - in[i - channels]);
        // Raw deflate keeps no Adler-32, so it is taken here, over the filtered bytes with their
        // filter type, as the joined zlib stream requires.
        s.adler = adler32(s.adler, row.data(), static_cast<uInt>(row.size()));
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        // Only the last row of a strip flushes. A sync flush leaves the stream open for the next
        // strip's blocks; Z_FINISH marks the final block, so it may occur only in the last strip.
        const int flush = y + 1 < s.end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        status = deflate(&z, flush);
        if (status == Z_STREAM_END) status = Z_OK;
        // Input left over means that the output buffer ran full, which counts as a failure.
        if (z.avail_in != 0) status = Z_BUF_ERROR;
    }
    s.deflated.resize(s.deflated.size() - z.avail_out);
    deflateEnd(&z);
    s.ok = status == Z_OK;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    if (size) out.insert(out.end(), data, data + size);
    // The CRC covers the four type bytes and the data, but not the length written before them.
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(size + 4))));
}

}  // namespace

unsigned png_strip_threads(std::uint32_t width, std::uint32_t height) {
    // A strip of under a megabyte is not worth a thread.
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    // A 1920 × 1080 picture has 8294400 bytes, which gives 7. hardware_concurrency may return 0
    // when it does not know, hence the lower bound of 1 below.
    const unsigned by_size = static_cast<unsigned>(std::clamp<std::uint64_t>(bytes >> 20, 1, 8));
    return std::max(1u, std::min({by_size, std::thread::hardware_concurrency(), height}));
}

Result<std::vector<std::uint8_t>, PngEncodeError> encode_png_in_strips(const std::uint8_t* pixels, std::uint32_t width,
                                                                       std::uint32_t height, std::size_t stride,
                                                                       int channels, unsigned threads) {
    if (width == 0 || height == 0 || (channels != 3 && channels != 4) || width > 0x7fffffffu ||
        height > 0x7fffffffu)
        return err(PngEncodeError{false, "Invalid image width or height"});
    // zlib counts a buffer in 32 bits: no strip holds more than 1 GiB of rows.
    const std::uint64_t bytes = (std::uint64_t{width} * channels + 1) * height;
    // The size can ask for more strips than `threads`: 20000 × 20000 RGBA is about 1.6 GB and gets
    // at least two. The cap at `height` gives each strip a row, without which it would never flush
    // or finish.
    const unsigned count = static_cast<unsigned>(
        std::min<std::uint64_t>(std::max<std::uint64_t>({threads, 1, (bytes >> 30) + 1}), height));
    std::vector<Strip> strips(count);
    for (unsigned k = 0; k < count; ++k) {
        // Neighbouring strips share the same rounded bound, so no row is lost or done twice: 10
        // rows in 3 strips give 0–3, 3–6 and 6–10. The product needs 64 bits.
        strips[k].first = static_cast<std::uint32_t>(std::uint64_t{height} * k / count);
        strips[k].end = static_cast<std::uint32_t>(std::uint64_t{height} * (k + 1) / count);
    }
    {
        std::vector<std::jthread> workers;
        for (unsigned k = 1; k < count; ++k) {
            auto run = [&, k] { deflate_strip(strips[k], pixels, width, stride, channels, k + 1 == count); };
            try {
                workers.emplace_back(run);
            } catch (const std::system_error&) {
                run();  // no thread to spare: this one does the strip
            }
        }
        // The calling thread does strip 0 itself, so `count` strips need one worker fewer. Leaving
        // this block joins the workers, which must happen before `strips` is read.
        deflate_strip(strips[0], pixels, width, stride, channels, count == 1);
    }
    std::size_t total = 0;
    uLong adler = 1;
    for (const Strip& s : strips) {
        if (!s.ok) return err(PngEncodeError{false, "zlib could not deflate the picture"});
        total += s.deflated.size();
        // Combining needs the length of the second part before compression, which is why each
        // strip keeps `filtered`. The strips must be taken in row order.
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filtered));
    }

    std::vector<std::uint8_t> out;
    out.reserve(total + 128 + total / (1u << 20) * 12);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.insert(out.end(), signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, std::uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    // The zlib stream: its two-byte head (deflate, 32 KiB window, fastest), the strips' deflate
    // data one after the other, and the Adler-32 of everything filtered, in IDAT chunks of 1 MiB.
    std::vector<std::uint8_t> stream;
    stream.reserve(total + 6);
    stream.insert(stream.end(), {0x78, 0x01});
    for (const Strip& s : strips) stream.insert(stream.end(), s.deflated.begin(), s.deflated.end());
    put32(stream, static_cast<std::uint32_t>(adler));
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // A stream of 2.5 MiB becomes chunks of 1, 1 and 0.5 MiB; decoders read consecutive IDAT
    // chunks as one stream, so the cuts need not match the strips.
    for (std::size_t at = 0; at < stream.size(); at += kChunk)
        put_chunk(out, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace vexo::util
