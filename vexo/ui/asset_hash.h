// The keyed hash of the embedded asset table's perfect-hash lookup. One definition serves the
// generator, which searches a seed under which every path gets a slot of its own, and the table,
// which looks a path up with the seed it was generated with.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexo::ui {

// FNV-1a over the bytes from a seeded basis, then a 64-bit finaliser so that the low bits (the
// slot) depend on every byte of the path.
constexpr std::uint64_t asset_path_hash(std::string_view path, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace vexo::ui
