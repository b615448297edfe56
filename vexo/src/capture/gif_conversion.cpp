/*
 * Converts a video file to a looping GIF in the temporary folder, with a palette of its own for
 * each frame. convert_video_to_gif decodes the video once in full as a check, keeping the frames
 * while they fit a memory budget, then encodes from the kept frames or from a second decode. Each
 * frame goes through quantize_rgba, whose NeuralQuantizer learns 256 colours from the pixels, and
 * on to giflib, which writes through BufferedFile. The file gets its final name after the encoder
 * is closed and the buffer flushed; from then on a TempGif owns it.
 */
#include "vexo/src/capture/gif_conversion.h"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vexo/records/uuid.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_decode.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"

namespace vexo::gif {
namespace fs = std::filesystem;

// Delays are whole hundredths of a second, and the remainder is carried so that rounding does not
// add up. At 15 frames per second, from a carry of 0, the delays run 6, 7, 7 and the carry is 0
// again: three frames in exactly 0.2 s. fps_ must not be 0.
std::uint32_t GifFrameTiming::next_delay() {
    const std::uint32_t total = carry_ + 100;
    carry_ = total % fps_;
    return total / fps_;
}

// Fits the longer side into 720 and never enlarges: 1920 × 1080 gives 720 × 405. The product is
// taken in 64 bits, since a large side times 720 can pass 32 bits, and a side that rounds down to
// 0, as in 10000 × 1, becomes 1.
GifSize gif_output_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return {1, 1};
    if (std::max(w, h) <= 720) return {w, h};
    if (h > w) return {std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{w} * 720 / h), 1), 720};
    return {720, std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{h} * 720 / w), 1)};
}

TempGif& TempGif::operator=(TempGif&& o) noexcept {
    // Moving onto itself must not delete the file it still holds.
    if (this != &o) {
        if (!path_.empty()) ::unlink(path_.c_str());
        // Emptying the other's path leaves one owner; otherwise the other's destructor would
        // remove the file taken over here.
        path_ = std::exchange(o.path_, {});
    }
    return *this;
}
TempGif::~TempGif() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

