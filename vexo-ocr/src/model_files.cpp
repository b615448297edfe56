/*
 * Turns a model file name into a path in the models folder, downloading the file when it is not
 * there. ensure_model_file asks the resolver first, then prepares the folder and the address,
 * loads libcurl on demand and runs up to three attempts through fetch on one handle. A body that
 * passes fetch's checks is held in memory and then handed to write_file_atomic under a temporary
 * suffix. Settings made on the handle last across attempts, while what points at an attempt's own
 * buffers is set by fetch each time.
 */
#include "vexo-ocr/src/model_files.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "vexo-ocr/src/console.h"
#include "vexo-ocr/src/files.h"
#include "vexo-ocr/src/unicode.h"

#ifndef VEXO_OCR_DEFAULT_MODEL_BASE_URL
#define VEXO_OCR_DEFAULT_MODEL_BASE_URL ""
#endif

namespace vexo::ocr {
namespace {

// An absolute second part would replace the folder instead of being appended to it.
std::string join(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::string(name)).string();
}

// stat follows links, so a link whose target is gone counts as missing, and a directory counts as
// present. A failure for lack of permission also reads as missing.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The transfer library and the TLS stack under it are loaded on the first download only: linked
// into the program they took part of every run's start for the one run in many that fetches a file.
struct Curl {
    // These signatures must match libcurl's own. setopt and getinfo are variadic, so the compiler
    // converts nothing for them: a number option has to be passed as a long, which is why the
    // calls write 1L and not 1.
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*setopt)(CURL*, CURLoption, ...);
    CURLcode (*perform)(CURL*);
    CURLcode (*getinfo)(CURL*, CURLINFO, ...);
    const char* (*strerror)(CURLcode);
    void (*cleanup)(CURL*);
};

