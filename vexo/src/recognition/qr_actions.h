// What a window does with a decoded code: copy it, open its link, keep it as a QR favourite; and
// the library window's actions on the favourites it lists.
#pragma once

#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/recognition/qr_controller.h"
#include "vexo/src/recognition/recognition_context.h"

namespace vexo::recognition {

inline constexpr std::string_view kQrInvalidAction = "Invalid QR action.";
inline constexpr std::string_view kQrNotALink = "Only explicit HTTP or HTTPS links without credentials can be opened.";
inline constexpr std::string_view kQrInvalidFavorite = "Invalid QR favorite.";

// The window, request and code an "open" came from; absent for a favourite.
struct QrOpenContext {
    std::string label;
    std::string request_id;
    std::uint64_t index = 0;
};

// The open flow: check on the main thread, move the overlay out of the way, run the opener, then
// close or bring back the overlay depending on the outcome.
Result<void, std::string> qr_result_action(const RecognitionContext& rc, const fw::App& app,
                                           std::optional<QrOpenContext> context, const std::string& text);

// "favorite" / "unfavorite" of a chosen code; the item as JSON ("null" for unfavorite).
Result<std::string, std::string> qr_favorite_task(const RecognitionContext& ctx, const QrSelection& selection,
                                                  const std::string& action, const std::string& owner);

// The page's command bodies; the app copies and opens, the context holds every state they read.
Result<std::string, std::string> qr_action(const RecognitionContext& ctx, const fw::App& app, const std::string& label,
                                           const std::string& request_id, std::uint64_t index,
                                           const std::string& action);
Result<std::string, std::string> qr_favorite_action(const RecognitionContext& ctx, const fw::App& app,
                                                    const std::string& label,
                                                    const std::string& id, const std::string& action);

}  // namespace vexo::recognition