namespace {

// Eight neurons at a time: one AVX2 register, or two SSE2 ones on processors without it; the
// integer arithmetic is the same either way. Vectors never cross a call: the clones and their
// helpers would disagree on how to pass them.
using Lanes = int __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The smallest of the lanes' values, the lowest index among equals: each lane kept the first of its
// own neurons, so this is the first neuron over all.
int first_smallest(const int* values, const int* indices) {
    int best = 0;
    for (int l = 1; l < kLanes; ++l)
        if (values[l] < values[best] || (values[l] == values[best] && indices[l] < indices[best])) best = l;
    return indices[best];
}

struct ContestResult {
    int nearest, nearest_biased;
};

// The nearest of 256 neurons by distance, and the nearest once each neuron's bias is taken off;
// every neuron's frequency decays and its bias grows by what the frequency lost (shifts as in the
// scalar form: 10 for beta and gamma, 12 from the bias to the distance).
__attribute__((target_clones("avx2", "default"))) ContestResult contest_all(int r, int g, int b, const int* red,
                                                                            const int* green, const int* blue,
                                                                            int* freq, int* bias) {
    // Distances start at the largest int, so the first group of neurons is taken. A comparison
    // yields all ones or zero in each lane, and ?: then picks lane by lane; being strict, it keeps
    // the earlier neuron on a tie.
    Lanes best_d = Lanes{} + 0x7fffffff, best_bias_d = best_d, best = Lanes{}, best_bias = Lanes{};
    Lanes index = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 256; i += kLanes) {
        Lanes dr, dg, db, bias_now, freq_now;
        std::memcpy(&dr, red + i, sizeof dr);
        std::memcpy(&dg, green + i, sizeof dg);
        std::memcpy(&db, blue + i, sizeof db);
        std::memcpy(&bias_now, bias + i, sizeof bias_now);
        std::memcpy(&freq_now, freq + i, sizeof freq_now);
        dr -= r, dg -= g, db -= b;
        // The sign is -1 for a negative lane and 0 otherwise, so (d ^ s) - s is the absolute value
        // without a branch: for d = -5, -5 ^ -1 = 4 and 4 + 1 = 5.
        const Lanes sr = dr >> 31, sg = dg >> 31, sb = db >> 31;
        const Lanes dist = ((dr ^ sr) - sr) + ((dg ^ sg) - sg) + ((db ^ sb) - sb);
        const Lanes nearer = dist < best_d;
        best_d = nearer ? dist : best_d;
        best = nearer ? index : best;
        // Uses the bias from before this round's update. After one win a neuron that began at 0
        // has bias -65536, and -65536 >> 12 = -16 makes it look 16 further away, one step of an
        // 8-bit channel.
        const Lanes bias_dist = dist - (bias_now >> 12);
        const Lanes nearer_biased = bias_dist < best_bias_d;
        best_bias_d = nearer_biased ? bias_dist : best_bias_d;
        best_bias = nearer_biased ? index : best_bias;
        const Lanes beta_freq = freq_now >> 10;
        const Lanes freq_next = freq_now - beta_freq, bias_next = bias_now + (beta_freq << 10);
        std::memcpy(freq + i, &freq_next, sizeof freq_next);
        std::memcpy(bias + i, &bias_next, sizeof bias_next);
        index += kLanes;
    }
    int lanes[4][kLanes];
    std::memcpy(lanes[0], &best_d, sizeof best_d);
    std::memcpy(lanes[1], &best, sizeof best);
    std::memcpy(lanes[2], &best_bias_d, sizeof best_bias_d);
    std::memcpy(lanes[3], &best_bias, sizeof best_bias);
    return {first_smallest(lanes[0], lanes[1]), first_smallest(lanes[2], lanes[3])};
}

// A self-organising map of 256 colours trained on a sample of the pixels (Kohonen network in the
// classic neural quantizer's fixed-point form), then searched by its sorted green channel. While it
// learns, each channel, the frequencies and the biases lie in arrays of their own, so the contest
// for every sample runs over eight neurons at a time.
class NeuralQuantizer {
public:
    static constexpr int kNet = 256;

    // Needs a sample_factor of at least 1, as learn divides by it. The pixels are read during
    // construction and not afterwards, so lookup and palette do not depend on the caller's buffer.
    NeuralQuantizer(std::span<const std::uint8_t> rgba, int sample_factor) : pixels_(rgba), factor_(sample_factor) {
        for (int i = 0; i < kNet; ++i) {
            // The neurons begin as a grey ramp in fixed point with 4 fraction bits: neuron 1 is
            // 16, neuron 255 is 4080, that is 255 << 4.
            const int v = (i << (kNetBiasShift + 8)) / kNet;
            red_[i] = green_[i] = blue_[i] = v;
            freq_[i] = kIntBias / kNet;
            bias_[i] = 0;
        }
        learn();
        for (int i = 0; i < kNet; ++i) {
            net_[i][0] = red_[i] >> kNetBiasShift;
            net_[i][1] = green_[i] >> kNetBiasShift;
            net_[i][2] = blue_[i] >> kNetBiasShift;
            // The neuron's number is its palette position. build_index reorders the rows, so
            // palette and lookup go by this field and not by the row.
            net_[i][3] = i;
        }
        build_index();
    }

    std::vector<std::uint8_t> palette() const {
        std::vector<std::uint8_t> out(kNet * 3);
        for (int i = 0; i < kNet; ++i)
            for (int c = 0; c < 3; ++c) out[net_[i][3] * 3 + c] = static_cast<std::uint8_t>(std::clamp(net_[i][c], 0, 255));
        return out;
    }

