#include "framework/json_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace vexo::fw::json {
namespace {

struct Reader {
    std::string_view s;
    std::size_t i = 0;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool lit(std::string_view word) {
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }
    // Appends the decoded string to `out` when given.
    bool string(std::string* out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size()) {
            unsigned char c = s[i++];
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out) out->push_back(static_cast<char>(c));
                continue;
            }
            if (i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
                case '"': case '\\': case '/': if (out) out->push_back(e); break;
                case 'b': if (out) out->push_back('\b'); break;
                case 'f': if (out) out->push_back('\f'); break;
                case 'n': if (out) out->push_back('\n'); break;
                case 'r': if (out) out->push_back('\r'); break;
                case 't': if (out) out->push_back('\t'); break;
                case 'u': {
                    auto hex4 = [&](unsigned& v) {
                        if (i + 4 > s.size()) return false;
                        v = 0;
                        for (int k = 0; k < 4; ++k) {
                            char h = s[i++];
                            v <<= 4;
                            if (h >= '0' && h <= '9') v |= h - '0';
                            else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
                            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
                            else return false;
                        }
                        return true;
                    };
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned low;
                        if (!lit("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return false;
                    }
                    if (out) {
                        if (cp < 0x80) out->push_back(static_cast<char>(cp));
                        else if (cp < 0x800) {
                            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
                            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                        } else if (cp < 0x10000) {
                            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
                            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                        } else {
                            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
                            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                        }
                    }
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool number() {
        std::size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i >= s.size()) return false;
        if (s[i] == '0') ++i;
        else if (s[i] >= '1' && s[i] <= '9') while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        else return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            std::size_t d = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            if (i == d) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t d = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            if (i == d) return false;
        }
        return i > start;
    }
    bool value(int depth = 0) {
        if (depth > 256) return false;
        ws();
        if (i >= s.size()) return false;
        switch (s[i]) {
            case '"': return string(nullptr);
            case 't': return lit("true");
            case 'f': return lit("false");
            case 'n': return lit("null");
            case '[': {
                ++i;
                ws();
                if (i < s.size() && s[i] == ']') { ++i; return true; }
                for (;;) {
                    if (!value(depth + 1)) return false;
                    ws();
                    if (i < s.size() && s[i] == ',') { ++i; continue; }
                    if (i < s.size() && s[i] == ']') { ++i; return true; }
                    return false;
                }
            }
            case '{': {
                ++i;
                ws();
                if (i < s.size() && s[i] == '}') { ++i; return true; }
                for (;;) {
                    ws();
                    if (!string(nullptr)) return false;
                    ws();
                    if (!lit(":")) return false;
                    if (!value(depth + 1)) return false;
                    ws();
                    if (i < s.size() && s[i] == ',') { ++i; continue; }
                    if (i < s.size() && s[i] == '}') { ++i; return true; }
                    return false;
                }
            }
            default: return number();
        }
    }
};

std::string_view trim(std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

bool is_valid(std::string_view text) {
    Reader r{text};
    if (!r.value()) return false;
    r.ws();
    return r.i == text.size();
}

Result<std::vector<std::pair<std::string, std::string>>, std::string> object_members(std::string_view text) {
    Reader r{text};
    r.ws();
    if (!r.lit("{")) return err(std::string("expected a JSON object"));
    std::vector<std::pair<std::string, std::string>> members;
    r.ws();
    if (r.lit("}")) {
        r.ws();
        if (r.i != text.size()) return err(std::string("trailing characters after the JSON object"));
        return members;
    }
    for (;;) {
        r.ws();
        std::string key;
        if (!r.string(&key)) return err(std::string("expected a member name"));
        r.ws();
        if (!r.lit(":")) return err(std::string("expected ':' after a member name"));
        r.ws();
        std::size_t start = r.i;
        if (!r.value()) return err(fmt::format("invalid value for member \"{}\"", key));
        members.emplace_back(std::move(key), std::string(text.substr(start, r.i - start)));
        r.ws();
        if (r.lit(",")) continue;
        if (r.lit("}")) break;
        return err(std::string("expected ',' or '}' in the JSON object"));
    }
    r.ws();
    if (r.i != text.size()) return err(std::string("trailing characters after the JSON object"));
    return members;
}

std::optional<std::string> as_string(std::string_view raw) {
    raw = trim(raw);
    Reader r{raw};
    std::string out;
    if (!r.string(&out) || r.i != raw.size()) return std::nullopt;
    return out;
}

std::optional<bool> as_bool(std::string_view raw) {
    raw = trim(raw);
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::nullopt;
}

std::optional<double> as_number(std::string_view raw) {
    raw = trim(raw);
    Reader r{raw};
    if (!r.number() || r.i != raw.size()) return std::nullopt;
    std::string copy(raw);
    return std::strtod(copy.c_str(), nullptr);
}

namespace {
// The items of one JSON array, each read by `item` (which answers false on a wrong item).
template <class T, class F>
std::optional<std::vector<T>> read_array(std::string_view raw, F item) {
    raw = trim(raw);
    Reader r{raw};
    std::vector<T> out;
    if (!r.lit("[")) return std::nullopt;
    r.ws();
    if (!r.lit("]")) {
        for (;;) {
            r.ws();
            T value;
            if (!item(r, raw, value)) return std::nullopt;
            out.push_back(std::move(value));
            r.ws();
            if (r.lit(",")) continue;
            if (r.lit("]")) break;
            return std::nullopt;
        }
    }
    if (r.i != raw.size()) return std::nullopt;
    return out;
}
}  // namespace

std::optional<std::vector<std::string>> as_string_array(std::string_view raw) {
    return read_array<std::string>(raw, [](Reader& r, std::string_view, std::string& out) { return r.string(&out); });
}

std::optional<std::vector<double>> as_number_array(std::string_view raw) {
    return read_array<double>(raw, [](Reader& r, std::string_view text, double& out) {
        std::size_t start = r.i;
        if (!r.number()) return false;
        out = std::strtod(std::string(text.substr(start, r.i - start)).c_str(), nullptr);
        return true;
    });
}

std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

}  // namespace vexo::fw::json
