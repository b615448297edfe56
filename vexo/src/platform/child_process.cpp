/*
 * Spawns a helper with its output and error streams on two pipes, drains both with poll, then
 * reaps the child. One steady-clock deadline covers the reading and the waiting, so time spent on
 * output shortens what is left for the exit. Passing it kills and reaps the child and discards the
 * output collected so far.
 */
#include "vexo/src/platform/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vexo::platform {
namespace {

// Closes whatever is still open on every return path; -1 marks an end that is not open or was
// already closed.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Expects a status from a finished child: either a normal exit or a signal, since waitpid is
// called here without asking for stopped children.
std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    return name ? fmt::format("signal: {} (SIG{})", sig, name) : fmt::format("signal: {}", sig);
}

}  // namespace

Result<ChildOutput, std::string> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Pipe out, errp;
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 places on
    // 1 and 2 do not carry the flag and survive.
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(errp.fd, O_CLOEXEC) != 0) return err(std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errp.fd[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error code directly, so the text is taken from rc and not from
    // errno.
    if (rc != 0) return err(std::string(std::strerror(rc)));
    ::close(out.fd[1]);
    ::close(errp.fd[1]);
    // The parent must give up its write ends, or the reads would never see end of file. Setting -1
    // keeps the destructor from closing the numbers twice.
    out.fd[1] = errp.fd[1] = -1;

    ChildOutput result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    // Both pipes are watched together, because a child blocked on one full pipe would never finish
    // the other.
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {errp.fd[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        // The remaining time is computed anew on each pass, so interrupting signals cannot stretch
        // the limit.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the finished stream drops out while the
                // other goes on; Pipe still owns the real descriptor and closes it.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    if (timed_out) {
        ::kill(pid, SIGKILL);
        // The killed child is still waited for, otherwise it would remain as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return err(std::string(kChildTimedOut));
    }
    // Both outputs closed: the child is ending; a child that closed them early still gets the
    // rest of the limit before it is killed.
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return err(std::string(std::strerror(errno)));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return err(std::string(kChildTimedOut));
        }
        ::usleep(2000);
    }
    result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.status = wait_status_text(status);
    return result;
}

}  // namespace vexo::platform
