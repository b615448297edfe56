#include "vexo/src/util/temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace vexo::core {
namespace fs = std::filesystem;

namespace {

// Each try is one open().
constexpr int kNameTries = 65536;

Result<Temporary, TemporaryError> create_named(const fs::path& folder, const TemporaryOptions& o) {
    for (int i = 0; i < kNameTries; ++i) {
        fs::path path = folder / (std::string(o.prefix) + random_name_characters() + std::string(o.suffix));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return Temporary{UniqueFd(fd), std::move(path)};
        if (errno == EEXIST || errno == EADDRINUSE) continue;
        return err(TemporaryError{errno, std::move(path)});
    }
    return err(TemporaryError{EEXIST, {}, true});
}

}  // namespace

Result<Temporary, TemporaryError> create_temporary(const fs::path& folder, const TemporaryOptions& options) {
    if (!options.unnamed) return create_named(folder, options);
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{UniqueFd(fd), {}};
    // File systems without O_TMPFILE answer with one of these; every other errno is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return err(TemporaryError{errno, {}});
    auto named = TRY(create_named(folder, options));
    ::unlink(named.path.c_str());
    named.path.clear();
    return named;
}

std::string random_name_characters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out(kRandomNameCharacters, 'A');
    for (char& c : out) c = kAlphabet[pick(engine)];
    return out;
}

}  // namespace vexo::core
