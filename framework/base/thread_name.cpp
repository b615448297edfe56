#include "framework/base/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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
    // A thread that GLib, WebKit or another library started and named has only its system name.
    // A thread nobody named carries the name it inherited, the process's own: that is no name.
    char name[16] = {}, process[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
    if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
        if (std::fgets(process, sizeof process, comm)) process[std::strcspn(process, "\n")] = '\0';
        std::fclose(comm);
    }
    if (std::strcmp(name, process) == 0) return "unnamed";
    return name;
}

}  // namespace vexo