// The static runs the loading once per process and keeps its outcome, failure included, so a
// failed load is not tried again. The library is never closed, which keeps the pointers in the
// table valid.
const Curl* load_curl() {
    static const std::optional<Curl> loaded = []() -> std::optional<Curl> {
        // RTLD_NOW resolves the symbols here, so an unusable library shows up as a null handle and
        // not in the middle of a transfer.
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return std::nullopt;
        Curl c{};
        // The parameter is a reference, so its type must be stripped of that before it can serve
        // as the pointer type to cast to.
        auto bind = [lib](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
            return slot != nullptr;
        };
        // All seven or nothing: one missing symbol discards the table, so callers need not test
        // single pointers.
        if (bind(c.global_init, "curl_global_init") && bind(c.easy_init, "curl_easy_init") &&
            bind(c.setopt, "curl_easy_setopt") && bind(c.perform, "curl_easy_perform") &&
            bind(c.getinfo, "curl_easy_getinfo") && bind(c.strerror, "curl_easy_strerror") &&
            bind(c.cleanup, "curl_easy_cleanup"))
            return c;
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

// unique_ptr does not call its deleter for a null handle, so `curl` may be null as long as the
// handle is null too.
struct CurlDeleter {
    const Curl* curl;
    void operator()(CURL* handle) const { curl->cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// libcurl calls this repeatedly with pieces of the body that carry no terminating zero, hence the
// explicit length. Returning anything but the full byte count makes it abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One GET; the body on a 2xx answer with content, else the error text of the attempt.
vexo::Result<std::string, std::string> fetch(const Curl& lib, CURL* curl, const std::string& url) {
    // New for each attempt, so the partial bytes of a failed one never end up in front of the
    // next.
    std::string body;
    // Zeroed, so that a first byte other than zero means libcurl wrote a detail; otherwise the
    // generic text of the code is used.
    char message[CURL_ERROR_SIZE] = {};
    lib.setopt(curl, CURLOPT_URL, url.c_str());
    lib.setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    lib.setopt(curl, CURLOPT_WRITEDATA, &body);
    lib.setopt(curl, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = lib.perform(curl);
    // The handle outlives this call, so it must let go of the local buffer before returning.
    lib.setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // This covers transport failures only. A 404 is a completed transfer for libcurl and is caught
    // by the status check below.
    if (code != CURLE_OK) {
        const std::string detail = message[0] ? message : lib.strerror(code);
        return vexo::err(fmt::format("{}: {}", url, detail));
    }
    long status = 0;
    lib.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx answer with content is a model: a redirect page or an empty body stored under the
    // final name would be used unchanged by every later run.
    if (status < 200 || status >= 300) {
        // The string belongs to the handle and must not be freed here.
        char* effective = nullptr;
        lib.getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        std::string text = fmt::format("{}: status code {}", effective ? effective : url.c_str(), status);
        if (effective && url != effective) text += fmt::format(" (redirected from {})", url);
        return vexo::err(text);
    }
    if (body.empty()) return vexo::err(fmt::format("{}: empty response body", url));
    return body;
}

}  // namespace

std::optional<std::string> ModelResolver::resolve_file(std::string_view file_name) const {
    std::string path = join(folder(), file_name);
    if (exists(path)) return path;
    return std::nullopt;
}

// All trailing slashes go, since model_download_url adds its own. A value made only of slashes
// becomes empty and counts as not configured.
std::string model_base_url() {
    const char* configured = std::getenv("VEXO_OCR_MODEL_BASE_URL");
    std::string base = configured ? configured : VEXO_OCR_DEFAULT_MODEL_BASE_URL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// The file name goes in unescaped; the catalogue's names hold only letters, digits, '-', '_' and
// '.', which need no escaping.
std::string model_download_url(std::string_view base_url, std::string_view file_name) {
    return fmt::format("{}/{}/models/{}", base_url, kModelReleaseTag, file_name);
}

Res<std::string> ensure_model_file(const ModelResolver& resolver, std::string_view file_name,
                                   std::string_view label, bool verbose) {
    if (auto found = resolver.resolve_file(file_name)) return *found;

    const std::string folder = resolver.folder();
    std::error_code ec;
    // With an error_code this does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return vexo::err(error(fmt::format("Failed to create model directory for auto-download: {}", to_utf8_lossy(folder)),
                               system_error_text(ec.value())));
    const std::string path = join(folder, file_name);
    // A file that appeared since the first look is used instead of being fetched.
    if (exists(path)) return path;

    const std::string base = model_base_url();
    if (base.empty())
        return vexo::err(error(fmt::format("Cannot download missing {} {}: no model repository is configured", label,
                                           file_name),
                               fmt::format("set VEXO_OCR_MODEL_BASE_URL to the repository's base address, or place "
                                           "{} in {}",
                                           file_name, to_utf8_lossy(folder))));
    const std::string url = model_download_url(base, file_name);

    const Console& err = Console::stderr_console();
    if (verbose) err.line(fmt::format("{} Downloading {}: {}", err.paint("↓", Style::blue), label, file_name));
    else err.line(fmt::format("Downloading missing {}: {}", label, file_name));

    // A leftover of an earlier run that stopped mid-way.
    ::unlink((path + ".download").c_str());

    const Curl* lib = load_curl();
    if (lib) lib->global_init(CURL_GLOBAL_DEFAULT);
    // When the library did not load, the handle is null as well, so both failures meet in the one
    // check below.
    CurlHandle curl(lib ? lib->easy_init() : nullptr, CurlDeleter{lib});
    if (!curl) return vexo::err(error("Failed to initialize native TLS for model auto-download"));
    CURL* c = curl.get();
    lib->setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib->setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib->setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Seconds, counted for each attempt; the second limit covers the whole transfer, connecting
    // included. Three attempts can therefore take up to 3 × 120 = 360 seconds.
    lib->setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    lib->setopt(c, CURLOPT_TIMEOUT, 120L);
    // This sets the lowest version accepted, not the only one.
    lib->setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    lib->setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->setopt(c, CURLOPT_PROXY, "");
    lib->setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->setopt(c, CURLOPT_USERAGENT, "vexo-ocr");
    // The system trust store, or the one OpenSSL's usual variable names.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) lib->setopt(c, CURLOPT_CAINFO, bundle);

    std::string body;
    std::string last_error;
    bool fetched = false;
    // Every kind of failure is retried, a 404 as much as a timeout, without a pause. Only the last
    // attempt's text reaches the final error.
    for (int attempt = 1; attempt <= 3 && !fetched; ++attempt) {
        auto result = fetch(*lib, c, url);
        if (result) {
            body = std::move(result).value();
            fetched = true;
            break;
        }
        last_error = std::move(result).error();
        if (verbose)
            err.line(fmt::format("{} Download attempt {}/3 failed for {}", err.paint("!", Style::yellow), attempt,
                                 file_name));
    }
    if (!fetched)
        return vexo::err(error(fmt::format("Failed to download {} from {} after 3 attempts: {}", file_name, url,
                                           last_error.empty() ? "unknown error" : last_error)));

    // The suffix must stay the one unlinked above, or the leftover of a stopped run would not be
    // cleared.
    auto written = write_file_atomic(path, body, ".download");
    if (!written) {
        const WriteFailure& f = written.error();
        switch (f.stage) {
        case WriteFailure::Stage::create:
            return vexo::err(error(fmt::format("Failed to create temporary model file: {}.download",
                                               to_utf8_lossy(path)),
                                   f.reason()));
        case WriteFailure::Stage::write:
            return vexo::err(error(fmt::format("Failed to write downloaded model file: {}", to_utf8_lossy(f.temp_path)),
                                   f.reason()));
        case WriteFailure::Stage::rename:
            return vexo::err(error(fmt::format("Failed to move downloaded model from {} to {}",
                                               to_utf8_lossy(f.temp_path), to_utf8_lossy(path)),
                                   f.reason()));
        }
    }
    return path;
}

}  // namespace vexo::ocr