    // Walks outwards from the rows whose green is nearest g, upwards with i and downwards with j.
    // As the rows are sorted by green, a direction ends once the green difference alone reaches
    // the best distance so far; blue is added only while green and red together can still win.
    int lookup(int r, int g, int b) const {
        // Beyond any real distance, which is at most 3 × 255 = 765, so the first row looked at is
        // taken.
        int best_d = 1000, best = -1;
        int i = index_[g], j = i - 1;
        while (i < kNet || j >= 0) {
            if (i < kNet) {
                const int* p = net_[i];
                int dist = p[1] - g;
                if (dist >= best_d) {
                    i = kNet;
                } else {
                    ++i;
                    dist = std::abs(dist) + std::abs(p[0] - r);
                    if (dist < best_d && (dist += std::abs(p[2] - b)) < best_d) best_d = dist, best = p[3];
                }
            }
            if (j >= 0) {
                const int* p = net_[j];
                int dist = g - p[1];
                if (dist >= best_d) {
                    j = -1;
                } else {
                    --j;
                    dist = std::abs(dist) + std::abs(p[0] - r);
                    if (dist < best_d && (dist += std::abs(p[2] - b)) < best_d) best_d = dist, best = p[3];
                }
            }
        }
        return best < 0 ? 0 : best;
    }

private:
    static constexpr int kCycles = 100;
    static constexpr int kNetBiasShift = 4, kIntBiasShift = 16, kIntBias = 1 << kIntBiasShift;
    static constexpr int kGammaShift = 10, kBetaShift = 10, kBeta = kIntBias >> kBetaShift;
    static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
    static constexpr int kRadiusBiasShift = 6, kRadiusBias = 1 << kRadiusBiasShift;
    static constexpr int kInitRadius = (kNet >> 3) * kRadiusBias, kRadiusDec = 30;
    static constexpr int kAlphaBiasShift = 10, kInitAlpha = 1 << kAlphaBiasShift;
    static constexpr int kRadBiasShift = 8, kRadBias = 1 << kRadBiasShift;
    static constexpr int kAlphaRadBShift = kAlphaBiasShift + kRadBiasShift, kAlphaRadBias = 1 << kAlphaRadBShift;
    static constexpr int kPrimes[] = {499, 491, 487, 503};

    int contest(int r, int g, int b) {
        // The contest has already applied the decay when the winner gets its credit. The plain
        // nearest neuron is credited and made less attractive, while the biased winner is the one
        // that learns, which brings seldom chosen neurons into use.
        const ContestResult won = contest_all(r, g, b, red_, green_, blue_, freq_, bias_);
        freq_[won.nearest] += kBeta;
        bias_[won.nearest] -= kBetaGamma;
        return won.nearest_biased;
    }

    void move_towards(int n, int amount, int scale, int r, int g, int b) {
        red_[n] -= static_cast<int>((static_cast<long long>(amount) * (red_[n] - r)) / scale);
        green_[n] -= static_cast<int>((static_cast<long long>(amount) * (green_[n] - g)) / scale);
        blue_[n] -= static_cast<int>((static_cast<long long>(amount) * (blue_[n] - b)) / scale);
    }

    // Pulls the neighbours on both sides, less the further away they are. m starts at 1 because
    // learn has already moved neuron i itself, and it stays below rad, so it never leaves what
    // set_radpower filled.
    void alter_neighbours(int rad, int i, int r, int g, int b) {
        const int lo = std::max(i - rad, -1), hi = std::min(i + rad, kNet);
        int j = i + 1, k = i - 1, m = 1;
        while (j < hi || k > lo) {
            const int a = radpower_[m++];
            if (j < hi) move_towards(j++, a, kAlphaRadBias, r, g, b);
            if (k > lo) move_towards(k--, a, kAlphaRadBias, r, g, b);
        }
    }

