/*
 * Starts the program as a child and hands back its exit status, both output streams and peak
 * memory, and supplies the folders, images and HTTPS server that tests feed it. run() blocks until
 * the child ends, so a test's server answers from a thread of its own meanwhile. That thread and
 * the test share the reply table and the request list under one mutex. Replies have to be
 * registered before the run that needs them.
 */
#include "vexo-ocr/tests/program/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

extern char** environ;

namespace vexo::ocr::test {
namespace fs = std::filesystem;

fs::path program() { return fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr"; }

namespace {

// Reads from the current offset until end of file or an error, so the caller has to rewind first.
std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

// Builds the child's environment and arguments, spawns it, waits without a time limit and reads
// the captured streams back. If the spawn fails, status keeps its initial -1.
Outcome run(const std::vector<std::string>& args, const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // Split at the first '=', so a value may contain more of them.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Tests see plain text unless they ask for styles.
    env.erase("CLICOLOR_FORCE");
    // Removal comes before the additions, so a name given in both unset and env ends up set. A
    // test can likewise bring CLICOLOR_FORCE back through env.
    for (const auto& name : options.unset) env.erase(name);
    for (const auto& [k, v] : options.env) env[k] = v;

    std::vector<std::string> argv_text;
    // The "--" ends unshare's own options. unshare then replaces itself with the program, so the
    // status and memory reported are the program's.
    if (options.no_network) argv_text = {"/usr/bin/unshare", "-n", "--"};
    argv_text.push_back(program().string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, which must not change or grow until the
    // spawn is done. The same holds for envp and env_text.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard output and error go to files, so a large output never blocks the child.
    TempDir capture;
    const fs::path out_path = capture / "out", err_path = capture / "err";
    // Opened for reading as well, because the parent reads the output back through the same
    // descriptor.
    const int out_fd = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input gets end of file at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // Changes the folder in the child only; the test's own relative paths keep their meaning.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // wait4 reports this child alone, whereas getrusage(RUSAGE_CHILDREN) would give the
        // largest of all children so far.
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        result.max_rss_kb = usage.ru_maxrss;
        // Death by a signal is reported as shells do: SIGSEGV, signal 11, gives 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    // The child wrote through duplicates that share this file offset, which therefore stood at the
    // end until the rewind above.
    result.out = drain(out_fd);
    result.err = drain(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

// mkdtemp creates the folder and puts its unique name in place of the X's, in pattern itself.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vexo-ocr-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

void render_text(const fs::path& out, const std::vector<std::string>& lines, const std::string& font, int pointsize,
                 const std::string& extra) {
    // The text goes on the command line: the system's ImageMagick policy refuses "@file" texts.
    std::string text;
    // Lines are joined with a backslash and an n, which ImageMagick's label turns into a line
    // break.
    for (const auto& line : lines) {
        if (!text.empty()) text += "\\n";
        // Two readers need escaping. For the shell a quote closes the string, adds an escaped
        // quote and reopens it: it's becomes it'\''s. ImageMagick needs its backslashes doubled;
        // the shell leaves them alone inside single quotes.
        for (char c : line) text += c == '\'' ? std::string("'\\''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // extra goes in unquoted after the label and the border, so it may hold several options that
    // act on the finished picture.
    const std::string command = "convert -background white -fill black -font '" + font + "' -pointsize " +
                                std::to_string(pointsize) + " label:'" + text +
                                "' -bordercolor white -border 40 " + extra + " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("convert failed: " + command);
}

std::string texts_without_spaces(const std::string& json_line) {
    std::string joined;
    // Matches only the compact form with no space after the colon, so pretty-printed JSON yields
    // nothing.
    for (std::size_t at = json_line.find("\"text\":\""); at != std::string::npos;
         at = json_line.find("\"text\":\"", at + 1)) {
        // The marker "text":" is 8 characters long, so the value starts at at + 8.
        for (std::size_t i = at + 8; i < json_line.size() && json_line[i] != '"'; ++i) {
            // An escape is reduced to the character after the backslash, so an escaped quote
            // doesn't end the value.
            if (json_line[i] == '\\') ++i;
            if (json_line[i] != ' ') joined += json_line[i];
        }
    }
    return joined;
}

// --- HTTPS server --------------------------------------------------------------------------------------

HttpsServer::HttpsServer() {
    // A client that gives up mid-reply must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path key = dir_ / "key.pem", cert = dir_ / "cert.pem";
    // Clients check an IP address against subjectAltName, so the common name alone would not be
    // enough.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" +
                                cert.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS context failed");
    ctx_ = ctx;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, read back below, so tests running side by side
    // don't collide.
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because loop() uses the context and the listener. A client that connects
    // earlier waits in the listen backlog.
    thread_ = std::thread([this] { loop(); });
}

HttpsServer::~HttpsServer() {
    // The thread has to be joined before the socket and context it uses are released. An idle loop
    // sees the flag within 100 ms.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
fs::path HttpsServer::ca_file() const { return dir_ / "cert.pem"; }

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Serves one connection at a time and one request on each, then closes it.
void HttpsServer::loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The timeout is what lets the loop look at stop_ again when no client comes.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that goes silent would otherwise hold this thread, and with it the destructor's
        // join.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        // A client that breaks off the handshake leaves no entry in requests_.
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            // "GET /a HTTP/1.1" has spaces at 3 and 6, which gives the path "/a".
            const auto first_space = head.find(' ');
            const auto second_space = head.find(' ', first_space + 1);
            if (first_space != std::string::npos && second_space != std::string::npos) {
                const std::string path = head.substr(first_space + 1, second_space - first_space - 1);
                Reply reply{404, "not found", ""};
                {
                    // Held only for the lookup, not for the slow write. The request is recorded
                    // before the reply goes out, so a client that has its answer is already in the
                    // list.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(path);
                    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
                }
                std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
                if (!reply.location.empty()) response += "Location: " + reply.location + "\r\n";
                response += "\r\n" + reply.body;
                // SSL_write takes an int length, so large bodies go out in pieces of at most 1
                // MiB.
                for (std::size_t sent = 0; sent < response.size();) {
                    const int n = SSL_write(ssl, response.data() + sent, static_cast<int>(std::min<std::size_t>(
                                                                             response.size() - sent, 1 << 20)));
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            SSL_shutdown(ssl);
        }
        // SSL_set_fd doesn't hand over ownership of the descriptor, so it is closed separately.
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace vexo::ocr::test
