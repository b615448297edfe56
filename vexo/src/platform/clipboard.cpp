/*
 * Puts files, text and PNG images on the GTK clipboard and reads pictures from it as PNG. Copies
 * prepare their data first and pass it to a setter through call_on_gtk_main_thread; the setter
 * gives GTK a heap record that the provide callbacks read on each paste request and the clear
 * callback deletes. Reading goes the other way: the raw bytes are fetched through the same call,
 * then checked and, unless already PNG, converted on the thread that called read_clipboard_image.
 */
#include "vexo/src/platform/clipboard.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "framework/gobject_ref.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/util/utf8.h"

namespace vexo::platform {
namespace fs = std::filesystem;

namespace {

struct FileTexts {
    std::string copied_files;  // for file managers: "copy\n" and the URL
    std::string uri_list;      // the URL and CR LF
};

// The third number of each entry comes back as info in the provide callback, where 1 selects the
// file manager text and 0 the URI list.
constexpr GtkTargetEntry kFileTargets[] = {
    {const_cast<char*>("text/uri-list"), 0, 0},
    {const_cast<char*>("x-special/gnome-copied-files"), 0, 1},
};
// The text forms share info 0, because gtk_selection_data_set_text encodes the text for whichever
// of them was requested.
constexpr GtkTargetEntry kTextTargets[] = {
    {const_cast<char*>("UTF8_STRING"), 0, 0},  {const_cast<char*>("COMPOUND_TEXT"), 0, 0},
    {const_cast<char*>("TEXT"), 0, 0},         {const_cast<char*>("STRING"), 0, 0},
    {const_cast<char*>("text/plain;charset=utf-8"), 0, 0}, {const_cast<char*>("text/plain"), 0, 0},
};
constexpr GtkTargetEntry kImageTargets[] = {{const_cast<char*>("image/png"), 0, 0}};

// Format 8 marks the data as plain bytes, so no byte order applies; GTK copies them, and the
// record stays usable for further requests.
void set_bytes(GtkSelectionData* data, const std::string& bytes) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void provide_clipboard_files(GtkClipboard*, GtkSelectionData* data, guint info, gpointer record) {
    auto* texts = static_cast<FileTexts*>(record);
    set_bytes(data, info == 1 ? texts->copied_files : texts->uri_list);
}
void clear_clipboard_files(GtkClipboard*, gpointer record) { delete static_cast<FileTexts*>(record); }

void provide_clipboard_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer record) {
    const auto* text = static_cast<std::string*>(record);
    gtk_selection_data_set_text(data, text->c_str(), static_cast<gint>(text->size()));
}
void clear_clipboard_text(GtkClipboard*, gpointer record) { delete static_cast<std::string*>(record); }

// The caller's PNG bytes go out as they are, never decoded.
void provide_clipboard_image(GtkClipboard*, GtkSelectionData* data, guint, gpointer record) {
    set_bytes(data, *static_cast<std::string*>(record));
}
void clear_clipboard_image(GtkClipboard*, gpointer record) { delete static_cast<std::string*>(record); }

// Null without a default display, which the callers turn into the unavailable error.
GtkClipboard* default_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Hands `record` to GTK, which owns it from a successful set until its clear callback.
template <class Record, std::size_t N>
Result<void, std::string> set_clipboard(std::unique_ptr<Record> record, const GtkTargetEntry (&targets)[N],
                                        GtkClipboardGetFunc get, GtkClipboardClearFunc clear,
                                        std::string_view refused) {
    GtkClipboard* clipboard = default_clipboard();
    if (!clipboard) return err(std::string(kClipboardUnavailable));
    // On failure GTK ignores both callbacks, so the unique_ptr still owns the record and frees it
    // on return.
    if (!gtk_clipboard_set_with_data(clipboard, targets, N, get, clear, record.get())) return err(std::string(refused));
    // From here the clear callback deletes the record, when other content replaces it; keeping
    // ownership here as well would free it twice.
    record.release();
    return {};
}

Result<void, std::string> set_clipboard_file(FileTexts texts) {
    return set_clipboard(std::make_unique<FileTexts>(std::move(texts)), kFileTargets, provide_clipboard_files,
                         clear_clipboard_files, "The file could not be copied to the clipboard.");
}
Result<void, std::string> set_clipboard_text(std::string text) {
    return set_clipboard(std::make_unique<std::string>(std::move(text)), kTextTargets, provide_clipboard_text,
                         clear_clipboard_text, "The text could not be copied to the clipboard.");
}
Result<void, std::string> set_clipboard_image(std::string png) {
    return set_clipboard(std::make_unique<std::string>(std::move(png)), kImageTargets, provide_clipboard_image,
                         clear_clipboard_image, "The image could not be copied to the clipboard.");
}

// An empty argument, needed because call_on_gtk_main_thread is used with an input type and reading
// has no input.
struct Wanted {};

// The forms a picture is taken in, in order of preference: those whose size the header tells.
constexpr std::string_view kPictureTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};
constexpr std::string_view kNoImage = "The clipboard has no image.";

