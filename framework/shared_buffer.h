#pragma once
// Bytes handed to a page without a copy through the web engine: a sealed memory file that the
// page's web process maps (framework/web_extension) and the page takes once, as an ArrayBuffer,
// with `window.__vexoSharedBuffer(name)`. A page that finds none fetches the bytes its own way.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::fw {

class SharedBuffer {
public:
    // The parts one after the other; any thread.
    static Result<SharedBuffer, std::string> create(std::initializer_list<std::span<const std::uint8_t>> parts);
    SharedBuffer() = default;
    SharedBuffer(SharedBuffer&& other) noexcept;
    SharedBuffer& operator=(SharedBuffer&& other) noexcept;
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    ~SharedBuffer();

    explicit operator bool() const { return fd_ >= 0; }
    std::size_t size() const { return size_; }
    int fd() const { return fd_; }

private:
    SharedBuffer(int fd, std::size_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Main thread. The page of `label` may take the bytes under `name` from now on, ahead of any
// script or event sent to it afterwards. A page that is not loaded yet never sees them.
Result<void, std::string> share_with_page(const App& app, std::string_view label, std::string_view name,
                                          const SharedBuffer& buffer);

namespace detail {
struct AppImpl;
// When the web views' engine is made: its web processes load the program's web extension, from
// "web-extensions" beside the program, when it is there.
void use_web_extensions(AppImpl& app);
}  // namespace detail

}  // namespace vexo::fw
