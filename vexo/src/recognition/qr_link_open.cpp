/*
 * Starts a link opener as a child process and polls until it exits or the time limit passes. Only
 * exit status 0 counts as success. On a timeout or a failed wait the child is killed if its
 * command line still names the opener. Otherwise a separate thread waits for it, so the caller
 * does not block on a program that may run for hours.
 */
#include "vexo/src/recognition/qr_link_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/panic.h"

extern char** environ;

namespace vexo::recognition {
namespace {

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }  // resumes after signals

}  // namespace

// Matches the name in either of the first two arguments, because a script started through its
// interpreter line shows the shell first. For "/bin/sh", NUL, "/usr/bin/xdg-open", NUL the zeros
// are at 7 and 25, so the second argument is the 17 characters from 8. An exited but unreaped
// child reads as an empty command line, matches nothing and gives false.
bool stop_link_opener(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!in) return false;
    const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return false;
    const size_t zero = cmdline.find('\0');
    const std::string first = file_name(cmdline.substr(0, zero));
    std::optional<std::string> second;
    if (zero != std::string::npos) {
        const size_t next = cmdline.find('\0', zero + 1);
        second = file_name(cmdline.substr(zero + 1, next == std::string::npos ? std::string::npos : next - zero - 1));
    }
    const bool shell = first == "busybox" || first == "dash" || first == "bash" || first == "sh";
    if (first != "xdg-open" && !(second && *second == "xdg-open" && shell)) return false;
    if (::kill(pid, SIGKILL) != 0) return false;
    // SIGKILL takes effect asynchronously, so the child is polled for about 250 ms (25 times 10
    // ms). False after that leaves the reaping to the caller.
    for (int i = 0; i < 25; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return errno == ECHILD;  // not ours to wait for any more
        sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void reap_later(pid_t pid) {
    auto reaper = spawn_thread("vexo-link-reaper", [pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
    // Dropping the handle leaves the thread to end with the child.
    if (!reaper.ok()) log::warn("vexo_lib::qr", "the link opener cannot be waited for: {}", reaper.error());
}

Result<void, std::string> open_qr_link(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const auto fail = [] { return Result<void, std::string>(Err{std::string(kQrOpenFailed)}); };
    if (argv.empty()) return fail();
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return fail();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Without this a browser started by the opener could keep this process's inherited descriptors
    // open long after the call.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            if (!stop_link_opener(pid)) reap_later(pid);
            return fail();
        }
        // Death by a signal fails too, since WIFEXITED is then false.
        if (r == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            return fail();
        }
        // Checked after waitpid, so even a zero limit polls the child once.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!stop_link_opener(pid)) reap_later(pid);
            return fail();
        }
        sleep_for(std::chrono::milliseconds(25));
    }
}

Result<void, std::string> open_link_with_xdg_open(const std::string& link) {
    return open_qr_link({"xdg-open", link}, kLinkOpenerLimit);
}

}  // namespace vexo::recognition