// The offered picture's bytes as they are. Only the transfer runs on the main thread; nothing is
// decoded here, so a huge picture cannot stall every window.
Result<std::string, std::string> take_clipboard_picture(Wanted) {
    GtkClipboard* clipboard = default_clipboard();
    if (!clipboard) return err(std::string(kClipboardUnavailable));
    // Both waits run a nested main loop for the owner's answer; other posted jobs may run meanwhile.
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return err(std::string(kNoImage));
    GdkAtom chosen = GDK_NONE;
    // The outer loop follows our preference, not the order of the offer: an owner listing
    // image/gif before image/png still gives PNG.
    for (std::string_view type : kPictureTypes) {
        const GdkAtom atom = gdk_atom_intern(type.data(), FALSE);
        for (gint i = 0; i < count && chosen == GDK_NONE; ++i)
            if (targets[i] == atom) chosen = atom;
        if (chosen != GDK_NONE) break;
    }
    // Only the array is freed; atoms are interned by GDK, so the chosen one remains valid.
    g_free(targets);
    if (chosen == GDK_NONE) return err(std::string(kNoImage));
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, chosen);
    if (!data) return err(std::string(kNoImage));
    gint length = 0;
    const guchar* raw = gtk_selection_data_get_data_with_length(data, &length);
    // A failed transfer can report a negative length, so only a positive one is copied; the copy
    // is needed because the selection data is freed next.
    std::string bytes = raw && length > 0 ? std::string(reinterpret_cast<const char*>(raw), std::size_t(length))
                                          : std::string();
    gtk_selection_data_free(data);
    if (bytes.empty()) return err(std::string(kNoImage));
    return bytes;
}

// Decides which bytes stay literal in a file URI: printable ASCII except space and the listed
// characters. The percent sign is among those escaped, so a name containing "%20" becomes "%2520"
// and cannot be read back as a space.
bool keeps_byte(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("\"#<>?`{}/%").find(char(c)) == std::string_view::npos;
}

}  // namespace

bool gtk_display_available() { return gdk_display_get_default() != nullptr; }

// Sides and area are limited separately: 8192 by 4096 is exactly 33,554,432 pixels and passes,
// while 8192 by 8192 fits both sides but has twice the allowed area. The side checks run first, so
// the product stays small.
bool clipboard_image_size_ok(long long width, long long height) {
    return width >= 1 && width <= 8192 && height >= 1 && height <= 8192 && width * height <= 33'554'432;
}

std::optional<std::string> file_uri_from_path(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::string uri = "file://";
    bool any = false;
    for (const fs::path& part : path.relative_path()) {
        const std::string& segment = part.native();
        if (segment.empty()) continue;  // the empty name after a trailing separator
        any = true;
        uri += '/';
        for (unsigned char c : segment) {
            if (keeps_byte(c)) {
                uri += char(c);
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                uri += '%';
                // The high half of the byte comes first: 0x20 gives 2 and 0, hence "%20".
                uri += kHex[c >> 4];
                uri += kHex[c & 0xF];
            }
        }
    }
    if (!any) uri += '/';
    return uri;
}

Result<void, std::string> copy_image_to_clipboard(const fw::App& app, std::string png) {
    return call_on_gtk_main_thread<std::string, void>(app, std::move(png), set_clipboard_image);
}

Result<void, std::string> copy_text_to_clipboard(const fw::App& app, std::string text) {
    return call_on_gtk_main_thread<std::string, void>(app, std::move(text), set_clipboard_text);
}

// The path is made valid UTF-8 for the message only, since a file name may hold any bytes.
std::string copy_file_error_text(std::string_view path, std::string_view error) {
    return "The file could not be accessed for copying (" + core::lossy_utf8(path) + "): " + std::string(error);
}

Result<void, std::string> copy_file_to_clipboard(const fw::App& app, const fs::path& path) {
    // stat follows symbolic links, so a link to a regular file is accepted, while directories and
    // devices are refused below.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return err(copy_file_error_text(path.string(), std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return err("Only an existing regular file can be copied (" + path.string() + ").");
    auto uri = file_uri_from_path(path);
    if (!uri) return err(std::string("The file could not be copied to the clipboard."));
    FileTexts texts{"copy\n" + *uri, *uri + "\r\n"};
    return call_on_gtk_main_thread<FileTexts, void>(app, std::move(texts), set_clipboard_file);
}

// Accepts encoded picture bytes and returns PNG bytes or an error text. The size is judged from
// the header before the loader sees any data, so an oversized picture is refused without the cost
// of decoding it.
Result<std::string, std::string> clipboard_picture_as_png(std::string bytes) {
    const auto header = read_picture_header({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!header) return err(std::string("The clipboard image could not be read."));
    if (!clipboard_image_size_ok(static_cast<long long>(header->width), static_cast<long long>(header->height)))
        return err(std::string("Clipboard image is too large."));
    // PNG input is returned byte for byte; only its header has been looked at, so damaged pixel
    // data would not be noticed here.
    if (header->format == PictureFormat::png) return bytes;
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const bool fed =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader must be closed before its last reference goes, even after a failed write. In that
    // case error is already set, and GLib does not allow a second error to be stored over it,
    // hence the null.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), fed ? &error : nullptr);
    // The pixbuf belongs to the loader and is borrowed, so it is not released here and is valid
    // only while the loader lives.
    GdkPixbuf* image = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    Result<std::string, std::string> out = err(std::string("The clipboard image could not be read."));
    gchar* buffer = nullptr;
    gsize size = 0;
    // The decoded size is checked again, as it may differ from what the header reader reported.
    if (image && !clipboard_image_size_ok(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image))) {
        out = err(std::string("Clipboard image is too large."));
    } else if (image) {
        g_clear_error(&error);
        // The string copies the encoded bytes before g_free releases GLib's buffer.
        if (gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) out = std::string(buffer, size);
        else out = err(std::string(error ? error->message : "The clipboard image could not be encoded."));
        g_free(buffer);
    }
    g_clear_error(&error);
    return out;
}

// A failed fetch returns its own error text at once; only fetched bytes reach the conversion,
// which runs after the main-thread part is over.
Result<std::string, std::string> read_clipboard_image(const fw::App& app) {
    std::string bytes = TRY((call_on_gtk_main_thread<Wanted, std::string>(app, Wanted{}, take_clipboard_picture)));
    return clipboard_picture_as_png(std::move(bytes));
}

}  // namespace vexo::platform
