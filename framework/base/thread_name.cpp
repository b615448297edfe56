#include "framework/base/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexo {
namespace {
thread_local std::string t_name;
}

std::string system_thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;
    if (name.size() <= limit) return std::string(name);
    std::size_t cut = limit;
    // Step back over continuation bytes so a multi-byte character is never split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    t_name.assign(name);
    pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

std::string current_thread_name() {
    if (!t_name.empty()) return t_name;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
    return "unnamed";
}

}  // namespace vexo
