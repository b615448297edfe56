// The one error type of the JSON layer: syntax faults of the text and reading faults of records.
// Its message is the description, followed by " at line L column C" when a position is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::json {

inline constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

struct Error {
    std::string description;
    // Byte offset of the point where reading stopped (kNoOffset when unknown, as for parsed values);
    // line and column are filled from it by locate(). Line 0 means no position.
    std::size_t offset = kNoOffset;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    // "description at line L column C", or the description alone without a position.
    std::string message() const;
    bool operator==(const Error&) const = default;
};

// Fills line and column from offset: line is 1 plus the newlines before the line holding the
// point, column the number of bytes from that line's start up to the point (the last byte read).
void locate(Error& error, std::string_view source);

}  // namespace vexo::json