    void set_radpower(int alpha, int rad) {
        // The pull falls off as a parabola. With rad 32 and alpha 1024, entry 16 is 1024 × (768 ×
        // 256 / 1024) = 196608, three quarters of kAlphaRadBias. A rad of 0 skips the loop and
        // with it the division; the largest, 32, just fills radpower_.
        for (int i = 0; i < rad; ++i)
            radpower_[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    }

    void learn() {
        const std::size_t count = pixels_.size() / 4;
        if (count == 0) return;
        const int alpha_dec = 30 + (factor_ - 1) / 3;
        const std::size_t samples = std::max<std::size_t>(count / static_cast<std::size_t>(factor_), 1);
        // Splits the samples into about 100 rounds, after each of which rate and radius shrink;
        // the lower bound of 1 keeps % delta valid for tiny pictures.
        std::size_t delta = std::max<std::size_t>(samples / kCycles, 1);
        int alpha = kInitAlpha, radius = kInitRadius;
        int rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_radpower(alpha, rad);
        std::size_t step = 1;
        // A prime step that does not divide count visits each pixel before any comes twice, and
        // spreads the samples over the picture: 291600 pixels (720 × 405) take 499. Fewer than 503
        // pixels are walked one by one.
        if (count >= static_cast<std::size_t>(kPrimes[3])) {
            for (int prime : kPrimes)
                if (count % static_cast<std::size_t>(prime) != 0) {
                    step = static_cast<std::size_t>(prime);
                    break;
                }
        }
        std::size_t pix = 0;
        for (std::size_t i = 0; i < samples;) {
            const std::uint8_t* p = &pixels_[pix * 4];
            const int r = p[0] << kNetBiasShift, g = p[1] << kNetBiasShift, b = p[2] << kNetBiasShift;
            const int j = contest(r, g, b);
            move_towards(j, alpha, kInitAlpha, r, g, b);
            if (rad) alter_neighbours(rad, j, r, g, b);
            pix = (pix + step) % count;
            if (++i % delta == 0) {
                alpha -= alpha / alpha_dec;
                radius -= radius / kRadiusDec;
                // The radius is kept with 6 fraction bits: 2048 is 32 neurons, and the first round
                // takes 2048 / 30 = 68 off, leaving 1980, or 30 neurons. At 1 or less the
                // neighbours are no longer moved.
                rad = radius >> kRadiusBiasShift;
                if (rad <= 1) rad = 0;
                set_radpower(alpha, rad);
            }
        }
    }

    // Sorts the network by green and notes where each green value starts.
    void build_index() {
        // A green value held by several rows points to the middle of its run, and a value between
        // two runs points to the first row above it. With greens 0, 0, 0, 5 at the front,
        // index_[0] is (0 + 3) >> 1 = 1 and index_[1] to index_[4] are 3.
        int previous = 0, start = 0;
        for (int i = 0; i < kNet; ++i) {
            int smallest = i;
            for (int j = i + 1; j < kNet; ++j)
                if (net_[j][1] < net_[smallest][1]) smallest = j;
            if (smallest != i) std::swap(net_[i], net_[smallest]);
            const int value = std::clamp(net_[i][1], 0, 255);
            if (value != previous) {
                index_[previous] = (start + i) >> 1;
                for (int j = previous + 1; j < value; ++j) index_[j] = i;
                previous = value;
                start = i;
            }
        }
        index_[previous] = (start + kNet - 1) >> 1;
        for (int j = previous + 1; j < 256; ++j) index_[j] = kNet - 1;
    }

    std::span<const std::uint8_t> pixels_;
    int factor_;
    alignas(32) int red_[kNet], green_[kNet], blue_[kNet];
    alignas(32) int freq_[kNet], bias_[kNet];
    int net_[kNet][4];
    int radpower_[kNet >> 3] = {};
    int index_[256] = {};
};

// The GIF writer's sink: an 8192-byte buffer in front of the temporary file.
struct BufferedFile {
    int fd;
    std::vector<std::uint8_t> buffer;
    bool failed = false;
    std::string error;
    void write_all(const std::uint8_t* data, std::size_t size) {
        // Once a write has failed nothing more is written, so no bytes follow a gap and the first
        // reason is kept.
        if (failed || size == 0) return;
        if (const int e = core::write_all(fd, {reinterpret_cast<const char*>(data), size}); e != 0) {
            failed = true;
            error = e > 0 ? std::strerror(e) : "failed to write whole buffer";
        }
    }
    void flush() {
        write_all(buffer.data(), buffer.size());
        buffer.clear();
    }
};

// A failed write is told by the system's reason (the disk is full, an input/output error), which the
// page puts in the user's words and language; the encoder's own text ("Write failed (disk full?)")
// only guesses it, in English.
std::string gif_error(int code, const BufferedFile& out) {
    if (out.failed) return fmt::format("Could not write the GIF: {}", out.error);
    const char* text = GifErrorString(code);
    return text ? text : fmt::format("GIF error {}", code);
}

int write_gif_bytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<BufferedFile*>(gif->UserData);
    // Emptying the buffer first keeps the bytes in order when a block too large for it goes
    // straight to the file. The return value is how giflib learns of a failure: fewer bytes than
    // asked means the write failed.
    if (out->buffer.size() + static_cast<std::size_t>(size) > 8192) out->flush();
    if (static_cast<std::size_t>(size) > 8192) out->write_all(data, static_cast<std::size_t>(size));
    else out->buffer.insert(out->buffer.end(), data, data + size);
    return out->failed ? 0 : size;
}


