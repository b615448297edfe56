/*
 * Builds the failure values and turns them into text. A factory sets the kind and fills the one
 * payload that belongs to it; message, diagnostic and cause later switch on that kind and read
 * only the matching payload. message gives the plain sentence, diagnostic a structured form with
 * the variant's name and its fields, and cause the I/O or JSON error underneath. Library errors
 * nest inside location and recovery errors, which hand the call on to them. Fixed texts come from
 * tables indexed by the enum value, so table and enum must keep the same order.
 */
#include "vexo/records/errors.h"

#include <cstring>

namespace vexo::records {

namespace {

// Indexed by LibraryError::Kind without a bounds check. A kind added or moved in the enum needs
// the same change here and in kLibraryTexts, or later kinds get a neighbour's name.
constexpr std::string_view kLibraryNames[] = {
    "AssetNotFound", "TagNotFound", "InvalidOcrText", "UnsupportedOcrRecord", "OcrTextChanged",
    "OcrCorrectionNeedsConfirmation", "InvalidFilename", "FilenameInUse", "InvalidTagName", "TagAlreadyExists",
    "TagChanged", "CommittedRenameSyncFailed", "DuplicateIndexEntry", "AssetFileMissing", "AssetFileStillPresent",
    "InvalidReplacementFile", "InvalidImageDimensions", "Io", "CorruptIndex", "CleanupFailed",
    "UnsupportedAnnotationAsset", "AnnotationProjectAlreadyExists", "IncompleteAnnotationProject",
    "CorruptAnnotationProject", "StaleAnnotationProject", "AnnotationRevisionMismatch",
};

// Entries ending in a space are beginnings: message() appends the payload to them. The others are
// complete sentences.
constexpr std::string_view kLibraryTexts[] = {
    "asset not found",
    "tag not found",
    "OCR text is empty or exceeds the size limit",
    "this asset is not an active OCR history record",
    "the OCR text changed since it was opened",
    "replacing a correction requires confirmation",
    "invalid filename",
    "a file with that name already exists",
    "tag name is empty",
    "tag already exists",
    "the tag changed since editing started",
    "rename was committed, but directory synchronization failed",
    "library index contains duplicate asset ids or filenames",
    "the asset file is missing",
    "the asset file is still present",
    "the selected replacement does not match the asset type",
    "image dimensions must be positive",
    "io error: ",
    "library index is corrupted: ",
    "library index was updated, but ",
    "annotation projects are available only for image assets",
    "annotation project already exists",
    "annotation project files are incomplete",
    "annotation project is corrupted: ",
    "annotation project no longer matches the stored image",
    "annotation editor snapshot changed before it could be saved",
};

// Same order as LibraryLocationError::Kind, as is kLocationTexts; diagnostic() reads this table
// and message() the other.
constexpr std::string_view kLocationNames[] = {
    "Unavailable", "Migrating", "InvalidLibrary", "InvalidDestination", "LibraryIdentityMismatch",
    "LibraryGenerationMismatch", "InvalidConfiguration", "InvalidMarker", "Library", "Io", "InUse",
};

// The two empty entries stand at Library and Io, for which message() returns the inner error's
// text alone. They must stay, since they hold the place that keeps InUse at its index.
constexpr std::string_view kLocationTexts[] = {
    "library storage is unavailable",
    "library storage is being moved",
    "the selected folder is not a Vexo library",
    "the selected destination cannot contain the Vexo library",
    "the selected library has a different identity",
    "the selected library is not the current copy",
    "library location configuration is invalid: ",
    "library location marker is invalid: ",
    "",
    "",
    "Vexo is already using this library in another session",
};

// Escapes only the quote and the backslash, so a"b becomes "a\"b". Other bytes, line breaks
// included, pass through unchanged; the result is for diagnostics and is not a general JSON string
// writer.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Prints line and column even when they are 0 (no position), unlike json::Error::message(), which
// then leaves them out. Example: Error("expected value", line: 1, column: 1). The byte offset is
// not shown.
std::string json_diagnostic(const json::Error& e) {
    return "Error(" + quoted(e.description) + ", line: " + std::to_string(e.line) +
           ", column: " + std::to_string(e.column) + ")";
}

}  // namespace

// Takes the code as an argument, so a caller must save errno before another call can change it.
// The text from strerror is copied into the string at once.
IoError IoError::from_errno(int code) { return IoError{code, std::strerror(code)}; }

std::string IoError::diagnostic() const {
    return "IoError { code: " + std::to_string(code) + ", message: " + quoted(message) + " }";
}

// Starts from of(), which leaves every payload empty, then fills the one that goes with the kind.
// The other factories here follow the same pattern; setting a kind by hand without its payload
// would give a message that breaks off after its prefix.
LibraryError LibraryError::io_error(IoError e) {
    LibraryError l = of(Kind::Io);
    l.io = std::move(e);
    return l;
}
LibraryError LibraryError::corrupt_index(json::Error e) {
    LibraryError l = of(Kind::CorruptIndex);
    l.json = std::move(e);
    return l;
}
LibraryError LibraryError::cleanup_failed(std::uint64_t n) {
    LibraryError l = of(Kind::CleanupFailed);
    l.failed_files = n;
    return l;
}
LibraryError LibraryError::corrupt_annotation_project(std::string reason) {
    LibraryError l = of(Kind::CorruptAnnotationProject);
    l.reason = std::move(reason);
    return l;
}

// The table text comes first and the payload completes it: cleanup_failed(2) gives "library index
// was updated, but 2 file(s) could not be removed". Kinds without a payload return the table text
// as it stands.
std::string LibraryError::message() const {
    std::string out(kLibraryTexts[static_cast<std::size_t>(kind)]);
    switch (kind) {
        case Kind::Io: out += io.message; break;
        // Ends with the line and column when the JSON error has been located.
        case Kind::CorruptIndex: out += json.message(); break;
        case Kind::CleanupFailed:
            out += std::to_string(failed_files);
            out += " file(s) could not be removed";
            break;
        case Kind::CorruptAnnotationProject: out += reason; break;
        default: break;
    }
    return out;
}

// The name followed by the payload, in parentheses for a wrapped value and in braces for a named
// field: CleanupFailed { failed_files: 2 }. Kinds without a payload give the bare name.
std::string LibraryError::diagnostic() const {
    std::string out(kLibraryNames[static_cast<std::size_t>(kind)]);
    switch (kind) {
        case Kind::Io: return out + "(" + io.diagnostic() + ")";
        case Kind::CorruptIndex: return out + "(" + json_diagnostic(json) + ")";
        case Kind::CleanupFailed: return out + " { failed_files: " + std::to_string(failed_files) + " }";
        case Kind::CorruptAnnotationProject: return out + "(" + quoted(reason) + ")";
        default: return out;
    }
}

// Only the two kinds that wrap another error have a cause; a count or a reason string is not one.
// The cause is a copy, so it may outlive this error.
std::optional<ErrorCause> LibraryError::cause() const {
    if (kind == Kind::Io) return ErrorCause{io};
    if (kind == Kind::CorruptIndex) return ErrorCause{json};
    return std::nullopt;
}

LibraryLocationError LibraryLocationError::of(Kind kind) {
    LibraryLocationError e;
    e.kind = kind;
    return e;
}
LibraryLocationError LibraryLocationError::invalid_configuration(json::Error j) {
    LibraryLocationError e = of(Kind::InvalidConfiguration);
    e.json = std::move(j);
    return e;
}
LibraryLocationError LibraryLocationError::invalid_marker(json::Error j) {
    LibraryLocationError e = of(Kind::InvalidMarker);
    e.json = std::move(j);
    return e;
}
// Keeps the library error whole, so its message and cause come through unchanged; only
// diagnostic() shows the extra layer, as in Library(AssetNotFound).
LibraryLocationError LibraryLocationError::from_library(LibraryError l) {
    LibraryLocationError e = of(Kind::Library);
    e.library = std::move(l);
    return e;
}
LibraryLocationError LibraryLocationError::io_error(IoError io) {
    LibraryLocationError e = of(Kind::Io);
    e.io = std::move(io);
    return e;
}

// The configuration and marker kinds put their prefix before the JSON message. Library and Io
// ignore the table text and return the inner message alone.
std::string LibraryLocationError::message() const {
    std::string out(kLocationTexts[static_cast<std::size_t>(kind)]);
    switch (kind) {
        case Kind::InvalidConfiguration:
        case Kind::InvalidMarker: return out + json.message();
        case Kind::Library: return library.message();
        case Kind::Io: return io.message;
        default: return out;
    }
}

std::string LibraryLocationError::diagnostic() const {
    std::string out(kLocationNames[static_cast<std::size_t>(kind)]);
    switch (kind) {
        case Kind::InvalidConfiguration:
        case Kind::InvalidMarker: return out + "(" + json_diagnostic(json) + ")";
        case Kind::Library: return out + "(" + library.diagnostic() + ")";
        case Kind::Io: return out + "(" + io.diagnostic() + ")";
        default: return out;
    }
}

// A wrapped library error is asked for its own cause, so an I/O failure inside it is reported,
// while the Io kind held directly by this type gives none.
std::optional<ErrorCause> LibraryLocationError::cause() const {
    switch (kind) {
        case Kind::InvalidConfiguration:
        case Kind::InvalidMarker: return ErrorCause{json};
        case Kind::Library: return library.cause();
        // A system error carries no further cause of its own.
        default: return std::nullopt;
    }
}

RecoveryError RecoveryError::io_error(IoError e) {
    RecoveryError r;
    r.kind = Kind::Io;
    r.io = std::move(e);
    return r;
}
// Relies on the default member value of kind being Invalid; changing that default would change
// what this returns.
RecoveryError RecoveryError::invalid() { return RecoveryError{}; }
RecoveryError RecoveryError::encode(json::Error e) {
    RecoveryError r;
    r.kind = Kind::Encode;
    r.json = std::move(e);
    return r;
}
RecoveryError RecoveryError::from_library(LibraryError e) {
    RecoveryError r;
    r.kind = Kind::Library;
    r.library = std::move(e);
    return r;
}

// Library passes its message through without the recovery prefix that the other kinds carry.
std::string RecoveryError::message() const {
    switch (kind) {
        case Kind::Io: return "recording recovery I/O failed: " + io.message;
        case Kind::Invalid: return "recording recovery manifest is invalid";
        case Kind::Encode: return "recording recovery manifest could not be encoded: " + json.message();
        case Kind::Library: return library.message();
    }
    // Reached only if kind holds a value outside the enum, since the switch returns for each named
    // one.
    return {};
}

// The view points into static storage, so it stays valid after the error is gone. The carried io
// does not affect the result, even for Code::Io.
std::string_view VideoProjectError::message() const {
    static constexpr std::string_view codes[] = {
        "VIDEO_PROJECT_INVALID", "VIDEO_PROJECT_SOURCE_CHANGED", "VIDEO_PROJECT_CONFLICT",
        "VIDEO_PROJECT_UNAVAILABLE", "VIDEO_PROJECT_TRASHED", "VIDEO_PROJECT_IO",
    };
    return codes[static_cast<std::size_t>(code)];
}

// Indexed by the enum value: the texts must keep the order of OcrProviderError. The returned view
// refers to static text.
std::string_view message(OcrProviderError e) {
    static constexpr std::string_view texts[] = {
        "remote OCR settings are unavailable",
        "OCR provider profile was not found",
        "OCR provider profile changed; prepare the request again",
        "OCR provider credential is missing",
        "OCR provider credential is invalid",
        "system credential storage is unavailable",
        "OCR provider settings could not be saved",
        "OCR provider request is invalid",
    };
    return texts[static_cast<std::size_t>(e)];
}

// Order follows RemoteOcrError::Kind. The status number is read for HttpStatus only, whose text
// ends in a space to receive it: 503 gives "remote OCR service returned HTTP status 503".
std::string RemoteOcrError::message() const {
    static constexpr std::string_view texts[] = {
        "remote OCR client could not be initialized",
        "remote OCR endpoint is not allowed",
        "remote OCR model is invalid",
        "remote OCR credential is invalid",
        "OCR image is not a PNG",
        "OCR image exceeds the size limit",
        "remote OCR request failed",
        "remote OCR service returned HTTP status ",
        "remote OCR response exceeds the size limit",
        "remote OCR response could not be read",
        "remote OCR response has an invalid format",
        "remote OCR response contained no text",
    };
    std::string out(texts[static_cast<std::size_t>(kind)]);
    if (kind == Kind::HttpStatus) out += std::to_string(status);
    return out;
}

}  // namespace vexo::records
