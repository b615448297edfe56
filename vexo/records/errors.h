// The program's own failure values and their fixed English messages (lower case, no final period;
// a wrapping variant either prefixes its text and ": " or shows its inner message unchanged).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vexo/records/json/error.h"

namespace vexo::records {

// An operating-system failure as the file layer reports it.
struct IoError {
    int code = 0;         // errno, 0 when not from the system
    std::string message;  // the system's description
    static IoError from_errno(int code);
    std::string diagnostic() const;
    bool operator==(const IoError&) const = default;
};

// The underlying cause of an error, when it has one.
using ErrorCause = std::variant<IoError, json::Error>;

struct LibraryError {
    enum class Kind : std::uint8_t {
        AssetNotFound, TagNotFound, InvalidOcrText, UnsupportedOcrRecord, OcrTextChanged,
        OcrCorrectionNeedsConfirmation, InvalidFilename, FilenameInUse, InvalidTagName, TagAlreadyExists,
        TagChanged, CommittedRenameSyncFailed, DuplicateIndexEntry, AssetFileMissing, AssetFileStillPresent,
        InvalidReplacementFile, InvalidImageDimensions, Io, CorruptIndex, CleanupFailed,
        UnsupportedAnnotationAsset, AnnotationProjectAlreadyExists, IncompleteAnnotationProject,
        CorruptAnnotationProject, StaleAnnotationProject, AnnotationRevisionMismatch,
    };
    Kind kind = Kind::AssetNotFound;
    IoError io;                      // Io
    json::Error json;                // CorruptIndex
    std::uint64_t failed_files = 0;  // CleanupFailed
    std::string reason;              // CorruptAnnotationProject

    static LibraryError of(Kind kind) { return LibraryError{kind, {}, {}, 0, {}}; }
    static LibraryError io_error(IoError e);
    static LibraryError corrupt_index(json::Error e);
    static LibraryError cleanup_failed(std::uint64_t failed_files);
    static LibraryError corrupt_annotation_project(std::string reason);

    std::string message() const;
    std::string diagnostic() const;
    std::optional<ErrorCause> cause() const;
};

struct LibraryLocationError {
    enum class Kind : std::uint8_t {
        Unavailable, Migrating, InvalidLibrary, InvalidDestination, LibraryIdentityMismatch,
        LibraryGenerationMismatch, InvalidConfiguration, InvalidMarker, Library, Io,
        InUse,  // another process holds the library
    };
    Kind kind = Kind::Unavailable;
    json::Error json;      // InvalidConfiguration, InvalidMarker
    LibraryError library;  // Library
    IoError io;            // Io

    static LibraryLocationError of(Kind kind);
    static LibraryLocationError invalid_configuration(json::Error e);
    static LibraryLocationError invalid_marker(json::Error e);
    static LibraryLocationError from_library(LibraryError e);
    static LibraryLocationError io_error(IoError e);

    std::string message() const;
    std::string diagnostic() const;
    std::optional<ErrorCause> cause() const;
};

struct RecoveryError {
    enum class Kind : std::uint8_t { Io, Invalid, Encode, Library };
    Kind kind = Kind::Invalid;
    IoError io;
    json::Error json;
    LibraryError library;

    static RecoveryError io_error(IoError e);
    static RecoveryError invalid();
    static RecoveryError encode(json::Error e);
    static RecoveryError from_library(LibraryError e);
    std::string message() const;
};

struct VideoProjectError {
    enum class Code : std::uint8_t { Invalid, SourceChanged, Conflict, Unavailable, Trashed, Io };
    Code code = Code::Invalid;
    IoError io;  // carried, never shown
    std::string_view message() const;  // the upper-case code
};

enum class OcrProviderError : std::uint8_t {
    SettingsUnavailable, ProfileNotFound, ProfileChanged, CredentialMissing, CredentialInvalid,
    CredentialStorageUnavailable, SettingsNotSaved, InvalidRequest,
};
std::string_view message(OcrProviderError e);

struct RemoteOcrError {
    enum class Kind : std::uint8_t {
        ClientUnavailable, EndpointNotAllowed, InvalidModel, InvalidCredential, ImageNotPng, ImageTooLarge,
        RequestFailed, HttpStatus, ResponseTooLarge, ResponseUnreadable, InvalidResponse, NoText,
    };
    Kind kind = Kind::RequestFailed;
    std::uint16_t status = 0;  // HttpStatus
    std::string message() const;
};

}  // namespace vexo::records