struct GifWriter {
    GifFileType* gif = nullptr;
    ~GifWriter() {
        // Closes the encoder on an early return. Closing can still write through UserData, so the
        // BufferedFile must be declared before this object and outlive it.
        if (gif) {
            int ignored = 0;
            EGifCloseFile(gif, &ignored);
        }
    }
};

// The encoder's file, then the finished GIF under its own name until the library has its copy;
// each carries its maker's pid, so a start removes those of a run that ended.
constexpr std::string_view kEncodingPrefix = ".vexo-gif-";
constexpr std::string_view kPublishedPrefix = "vexo-linux-gif-";

// A null flag means a conversion that cannot be cancelled, and committed does not count as
// cancelled.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load() == GifCancelState::cancel_requested; }

// The checking pass keeps its frames for the encoding pass while they fit in this many bytes (about
// 17 s at 720x405), so a short video is decoded once; a longer one is decoded again.
constexpr std::size_t kKeptFramesBudget = std::size_t{192} << 20;

// Drains one decoder pass, handing each frame's RGBA pixels at the output size to `each`.
Result<std::uint64_t, std::string> decode_pass(const fs::path& source, GifSize size, const CancelFlag& cancel,
                                               const std::function<Result<void, std::string>(media::Frame)>& each) {
    auto decoder = media::start_video_decoder(source, size.width, size.height, true);
    if (!decoder) return err(std::move(decoder).error().message);
    auto bus = media::pipeline_bus(decoder.value().pipeline);
    if (!bus) return err(std::string("The media pipeline bus is missing."));
    std::atomic<bool> stop{false};
    auto last = std::chrono::steady_clock::now();
    const media::PixelRegion whole{0, 0, size.width, size.height};
    std::uint64_t count = 0;
    for (;;) {
        // Refreshed before each pull: a cancel asked while a frame is being handled is passed on
        // with the next one.
        stop.store(cancelled(cancel));
        auto pulled = media::pull_gif_frame(decoder.value().sink.get(), bus.value().get(), stop, last);
        if (!pulled) return err(std::move(pulled).error().message);
        if (std::holds_alternative<media::EndOfVideo>(pulled.value())) break;
        auto frame = media::map_frame_region(std::get<0>(pulled.value()).get(), whole);
        if (!frame) return err(std::move(frame).error().message);
        ++count;
        TRY(each(std::move(frame).value()));
    }
    return count;
}

}  // namespace

