// A fault injector for the fault journeys, loaded with LD_PRELOAD: it counts the program's calls
// of chosen kinds on paths that match a pattern and, at the n-th one, kills the process with
// SIGKILL or fails the call with an errno, before the call is made. Armed by the environment
// (read once, then removed, so no child process loads it):
//   VEXO_FAULT_OPS      the kinds counted, comma-separated: rename, open, write, fsync, link
//                       (hard and symbolic links, on the new name)
//   VEXO_FAULT_PATH     an fnmatch pattern ('*' crosses '/') on the absolute path; a rename
//                       matches on either of its two paths
//   VEXO_FAULT_CONTROL  a file "GENERATION N ACTION" read at every matching call; ACTION is
//                       "kill", an errno name (EIO, ENOSPC, EMFILE, ...) or "count". The count
//                       restarts when GENERATION changes; without the file nothing is counted.
//   VEXO_FAULT_LOG      every counted call appends "KIND PATH", and a fault "fault KIND PATH"
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { OP_RENAME = 1, OP_OPEN = 2, OP_WRITE = 4, OP_FSYNC = 8, OP_LINK = 16 };

static int armed_ops;
static char pattern[PATH_MAX];
static char control[PATH_MAX];
static char log_path[PATH_MAX];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long generation = -1;
static long counted;

static void copy_env(const char* name, char* out, size_t size) {
    const char* v = getenv(name);
    if (v) snprintf(out, size, "%s", v);
}

__attribute__((constructor)) static void arm(void) {
    const char* ops = getenv("VEXO_FAULT_OPS");
    if (ops) {
        if (strstr(ops, "rename")) armed_ops |= OP_RENAME;
        if (strstr(ops, "open")) armed_ops |= OP_OPEN;
        if (strstr(ops, "write")) armed_ops |= OP_WRITE;
        if (strstr(ops, "fsync")) armed_ops |= OP_FSYNC;
        if (strstr(ops, "link")) armed_ops |= OP_LINK;
    }
    copy_env("VEXO_FAULT_PATH", pattern, sizeof pattern);
    copy_env("VEXO_FAULT_CONTROL", control, sizeof control);
    copy_env("VEXO_FAULT_LOG", log_path, sizeof log_path);
    if (!pattern[0] || !control[0]) armed_ops = 0;
    unsetenv("LD_PRELOAD");
    unsetenv("VEXO_FAULT_OPS");
    unsetenv("VEXO_FAULT_PATH");
    unsetenv("VEXO_FAULT_CONTROL");
    unsetenv("VEXO_FAULT_LOG");
}

// Raw system calls: the shim's own file work must not pass through its own wrappers.
static int raw_open(const char* path, int flags, mode_t mode) {
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode);
}

static void append_log(const char* kind, const char* path, int fault) {
    if (!log_path[0]) return;
    char line[PATH_MAX + 64];
    int n = snprintf(line, sizeof line, "%s%s %s\n", fault ? "fault " : "", kind, path);
    if (n <= 0) return;
    if (n >= (int)sizeof line) n = (int)sizeof line - 1;
    int fd = raw_open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    (void)syscall(SYS_write, fd, line, (size_t)n);
    (void)syscall(SYS_close, fd);
}

static int errno_named(const char* name) {
    static const struct { const char* name; int code; } known[] = {
        {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
        {"EROFS", EROFS},   {"EACCES", EACCES}, {"EDQUOT", EDQUOT}, {"ENOMEM", ENOMEM},
        {"EINTR", EINTR},
    };
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(known[i].name, name) == 0) return known[i].code;
    return EIO;
}

// 0: go on with the call; otherwise the errno to fail it with (a kill never returns).
static int decide(int op, const char* kind, const char* path) {
    if (!(armed_ops & op) || !path || fnmatch(pattern, path, 0) != 0) return 0;
    int saved = errno;
    char text[256] = {0};
    int fd = raw_open(control, O_RDONLY, 0);
    if (fd < 0) {
        errno = saved;
        return 0;
    }
    long got = syscall(SYS_read, fd, text, sizeof text - 1);
    (void)syscall(SYS_close, fd);
    long gen = 0, n = 0;
    char action[32] = {0};
    if (got <= 0 || sscanf(text, "%ld %ld %31s", &gen, &n, action) != 3) {
        errno = saved;
        return 0;
    }
    int code = 0;
    pthread_mutex_lock(&lock);
    if (gen != generation) {
        generation = gen;
        counted = 0;
    }
    const int hit = strcmp(action, "count") != 0 && ++counted == n;
    append_log(kind, path, hit);
    pthread_mutex_unlock(&lock);
    if (hit) {
        if (strcmp(action, "kill") == 0) {
            syscall(SYS_kill, getpid(), SIGKILL);
            for (;;) pause();
        }
        code = errno_named(action);
    }
    errno = saved;
    return code;
}

