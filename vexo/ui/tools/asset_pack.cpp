#include "vexo/ui/tools/asset_pack.h"

#include "vexo/ui/asset_hash.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vexo::ui::pack {

namespace fs = std::filesystem;

std::vector<PackedFile> collect(const fs::path& root) {
    std::vector<PackedFile> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + item.path().string());
        std::string content{std::istreambuf_iterator<char>(in), {}};
        files.push_back({"/" + fs::relative(item.path(), root).generic_string(), std::move(content)});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

std::string brotli_compress(std::string_view content) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string policy_source(std::string_view content) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
    const int length = EVP_EncodeBlock(base64.data(), digest.data(), digest.size());
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), length) + "'";
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Whether the opening tag's attribute text names a src attribute (not data-src or srcset).
bool has_src_attribute(std::string_view attributes) {
    for (std::size_t at = attributes.find("src"); at != std::string_view::npos; at = attributes.find("src", at + 1)) {
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(attributes[at - 1]));
        std::size_t end = at + 3;
        while (end < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[end]))) ++end;
        const bool ends = end == attributes.size() || attributes[end] == '=' || attributes[end] == '/' ||
                          std::isspace(static_cast<unsigned char>(attributes[at + 3]));
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

std::vector<PolicyHash> inline_hashes(std::string_view html) {
    // Tag names are case-insensitive; the content is hashed exactly as written between the tags.
    const std::string folded = lower(html);
    std::vector<PolicyHash> hashes;
    std::size_t at = 0;
    while (true) {
        const std::size_t script = folded.find("<script", at);
        const std::size_t style = folded.find("<style", at);
        const std::size_t open = std::min(script, style);
        if (open == std::string::npos) break;
        const bool is_script = open == script;
        const std::size_t name_end = open + (is_script ? 7 : 6);
        // "<scripts>" or "<styles>" are other elements.
        if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
            folded[name_end] != '>' && folded[name_end] != '/') {
            at = name_end;
            continue;
        }
        const std::size_t tag_end = folded.find('>', name_end);
        if (tag_end == std::string::npos) break;
        const std::string closing = is_script ? "</script" : "</style";
        const std::size_t close = folded.find(closing, tag_end + 1);
        if (close == std::string::npos) break;
        const std::string_view attributes = std::string_view(folded).substr(name_end, tag_end - name_end);
        if (!(is_script && has_src_attribute(attributes))) {
            hashes.push_back({is_script ? PolicyHash::Kind::script : PolicyHash::Kind::style,
                              policy_source(html.substr(tag_end + 1, close - tag_end - 1))});
        }
        at = close + closing.size();
    }
    return hashes;
}

std::optional<SlotTable> perfect_hash(const std::vector<std::string>& keys) {
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
    // Start with at least twice as many slots as keys and double whenever many seeds fail, so the
    // search ends quickly whatever the keys.
    std::size_t slots = 2;
    while (slots < 2 * keys.size()) slots *= 2;
    for (;; slots *= 2) {
        for (std::uint64_t seed = 1; seed <= 20000; ++seed) {
            SlotTable table{seed, std::vector<std::uint16_t>(slots, 0)};
            bool unique = true;
            for (std::size_t i = 0; i < keys.size() && unique; ++i) {
                auto& slot = table.slots[asset_path_hash(keys[i], seed) & (slots - 1)];
                unique = slot == 0;
                slot = static_cast<std::uint16_t>(i + 1);
            }
            if (unique) return table;
        }
    }
}

namespace {

// Paths are URL paths made by the bundler, but escape them anyway so any name stays valid C++.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string generate_source(const std::vector<PackedFile>& files) {
    if (files.size() >= 0xffff) throw std::runtime_error("too many page files");
    std::vector<std::string> keys;
    for (const auto& file : files) keys.push_back(file.path);
    const auto table = perfect_hash(keys);
    if (!table) throw std::runtime_error("two page files share a path");

    std::ostringstream out;
    out << "// Generated from the built page; do not edit.\n"
           "#include \"vexo/ui/assets.h\"\n"
           "#include \"vexo/ui/asset_hash.h\"\n\n"
           "#include <array>\n#include <cstdint>\n\n"
           "namespace vexo::ui {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string compressed = brotli_compress(files[i].content);
        out << "// " << files[i].path << ": " << files[i].content.size() << " bytes\n"
            << "constexpr std::uint8_t data_" << i << "[] = {";
        for (std::size_t b = 0; b < compressed.size(); ++b) {
            out << (b % 24 == 0 ? "\n" : "") << static_cast<unsigned>(static_cast<unsigned char>(compressed[b])) << ',';
        }
        out << "\n};\n";
    }
    out << "\nconstexpr std::array<fw::EmbeddedAsset, " << files.size() << "> entries{{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << quoted(files[i].path) << ", {data_" << i << ", sizeof data_" << i << "}},\n";
    }
    out << "}};\n\nconstexpr std::uint64_t seed = " << table->seed << "ULL;\n"
        << "constexpr std::array<std::uint16_t, " << table->slots.size() << "> slots{{";
    for (std::size_t s = 0; s < table->slots.size(); ++s) out << (s % 24 == 0 ? "\n" : "") << table->slots[s] << ',';
    out << "\n}};\n\n";

    out << "// Every script of the page, for the security policy.\n"
           "constexpr std::array<std::string_view, ";
    std::vector<std::string> scripts;
    for (const auto& file : files) {
        if (ends_with(file.path, ".js")) scripts.push_back(policy_source(file.content));
    }
    out << scripts.size() << "> script_hashes{{\n";
    for (const auto& hash : scripts) out << "    " << quoted(hash) << ",\n";
    out << "}};\n\n";

    out << "// The inline scripts and styles of each HTML page.\n"
           "struct PageInline {\n    std::string_view path;\n    std::string_view source;\n    bool style;\n};\n";
    std::vector<std::pair<std::string, PolicyHash>> inline_list;
    for (const auto& file : files) {
        if (!ends_with(file.path, ".html")) continue;
        for (auto& hash : inline_hashes(file.content)) inline_list.emplace_back(file.path, std::move(hash));
    }
    out << "constexpr std::array<PageInline, " << inline_list.size() << "> page_inline{{\n";
    for (const auto& [path, hash] : inline_list) {
        out << "    {" << quoted(path) << ", " << quoted(hash.source) << ", "
            << (hash.kind == PolicyHash::Kind::style ? "true" : "false") << "},\n";
    }
    out << "}};\n\n";

    out << R"(const fw::EmbeddedAsset* lookup(std::string_view path) {
    const std::uint16_t slot = slots[asset_path_hash(path, seed) & (slots.size() - 1)];
    if (slot == 0) return nullptr;
    const fw::EmbeddedAsset& entry = entries[slot - 1];
    return entry.path == path ? &entry : nullptr;
}

std::vector<std::string> page_hashes(std::string_view html_path) {
    std::vector<std::string> hashes(script_hashes.begin(), script_hashes.end());
    for (const auto& item : page_inline) {
        if (item.path == html_path) hashes.emplace_back(item.source);
    }
    return hashes;
}

}  // namespace

fw::AssetTable embedded_assets() {
    return {lookup, entries, page_hashes};
}

}  // namespace vexo::ui
)";
    return out.str();
}

}  // namespace vexo::ui::pack
