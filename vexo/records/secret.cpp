#include "vexo/records/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

namespace vexo::records {
namespace {

std::size_t page_rounded(std::size_t n) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// Pages of their own, so that locking and unlocking them never touches another value's memory.
// A lock that the limit refuses still leaves a working buffer: the secret is then merely pageable.
char* map_locked(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::mlock(p, bytes);
    (void)::madvise(p, bytes, MADV_DONTDUMP);
    return static_cast<char*>(p);
}

void unmap_wiped(char* p, std::size_t bytes) {
    if (!p) return;
    OPENSSL_cleanse(p, bytes);
    (void)::munlock(p, bytes);
    ::munmap(p, bytes);
}

}  // namespace

void wipe(std::string& text) {
    // The whole capacity: an earlier, longer value may have left bytes past the current size.
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

SecretString::SecretString(std::string_view text) { append(text); }

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) { wipe(text); }

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

SecretString::~SecretString() { clear(); }

void SecretString::clear() {
    unmap_wiped(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void SecretString::reserve(std::size_t capacity) {
    if (capacity <= mapped_) return;
    const std::size_t bytes = page_rounded(capacity);
    char* grown = map_locked(bytes);
    if (size_ > 0) std::memcpy(grown, data_, size_);
    unmap_wiped(data_, mapped_);
    data_ = grown;
    mapped_ = bytes;
}

void SecretString::append(std::string_view text) {
    if (text.empty()) return;
    reserve(size_ + text.size());
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
}

}  // namespace vexo::records
