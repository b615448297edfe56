// SHA-256 digests as the records carry them: 64 lowercase hexadecimal digits. One-shot over a
// buffer, or fed in pieces (a file read in chunks, the parts of a revision digest).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexo::records {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher then starts again from empty.
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
std::string hex_lower(const std::uint8_t* bytes, std::size_t count);
// Exactly 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace vexo::records
