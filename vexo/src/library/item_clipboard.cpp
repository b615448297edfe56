/*
 * Finds a library item, opens its checked file and puts it on the clipboard. An image is read
 * through the open descriptor and passed as bytes; other kinds are passed by path. One lock spans
 * lookup, opening and copying, and the notice follows once it is released.
 */
#include "vexo/src/library/item_clipboard.h"

#include <mutex>

#include "vexo/src/page/events.h"
#include "vexo/src/platform/clipboard.h"

namespace vexo::core {

// The library and item pointers are valid only under the caller's lock. The result holds its own
// path and descriptor, so it refers to neither.
Result<ItemFile, std::string> open_item_file(LibraryState& state, const Uuid& id) {
    auto available = borrow_available_library(state.handle);
    if (!available.ok()) return err(available.error().message());
    OpenLibrary* library = available.value();
    const CaptureAsset* item = library->find(id);
    if (!item) return err(std::string(kItemNotFound));
    auto file = open_asset_file(*library, *item);
    if (!file.ok()) return err(file.error().message());
    return ItemFile{item->kind, std::move(file.value().path), std::move(file.value().fd)};
}

Result<void, std::string> copy_item_to_clipboard(const fw::App& app, std::string_view label, std::string_view id_text) {
    // A malformed id is refused before the lock is taken.
    const Uuid id = TRY(records::parse_uuid_text(id_text));
    LibraryState& state = library_state(app);
    {
        // Held across the clipboard copy so the file cannot go away under it.
        std::lock_guard lock(state.mutex);
        ItemFile file = TRY(open_item_file(state, id));
        if (file.kind == AssetKind::Image) {
            // Reads the descriptor that was checked, not the path, which could name another file
            // by now.
            auto bytes = read_open_file(file.fd.get());
            if (!bytes.ok()) return err(bytes.error().message);
            TRY(platform::copy_image_to_clipboard(app, std::move(bytes).value()));
        } else {
            TRY(platform::copy_file_to_clipboard(app, file.path));
        }
    }
    // Reached only when the copy succeeded, since each failure above returns first.
    if (label != "toast") events::emit_notice(app, "Copied to Clipboard", "checkmark.circle.fill");
    return {};
}

}  // namespace vexo::core
