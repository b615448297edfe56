// Finding and reading the QR codes of an image: several detector passes over the grey image and
// binarised copies, a bounded second look at tiles when small codes may have been missed, the
// merging of what the passes found, and the rules for which decoded texts count as links.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/util/web_url.h"

namespace vexo::recognition {

struct QrPoint {
    double x = 0, y = 0;
};

struct QrCode {
    std::optional<std::string> text;  // absent: located but not decoded
    std::optional<std::string> url;   // the browser's serialisation of an acceptable link
    std::optional<std::string> host;
    std::uint64_t index = 0;
    std::array<QrPoint, 4> corners{};  // module corners (0,0), (s,0), (s,s), (0,s); fractions of the image
    bool suspicious = false;
};

struct QrDecodeResult {
    std::uint32_t width = 0, height = 0;
    std::vector<QrCode> codes;  // at most kMaxQrCodes, top to bottom then left to right
};

inline constexpr std::size_t kMaxQrCodes = 64;
inline constexpr std::size_t kMaxQrImageBytes = 20971520;
inline constexpr std::uint64_t kMaxQrImagePixels = 32000000;
inline constexpr std::size_t kMaxQrTextBytes = 16384;

inline constexpr std::string_view kQrImageTooLarge = "The QR image exceeds the size limit.";
inline constexpr std::string_view kQrImageUnreadable = "The QR image could not be read.";
inline constexpr std::string_view kQrSaveFailed = "Could not save this QR code.";

// The codes of a PNG image.
Result<QrDecodeResult, std::string> decode_qr_codes(std::span<const std::uint8_t> png);

// Finder-pattern centres (pixels) a pass saw; the tile stage looks again where they gather.
struct QrPassFinders {
    std::vector<QrPoint> centres;
    std::size_t total = 0;
};

// One detector run over an 8-bit grey image; corners are fractions of this image.
std::vector<QrCode> detect_qr_pass(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> grey,
                                   QrPassFinders* finders = nullptr);

// Adds a pass's records to `into`, folding in the ones that are the same code as one already there.
void merge_qr_pass_results(std::vector<QrCode>& into, const std::vector<QrCode>& incoming, std::uint32_t width,
                           std::uint32_t height);

// The link a decoded text stands for, when it is an explicit http or https link without credentials.
std::optional<util::WebUrl> classify_qr_link(std::string_view text);

// The text fields of a record from a decoder's payload (none: not decoded). Payloads that are not
// UTF-8, empty, or longer than kMaxQrTextBytes keep no text.
void fill_qr_text(QrCode& code, std::optional<std::string> payload);

// Whether a decoded text deserves a warning (see the rules in the source).
bool qr_text_suspicious(std::string_view text, const std::optional<util::WebUrl>& link);

struct QrCrop {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0, height = 0;
};

// The code cut out of its image with a margin, as PNG.
Result<QrCrop, std::string> crop_qr_code_image(std::span<const std::uint8_t> image, const QrCode& code);

}  // namespace vexo::recognition
