/*
 * Builds the links of an error chain and classifies errno values. media_error wraps a cause, the
 * io_error forms set the kind on their own link, and io_context_error combines both. chain walks
 * from the outermost message to the innermost.
 */
#include "vexo/src/media/media_error.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace vexo::media {

std::string_view io_kind_name(IoKind kind) {
    switch (kind) {
        case IoKind::not_found: return "not_found";
        case IoKind::permission_denied: return "permission_denied";
        case IoKind::already_exists: return "already_exists";
        case IoKind::read_only_filesystem: return "read_only_filesystem";
        case IoKind::invalid_input: return "invalid_input";
        case IoKind::invalid_data: return "invalid_data";
        case IoKind::timed_out: return "timed_out";
        case IoKind::write_zero: return "write_zero";
        case IoKind::storage_full: return "storage_full";
        case IoKind::interrupted: return "interrupted";
        case IoKind::unsupported: return "unsupported";
        case IoKind::unexpected_eof: return "unexpected_eof";
        case IoKind::out_of_memory: return "out_of_memory";
        case IoKind::other: return "other";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "other";
}

IoKind io_kind_from_errno(int code) {
    switch (code) {
        case ENOENT: return IoKind::not_found;
        case EACCES:
        case EPERM: return IoKind::permission_denied;
        case EEXIST: return IoKind::already_exists;
        case EROFS: return IoKind::read_only_filesystem;
        case EINVAL: return IoKind::invalid_input;
        case ETIMEDOUT: return IoKind::timed_out;
        case ENOSPC:
        case EDQUOT: return IoKind::storage_full;
        case EINTR: return IoKind::interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return IoKind::unsupported;
        case ENOMEM: return IoKind::out_of_memory;
        // Codes without a kind of their own end here; the message made by io_error still tells
        // them apart.
        default: return IoKind::other;
    }
}

std::string MediaError::chain() const {
    std::string text = message;
    for (const MediaError* link = cause.get(); link; link = link->cause.get()) {
        text += ": ";
        text += link->message;
    }
    return text;
}

MediaError media_error(std::string message) { return MediaError{std::move(message), nullptr, std::nullopt}; }

MediaError media_error(std::string message, MediaError cause) {
    // The cause is shared and const, so copies of an error point at one chain instead of
    // duplicating it.
    return MediaError{std::move(message), std::make_shared<const MediaError>(std::move(cause)), std::nullopt};
}

MediaError io_error(int errno_value) {
    return MediaError{std::strerror(errno_value), nullptr, io_kind_from_errno(errno_value)};
}

MediaError io_error(IoKind kind, std::string message) { return MediaError{std::move(message), nullptr, kind}; }

MediaError gerror_error(const GError* error) {
    // A null error, or one without a message, gets the fixed text.
    return media_error(error && error->message ? error->message : "unknown GLib error");
}

MediaError io_context_error(std::string_view sentence, int errno_value) {
    MediaError inner = io_error(errno_value);
    // The sentence must bring its own separator, such as a closing ": ". The text is built before
    // inner is moved into the cause, and the kind stays on that inner link, so a caller looking
    // for it must follow cause.
    std::string text = std::string(sentence) + inner.message;
    return media_error(std::move(text), std::move(inner));
}

}  // namespace vexo::media
