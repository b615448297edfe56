// A text that must not outlive its use: an API key on its way to or from the keyring. Its bytes live
// in pages of their own that are locked in memory (never swapped out, left out of core dumps) and
// zeroed when the value is dropped or replaced; moves hand the pages over without copying them, and
// there is no way to print it or turn it into a std::string by accident.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexo::records {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    // Takes the text and wipes the caller's copy.
    explicit SecretString(std::string&& text);
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    // The bytes, for the one place that hands them on (the keyring); never for logs or messages.
    std::string_view reveal() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Appends within the pages held (growing them when needed, the old ones wiped).
    void append(std::string_view text);

private:
    void reserve(std::size_t capacity);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes of the mapping
};

// Overwrites `text`'s whole buffer with zeros, then empties it.
void wipe(std::string& text);

}  // namespace vexo::records