// The absolute path `at` names relative to `dirfd`, into `out`.
static const char* resolve(int dirfd, const char* at, char* out, size_t size) {
    if (!at) return NULL;
    if (at[0] == '/') return at;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return at;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0) return at;
        base[n] = 0;
    }
    snprintf(out, size, "%s/%s", base, at);
    return out;
}

static const char* fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n <= 0) return NULL;
    out[n] = 0;
    return out;
}

#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static int rename_fault(int olddir, const char* from, int newdir, const char* to) {
    if (!(armed_ops & OP_RENAME)) return 0;
    char a[PATH_MAX], b[PATH_MAX];
    const char* target = resolve(newdir, to, b, sizeof b);
    if (target && fnmatch(pattern, target, 0) == 0) return decide(OP_RENAME, "rename", target);
    return decide(OP_RENAME, "rename", resolve(olddir, from, a, sizeof a));
}

int rename(const char* from, const char* to) {
    REAL(rename);
    int e = rename_fault(AT_FDCWD, from, AT_FDCWD, to);
    if (e) return errno = e, -1;
    return real_rename(from, to);
}

int renameat(int olddir, const char* from, int newdir, const char* to) {
    REAL(renameat);
    int e = rename_fault(olddir, from, newdir, to);
    if (e) return errno = e, -1;
    return real_renameat(olddir, from, newdir, to);
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned int flags) {
    REAL(renameat2);
    int e = rename_fault(olddir, from, newdir, to);
    if (e) return errno = e, -1;
    return real_renameat2(olddir, from, newdir, to, flags);
}

static int open_fault(int dirfd, const char* path) {
    if (!(armed_ops & OP_OPEN)) return 0;
    char full[PATH_MAX];
    return decide(OP_OPEN, "open", resolve(dirfd, path, full, sizeof full));
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

// openat in both its names, and open as openat from the working folder; the mode is read only
// when the flags carry one.
#define OPEN_AT(name)                                       \
    int name(int dirfd, const char* path, int flags, ...) { \
        REAL(name);                                         \
        va_list ap;                                         \
        va_start(ap, flags);                                \
        mode_t mode = mode_of(flags, ap);                   \
        va_end(ap);                                         \
        int e = open_fault(dirfd, path);                    \
        if (e) return errno = e, -1;                        \
        return real_##name(dirfd, path, flags, mode);       \
    }
#define OPEN(name, at)                          \
    int name(const char* path, int flags, ...) { \
        va_list ap;                             \
        va_start(ap, flags);                    \
        mode_t mode = mode_of(flags, ap);       \
        va_end(ap);                             \
        return at(AT_FDCWD, path, flags, mode); \
    }
OPEN_AT(openat)
OPEN_AT(openat64)
OPEN(open, openat)
OPEN(open64, openat64)

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write);
    if (armed_ops & OP_WRITE) {
        char path[PATH_MAX];
        int e = decide(OP_WRITE, "write", fd_path(fd, path, sizeof path));
        if (e) return errno = e, -1;
    }
    return real_write(fd, buf, count);
}

static int fsync_fault(int fd) {
    if (!(armed_ops & OP_FSYNC)) return 0;
    char path[PATH_MAX];
    return decide(OP_FSYNC, "fsync", fd_path(fd, path, sizeof path));
}

int fsync(int fd) {
    REAL(fsync);
    int e = fsync_fault(fd);
    if (e) return errno = e, -1;
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    int e = fsync_fault(fd);
    if (e) return errno = e, -1;
    return real_fdatasync(fd);
}

static int link_fault(int newdir, const char* to) {
    if (!(armed_ops & OP_LINK)) return 0;
    char full[PATH_MAX];
    return decide(OP_LINK, "link", resolve(newdir, to, full, sizeof full));
}

int link(const char* from, const char* to) {
    REAL(link);
    int e = link_fault(AT_FDCWD, to);
    if (e) return errno = e, -1;
    return real_link(from, to);
}

int linkat(int olddir, const char* from, int newdir, const char* to, int flags) {
    REAL(linkat);
    int e = link_fault(newdir, to);
    if (e) return errno = e, -1;
    return real_linkat(olddir, from, newdir, to, flags);
}

int symlink(const char* target, const char* to) {
    REAL(symlink);
    int e = link_fault(AT_FDCWD, to);
    if (e) return errno = e, -1;
    return real_symlink(target, to);
}

int symlinkat(const char* target, int newdir, const char* to) {
    REAL(symlinkat);
    int e = link_fault(newdir, to);
    if (e) return errno = e, -1;
    return real_symlinkat(target, newdir, to);
}
