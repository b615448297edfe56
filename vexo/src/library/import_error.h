// Why a file or the clipboard's image was not imported: one enumerator per failure with its fixed
// text, and the error value that also carries what a wrapping failure wraps (the system's error,
// the image decoder's text, the library's error). Text is made only where a command answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vexo/records/errors.h"

namespace vexo::media_import {

enum class ImportFailure : std::uint8_t {
    not_regular_file, unsupported_image, image_incomplete, image_too_large, unsupported_profile, conversion_too_large,
    image_not_encoded, video_too_large, video_not_decoded, invalid_video, clipboard_empty_or_too_large,
    clipboard_import_stopped, library_changed, too_many_temporaries,
    // These show the text of what they wrap.
    io, decoder, clipboard, library,
};

// The fixed text of `failure`; empty for those that wrap another error.
std::string_view fixed_message(ImportFailure failure);

struct ImportError {
    ImportFailure failure = ImportFailure::unsupported_image;
    records::IoError io;                    // io
    std::string text;                       // decoder, clipboard: their own text
    records::LibraryLocationError library;  // library

    ImportError(ImportFailure f) : failure(f) {}
    ImportError(records::IoError e) : failure(ImportFailure::io), io(std::move(e)) {}
    ImportError(records::LibraryLocationError e) : failure(ImportFailure::library), library(std::move(e)) {}
    ImportError(records::LibraryError e)
        : failure(ImportFailure::library), library(records::LibraryLocationError::from_library(std::move(e))) {}
    static ImportError decoder(std::string text);
    static ImportError clipboard(std::string text);

    std::string message() const;
};

}  // namespace vexo::media_import
