/*
 * Turns an import failure into the text a user sees. Failures with a fixed text are looked up by
 * enumerator, while the four wrapping ones take their text from the member that carries it.
 * message() makes that choice, so callers need not know which member is filled.
 */
#include "vexo/src/library/import_error.h"

namespace vexo::media_import {

// Without a default case, a compiler that checks enum switches can report an enumerator that has
// no text here.
std::string_view fixed_message(ImportFailure failure) {
    switch (failure) {
        case ImportFailure::not_regular_file: return "Choose a regular media file";
        case ImportFailure::unsupported_image: return "Unsupported image";
        case ImportFailure::image_incomplete: return "The image file is incomplete or damaged";
        case ImportFailure::image_too_large: return "Image dimensions exceed the limit";
        case ImportFailure::unsupported_profile: return "Unsupported image color profile";
        case ImportFailure::conversion_too_large: return "Image exceeds the color conversion size limit";
        case ImportFailure::image_not_encoded: return "Image could not be encoded";
        case ImportFailure::video_too_large: return "Video exceeds 8 GB";
        case ImportFailure::video_not_decoded: return "Video cannot be decoded";
        case ImportFailure::invalid_video: return "Invalid video";
        case ImportFailure::clipboard_empty_or_too_large: return "Clipboard image is empty or too large";
        case ImportFailure::clipboard_import_stopped: return "Clipboard image import stopped unexpectedly.";
        case ImportFailure::library_changed: return "Library changed during import.";
        case ImportFailure::too_many_temporaries: return "too many temporary files exist";
        case ImportFailure::io:
        case ImportFailure::decoder:
        case ImportFailure::clipboard:
        case ImportFailure::library: break;
    }
    // Empty for the wrapping failures; message() answers those before it comes here.
    return {};
}

// A named maker instead of a constructor: decoder and clipboard both carry a plain string, so the
// argument's type could not tell them apart.
ImportError ImportError::decoder(std::string text) {
    ImportError e(ImportFailure::decoder);
    e.text = std::move(text);
    return e;
}

ImportError ImportError::clipboard(std::string text) {
    ImportError e(ImportFailure::clipboard);
    e.text = std::move(text);
    return e;
}

// Reads only the member that belongs to failure; the others stay at their defaults. For example,
// ImportError::decoder("bad header") answers "bad header".
std::string ImportError::message() const {
    switch (failure) {
        case ImportFailure::io: return io.message;
        case ImportFailure::decoder:
        case ImportFailure::clipboard: return text;
        case ImportFailure::library: return library.message();
        default: return std::string(fixed_message(failure));
    }
}

}  // namespace vexo::media_import
