// The desktop keyring for tests: gnome-keyring-daemon on the test session's private bus, unlocked
// from standard input, and the entries of the OCR provider service read and written with
// secret-tool (never through the program's own keyring code).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace vexo::test::keyring {

inline constexpr const char* kService = "io.quorin.vexo.ocr-provider";

// Runs a shell command; its standard output.
inline std::string sh(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The accounts of our service in the keyring.
inline std::set<std::string> accounts() {
    std::set<std::string> out;
    std::istringstream lines(sh(std::string("secret-tool search --all service ") + kService + " 2>&1"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("attribute.account = ")) out.insert(line.substr(20));
    return out;
}
inline std::string key_of(const std::string& account) {
    return sh(std::string("secret-tool lookup service ") + kService + " account '" + account + "' 2>/dev/null");
}
inline void store_key(const std::string& account, const std::string& key) {
    sh("printf %s '" + key + "' | secret-tool store --label=k service " + kService + " account '" + account + "'");
}
inline void clear_keys() { sh(std::string("secret-tool clear service ") + kService + " 2>/dev/null"); }
inline void start_keyring() {
    sh("mkdir -p \"$XDG_DATA_HOME/keyrings\"");
    sh("printf test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1");
    for (int i = 0; i < 100; ++i) {
        store_key("probe", "x");
        if (key_of("probe") == "x") break;
        ::usleep(100000);
    }
    sh(std::string("secret-tool clear service ") + kService + " account probe 2>/dev/null");
}
// The daemon serving the bus name.
inline std::string keyring_pid() {
    return sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
              "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets "
              "| sed -E 's/.*uint32 ([0-9]+).*/\\1/' | tr -d '\\n'");
}
// Locking needs no password; unlocking does, so the daemon this test started is started anew
// (unlocked from standard input again).
inline void lock_keyring(bool locked) {
    if (locked) {
        sh("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
           "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null");
        return;
    }
    const std::string pid = keyring_pid();
    ASSERT_FALSE(pid.empty());
    sh("kill " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done");
    start_keyring();
}

}  // namespace vexo::test::keyring