QuantizedFrame quantize_rgba(std::span<const std::uint8_t> rgba, int sample_factor) {
    NeuralQuantizer net(rgba, sample_factor);
    QuantizedFrame out;
    out.palette = net.palette();
    out.indices.resize(rgba.size() / 4);
    // Neighbouring pixels repeat: remember the last colour's index.
    std::uint32_t last_colour = 0xffffffff;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0; i < out.indices.size(); ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        const std::uint32_t colour = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        // The starting value has its top byte set, which no colour of three bytes has, so the
        // first pixel is always looked up. Alpha plays no part.
        if (colour != last_colour) {
            last_colour = colour;
            last_index = static_cast<std::uint8_t>(net.lookup(p[0], p[1], p[2]));
        }
        out.indices[i] = last_index;
    }
    return out;
}

Result<GifResult, std::string> convert_video_to_gif(const fs::path& source, const CancelFlag& cancel,
                                                    const Progress& progress) {
    const auto report = [&](std::string_view phase, std::optional<double> value) {
        if (progress) progress(phase, value);
    };
    if (cancelled(cancel)) return err(std::string(kCancelled));
    const auto info = media::probe_media_info(source);
    if (!info) return err(std::string("Could not inspect the source video."));
    // share divides by the expected frame count, so a zero, negative or non-finite duration has to
    // end here.
    if (!info->duration_seconds || !std::isfinite(*info->duration_seconds) || *info->duration_seconds <= 0)
        return err(std::string("The source video has no positive duration."));
    const GifSize size = gif_output_size(info->width, info->height);
    const double expected = *info->duration_seconds * media::kGifFrameRate;
    // The duration gives an estimate, and the decoder may deliver more frames than that, so the
    // share is capped at 1.
    const auto share = [expected](std::uint64_t i) { return std::min(static_cast<double>(i) / expected, 1.0); };

    report("checking", 0.0);
    std::uint64_t checked = 0;
    std::vector<media::Frame> kept;
    std::size_t kept_bytes = 0;
    bool keeping = true;
    // Runs through the whole video before the GIF's file is made, so a video that fails to decode
    // part way ends before any encoding. The frame that crosses the budget ends keeping for good,
    // though counting goes on.
    auto first = decode_pass(source, size, cancel, [&](media::Frame frame) -> Result<void, std::string> {
        report("checking", share(++checked));
        if (!keeping) return {};
        kept_bytes += frame.size();
        if (kept_bytes <= kKeptFramesBudget) {
            kept.push_back(std::move(frame));
        } else {
            keeping = false;
            // Swapping with an empty vector gives back its storage as well, which clear() would
            // keep.
            std::vector<media::Frame>().swap(kept);
        }
        return {};
    });
    if (!first.ok()) return err(first.error());
    if (first.value() == 0) return err(std::string("GIF decoding produced no frames."));
    if (cancelled(cancel)) return err(std::string(kCancelled));
    report("encoding", 0.0);

    const fs::path target = core::temporary_folder() / fmt::format("{}{}.gif", core::prefix_with_pid(kPublishedPrefix),
                                                             records::random_uuid().to_string());
    auto temp = media::TempMediaFile::create(core::temporary_folder(), core::prefix_with_pid(kEncodingPrefix), ".gif");
    if (!temp) return err(std::move(temp).error().message);
    BufferedFile out{temp.value().fd(), {}};
    out.buffer.reserve(8192);
    GifWriter writer;
    int code = 0;
    writer.gif = EGifOpen(&out, write_gif_bytes, &code);
    if (!writer.gif) return err(gif_error(code, out));
    // The graphics control and application extensions belong to GIF89a, so the version is set
    // before the screen descriptor is written.
    EGifSetGifVersion(writer.gif, true);

    GifFrameTiming timing(media::kGifFrameRate);
    std::uint64_t written = 0, total_delay = 0;
    const std::size_t pixel_bytes = std::size_t{size.width} * 4 * size.height;
    const auto encode = [&](media::Frame frame) -> Result<void, std::string> {
        // Checked before the span is made, as that covers pixel_bytes whatever the frame holds;
        // extra bytes after them are ignored.
        if (frame.size() < pixel_bytes) return err(std::string("The GIF frame size is invalid."));
        const std::uint32_t delay = std::min<std::uint32_t>(timing.next_delay(), 65535);
        QuantizedFrame q = quantize_rgba(std::span(frame.data(), pixel_bytes));
        GifFileType* gif = writer.gif;
        // The screen descriptor and the loop extension come once, ahead of the first image. There
        // is no global palette, so each image brings its own.
        if (written == 0) {
            if (EGifPutScreenDesc(gif, static_cast<int>(size.width), static_cast<int>(size.height), 8, 0, nullptr) ==
                GIF_ERROR)
                return err(gif_error(gif->Error, out));
            const GifByteType loop_app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
            // Sub-block id 1, then the repeat count as two little-endian bytes, where 0 repeats
            // without end.
            const GifByteType loop_forever[] = {1, 0, 0};
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, sizeof loop_app, loop_app) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, sizeof loop_forever, loop_forever) == GIF_ERROR ||
                EGifPutExtensionTrailer(gif) == GIF_ERROR)
                return err(gif_error(gif->Error, out));
        }
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.DelayTime = static_cast<int>(delay);
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        std::vector<GifColorType> colours(256);
        for (int i = 0; i < 256; ++i) colours[i] = {q.palette[i * 3], q.palette[i * 3 + 1], q.palette[i * 3 + 2]};
        ColorMapObject* map = GifMakeMapObject(256, colours.data());
        if (!map) return err(std::string("Could not allocate the GIF palette."));
        const bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
                        EGifPutImageDesc(gif, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height), false,
                                         map) != GIF_ERROR;
        // giflib copies the map into the image description, so it is freed here whether or not the
        // calls worked; returning on !ok first would leak it.
        GifFreeMapObject(map);
        if (!ok) return err(gif_error(gif->Error, out));
        for (std::uint32_t y = 0; y < size.height; ++y)
            if (EGifPutLine(gif, &q.indices[std::size_t{y} * size.width], static_cast<int>(size.width)) == GIF_ERROR)
                return err(gif_error(gif->Error, out));
        ++written;
        total_delay += delay;
        report("encoding", share(written));
        return {};
    };
    if (keeping) {
        for (media::Frame& frame : kept) {
            if (cancelled(cancel)) return err(std::string(kCancelled));
            // Moving the frame out lets its pixels go once it is encoded, so memory shrinks as the
            // GIF grows.
            TRY(encode(std::exchange(frame, {})));
        }
    } else {
        auto second = decode_pass(source, size, cancel, encode);
        if (!second.ok()) return err(second.error());
    }
    // The last look at the cancel: a request after this point no longer stops the conversion
    // itself.
    if (cancelled(cancel)) return err(std::string(kCancelled));
    report("finalizing", 1.0);
    if (written == 0) return err(std::string("GIF encoding produced no frames."));
    // Taken out of the writer first, or its destructor would close the encoder a second time.
    GifFileType* gif = std::exchange(writer.gif, nullptr);
    if (EGifCloseFile(gif, &code) == GIF_ERROR) return err(gif_error(code, out));
    // Must follow the close, which writes the GIF's end through the same buffer. The tail of the
    // file may first reach the descriptor here, so `failed` is checked once more before
    // publishing.
    out.flush();
    if (out.failed) return err(gif_error(0, out));
    if (auto published = temp.value().publish(target); !published)
        return err(fmt::format("Could not publish the GIF: {}", published.error().message));
    return GifResult{TempGif(target), size.width, size.height, static_cast<double>(total_delay) / 100.0};
}

std::size_t sweep_gif_leftovers() {
    // The prefixes are the constants convert_video_to_gif names its files with, and the ending
    // must stay the one it uses, or leftovers would no longer match.
    static constexpr core::LeftoverForm kForms[] = {{kEncodingPrefix, ".gif"}, {kPublishedPrefix, ".gif", 36}};
    return core::sweep_leftovers(core::temporary_folder(), kForms);
}

}  // namespace vexo::gif
