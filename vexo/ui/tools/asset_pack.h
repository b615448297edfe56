// The build step that turns the built page's folder into the C++ source of its embedded asset
// table: collect the files, compress each into a raw Brotli stream, hash the scripts for the
// security policy, find a perfect-hash seed over the paths, and emit constant data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::ui::pack {

struct PackedFile {
    std::string path;  // "/index.html", "/assets/index-1a2b3c4d.js"
    std::string content;
};

// A policy source ("'sha256-<Base64 of the digest>'") and what it allows.
struct PolicyHash {
    enum class Kind { script, style } kind;
    std::string source;
};

struct SlotTable {
    std::uint64_t seed = 0;
    std::vector<std::uint16_t> slots;  // entry index + 1; 0 is an empty slot
};

// Every regular file under root, keyed "/" + its relative path with "/" separators, sorted by key.
std::vector<PackedFile> collect(const std::filesystem::path& root);

// The content as one raw Brotli stream (no container).
std::string brotli_compress(std::string_view content);

// "'sha256-" + Base64 of SHA-256(content) + "'".
std::string policy_source(std::string_view content);

// The hashes of an HTML page's inline scripts and style elements, in document order. Scripts with
// a src attribute are not inline and carry no hash.
std::vector<PolicyHash> inline_hashes(std::string_view html);

// A seed and a power-of-two slot array under which every key lands on a slot of its own; nothing
// when the keys repeat.
std::optional<SlotTable> perfect_hash(const std::vector<std::string>& keys);

// The C++ source defining vexo::ui::embedded_assets() over the files.
std::string generate_source(const std::vector<PackedFile>& files);

}  // namespace vexo::ui::pack
