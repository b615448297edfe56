/*
 * Turns stitched images into PNG bytes and, for the live preview, into data URLs kept in the
 * shared status cell. The thread body takes requests until the receiver answers nothing, and
 * encodes and stores them one after another. A failed encode leaves the earlier preview in place,
 * yet the idle flag still goes up.
 */
#include "vexo/src/scroll/scroll_png.h"

#include <openssl/evp.h>

#include "vexo/src/util/png.h"

namespace vexo::core {

namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
    // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8. The
    // zero that EVP_EncodeBlock writes after them lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

Result<std::vector<uint8_t>, std::string> encode_scroll_png(ScrollImage image) {
    // Widened to 64 bits before multiplying, since a 32-bit product could wrap and match a buffer
    // of the wrong size.
    const uint64_t expected = uint64_t{image.width} * 4 * image.height;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
        return err(std::string("the image buffer does not match its size"));
    return util::encode_fast_png(image.pixels.data(), image.width, image.height, size_t{image.width} * 4, 4)
        .map_error([](util::PngEncodeError e) {
            return e.no_encoder ? std::string("the PNG encoder could not be created") : std::move(e.message);
        });
}

void handle_scroll_preview_request(ScrollPreviewRequest request, ScrollStatusCell& status,
                                   std::atomic<bool>& idle) {
    // Zero falls back to the image's own size, read before the image is moved into the encoder.
    const uint32_t width = request.width ? request.width : request.image.width;
    const uint32_t height = request.height ? request.height : request.image.height;
    std::optional<std::string> url;
    if (auto png = encode_scroll_png(std::move(request.image))) url = "data:image/png;base64," + base64(*png);
    if (url) {
        status.update([&](ScrollCaptureStatus& s) {
            // A late, older preview never replaces a newer one.
            if (s.detail_preview && request.revision < s.detail_preview->revision) return;
            // An equal revision does replace the stored preview; the generation counts only
            // previews that were stored.
            s.detail_preview = std::make_shared<const ScrollDetailPreview>(ScrollDetailPreview{
                std::move(*url), request.revision, request.left, request.top, width, height, request.display_scale});
            ++s.preview_generation;
        });
    }
    idle.store(true);
}

void run_scroll_preview_thread(const std::function<std::optional<ScrollPreviewRequest>()>& receive,
                               std::shared_ptr<ScrollStatusCell> status, std::shared_ptr<std::atomic<bool>> idle) {
    while (auto request = receive()) handle_scroll_preview_request(std::move(*request), *status, *idle);
}

}  // namespace vexo::core
