// One remote recognition of a 4 MiB PNG, as the user waits for it in the running program (the
// body built, posted over TLS to 127.0.0.1, the reply read), next to the curl program posting the
// same body to the same server: one curl process per request, as a script would run it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vexo/src/recognition/remote_ocr.h"
#include "vexo/tests/unit/recognition/remote_ocr/chat_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 2 : 15;
    // A PNG signature followed by incompressible bytes: the client checks only the signature, and
    // random bytes keep any layer from shrinking the 4 MiB.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::mt19937_64 random(42);
    png.resize(4 << 20);
    for (std::size_t i = 8; i < png.size(); i += 8) {
        std::uint64_t r = random();
        std::memcpy(png.data() + i, &r, std::min<std::size_t>(8, png.size() - i));
    }

    vexo::test::ChatServer server;
    server.answer([](const vexo::test::ChatRequest&) { return vexo::test::chat_reply("Recognised text"); });
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    auto clients = vexo::recognition::remote_ocr_http_client();
    if (!clients) {
        std::fprintf(stderr, "no HTTP clients\n");
        return 1;
    }
    auto endpoint = vexo::recognition::chat_completions_url(server.base_url() + "/v1");
    const std::string key = "sk-bench";

    // The same body curl sends.
    const std::string body_path = (std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                                   ("vexo-remote-bench-" + std::to_string(::getpid()) + ".json"))
                                      .string();
    {
        std::ofstream(body_path, std::ios::binary)
            << vexo::recognition::serialize_chat_completion_request(vexo::recognition::build_remote_ocr_request("m", png));
    }
    const std::string curl = "curl -sS -o /dev/null -w '%{time_total}' --fail --cacert '" + server.ca_file().string() +
                             "' -H 'Authorization: Bearer " + key + "' -H 'Content-Type: application/json' -H 'Expect:'" +
                             " --data-binary @'" + body_path + "' '" + endpoint->href() + "'";

    std::vector<double> ours, theirs, transfers, bodies;
    for (int i = 0; i < runs + 1; ++i) {  // the first round warms both up and is not counted
        auto t = Clock::now();
        auto text = vexo::recognition::run_remote_ocr(*clients, endpoint.value(), key, "m", png);
        const double ours_ms = ms_since(t);
        if (!text) {
            std::fprintf(stderr, "recognition failed: %s\n", text.error() ? text.error()->message().c_str() : "canceled");
            return 1;
        }
        t = Clock::now();
        FILE* run = ::popen(curl.c_str(), "r");
        double transfer_s = 0;
        const bool read = run && std::fscanf(run, "%lf", &transfer_s) == 1;
        if (!run || ::pclose(run) != 0 || !read) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double curl_ms = ms_since(t);
        t = Clock::now();
        const std::size_t body_size = vexo::recognition::serialize_chat_completion_request(
                                          vexo::recognition::build_remote_ocr_request("m", png))
                                          .size();
        const double body_ms = ms_since(t);
        if (i == 0 || body_size == 0) continue;
        bodies.push_back(body_ms);
        ours.push_back(ours_ms);
        theirs.push_back(curl_ms);
        transfers.push_back(transfer_s * 1000);
    }
    std::remove(body_path.c_str());
    const double a = median(ours), b = median(theirs);
    std::printf("remote recognition of a 4 MiB PNG over TLS to 127.0.0.1, median of %d\n", runs);
    std::printf("  vexo (body built, posted, reply read): %8.1f ms (the body alone: %.1f ms)\n", a, median(bodies));
    std::printf("  curl (same body from a file, one process): %8.1f ms\n", b);
    std::printf("  curl's own transfer time (-w time_total): %8.1f ms\n", median(transfers));
    std::printf("  ratio vexo / curl process: %.2f, vexo / curl transfer: %.2f\n", a / b, a / median(transfers));
    return 0;
}
