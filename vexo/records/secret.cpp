#include "vexo/records/secret.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace vexo::records {

void wipe(std::string& text) {
    // The whole capacity: an earlier, longer value may have left bytes past the current size.
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

SecretString::SecretString(std::string_view text) : size_(text.size()) {
    if (size_ == 0) return;
    data_ = std::make_unique<char[]>(size_);
    std::memcpy(data_.get(), text.data(), size_);
}

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) { wipe(text); }

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretString::~SecretString() { clear(); }

void SecretString::clear() {
    if (data_) OPENSSL_cleanse(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

}  // namespace vexo::records
