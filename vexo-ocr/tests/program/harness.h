// Running the real vexo-ocr program in tests: a child with chosen arguments, environment and working
// folder, its standard streams captured; temporary folders; images rendered with ImageMagick; and a
// small HTTPS server on 127.0.0.1 with a self-signed certificate, counting the requests it answers.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexo::ocr::test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the child's peak resident memory
};

struct RunOptions {
    std::filesystem::path cwd;                      // empty: the test's own
    std::map<std::string, std::string> env;         // added to (or replacing in) the test's environment
    std::vector<std::string> unset;                 // removed from it
    bool no_network = false;                        // run inside a new network namespace (unshare -n)
};

std::filesystem::path program();
Outcome run(const std::vector<std::string>& args, const RunOptions& options = {});

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

// Renders lines of text (black on white unless given) into an image whose format follows the extension.
void render_text(const std::filesystem::path& out, const std::vector<std::string>& lines, const std::string& font,
                 int pointsize = 36, const std::string& extra = "");
inline constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kChineseFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The texts of a compact record line, joined, with all spaces removed.
std::string texts_without_spaces(const std::string& json_line);

class HttpsServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string location;  // for redirects
    };
    HttpsServer();
    ~HttpsServer();
    void serve(const std::string& path, Reply reply);
    std::string base_url() const;            // https://127.0.0.1:PORT
    std::filesystem::path ca_file() const;   // the self-signed certificate, to trust
    std::vector<std::string> requests() const;

private:
    void loop();
    TempDir dir_;
    int listener_ = -1;
    int port_ = 0;
    void* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vexo::ocr::test
