#include "framework/shared_buffer.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "framework/app_internal.h"
#include "framework/base/log.h"

namespace vexo::fw {
namespace {

constexpr std::string_view kTarget = "vexo_fw::shared_buffer";
constexpr const char* kMessageName = "vexo-shared-buffer";  // as the web extension reads it

std::string system_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

Result<SharedBuffer, std::string> SharedBuffer::create(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size();
    if (size == 0) return err(std::string("nothing to share"));
    const int fd = memfd_create("vexo-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return err(system_error("memfd_create"));
    SharedBuffer buffer(fd, size);
    if (ftruncate(fd, off_t(size)) != 0) return err(system_error("ftruncate"));
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return err(system_error("mmap"));
    auto* at = static_cast<std::uint8_t*>(map);
    for (const auto& part : parts) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    munmap(map, size);
    // The reader's mapping would fault on pages cut away, and sees every later write: neither can
    // happen once sealed.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return err(system_error("sealing"));
    return buffer;
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

SharedBuffer::~SharedBuffer() {
    if (fd_ >= 0) close(fd_);
}

Result<void, std::string> share_with_page(const App& app, std::string_view label, std::string_view name,
                                          const SharedBuffer& buffer) {
    if (!app.on_main_thread()) return err(std::string("pages are handed shared bytes on the main thread only"));
    if (!buffer) return err(std::string("no shared bytes"));
    auto record = app.impl()->find_window(label);
    if (!record || !record->view) return err(fmt::format("no page in the window \"{}\"", label));
    GError* error = nullptr;
    GUnixFDList* fds = g_unix_fd_list_new();
    if (g_unix_fd_list_append(fds, buffer.fd(), &error) < 0) {  // a copy of the descriptor
        std::string text = error ? error->message : "the descriptor could not be passed";
        g_clear_error(&error);
        g_object_unref(fds);
        return err(std::move(text));
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kMessageName, g_variant_new("(st)", std::string(name).c_str(), guint64(buffer.size())), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(record->view, message, nullptr, nullptr, nullptr);  // takes the message
    log::debug(kTarget, "[window] shared bytes handed to the page label={} bytes={}", label, buffer.size());
    return {};
}

namespace detail {

void use_web_extensions(AppImpl& app) {
    std::error_code failed;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return;
    const auto folder = program.parent_path() / "web-extensions";
    if (!std::filesystem::is_directory(folder, failed)) return;
    webkit_web_context_set_web_extensions_directory(app.web_context, folder.c_str());
}

}  // namespace detail
}  // namespace vexo::fw
