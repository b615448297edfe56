/*
 * Turns the text of an http or https link into its normal form and back into a string.
 * parse_web_url walks one cleaned copy of the input from left to right with a single position:
 * scheme, authority, path, query, fragment. The host goes through parse_host, which reads a
 * bracketed text as IPv6 and otherwise decodes it, maps it to ASCII and tries it as IPv4 before
 * settling for a domain. The other parts are percent-encoded, each with its own set of characters.
 * The first error ends the parse with a short reason, and href joins the stored parts without
 * encoding them again.
 */
#include "vexo/src/util/web_url.h"

#include <idn2.h>

#include <cstdlib>
#include <vector>

namespace vexo::util {
namespace {

using Fail = Err<std::string>;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
int hex_value(char c) { return ascii_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

enum class EncodeSet { Fragment, Query, Path, Userinfo };

// Controls, DEL and bytes from 0x80 up are encoded in every set. "%" is in none of them, so an
// escape already in the link passes through unchanged and is not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) return true;
    const auto any = [c](std::string_view chars) { return chars.find(char(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::Fragment: return any(" \"<>`");
        case EncodeSet::Query: return any(" \"#<>'");
        case EncodeSet::Path: return any(" \"#<>?`{}");
        case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" (C3 A9)
// gives "%C3%A9". It appends to `out` and leaves what is there.
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

// A "%" without two hex digits after it is kept as it stands: "%41%zz" becomes "A%zz". The result
// may hold any byte, so the caller has to check it afterwards.
std::string percent_decode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && ascii_hex(in[i + 1]) &&
            ascii_hex(in[i + 2])) {
            out += char(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// One IPv4 part: decimal, 0x-hex or 0-octal; none when it is not a number at all.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" counts as zero. A bare "0" does not get here with an empty rest, since the octal
    // branch needs two characters.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : part) {
        int d;
        if (radix == 16 && ascii_hex(c)) d = hex_value(c);
        else if (radix == 10 && ascii_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        if (value > 0xFFFFFFFFFull * 16) value = 0xFFFFFFFFFull * 16;  // saturate: only "too big" matters
    }
    return value;
}

// Empty parts are kept and the result has at least one part, so callers may use back() unchecked:
// "1..2" gives "1", "", "2", and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// Decides whether a host must be an IPv4 address, by its last part alone; one trailing dot is
// ignored. "example.0x1f" is held to the IPv4 rules and then fails, while "1.2.example" stays a
// domain.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Plain digits count even where ipv4_number refuses them: "09" is no octal number, yet it has
    // to lead to an invalid address and not to a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

// Fills the eight pieces from the left. `piece` is the next one to write, and `compress` is the
// index just after the zero piece that "::" stands for, or -1 while there has been none. The zeros
// are stretched only at the end, once the number of pieces after them is known.
Result<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    // Reads past the end give '\0', which is no digit, colon or dot, so the tests below need no
    // bounds check of their own.
    const auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return Fail{"invalid IPv6 address"};
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return Fail{"invalid IPv6 address"};
        if (in[p] == ':') {
            if (compress != -1) return Fail{"invalid IPv6 address"};
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && ascii_hex(in[p])) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return Fail{"invalid IPv6 address"};
            // The digits just read as hex were the first decimal number of a dotted tail, so go
            // back and read them again. The tail fills two pieces, hence at most six before it.
            p -= length;
            if (piece > 6) return Fail{"invalid IPv6 address"};
            int seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4) ++p;
                    else return Fail{"invalid IPv6 address"};
                }
                if (!ascii_digit(at(p))) return Fail{"invalid IPv6 address"};
                while (ascii_digit(at(p))) {
                    const int n = in[p] - '0';
                    // A second digit after a leading 0 is refused, so "01" cannot be taken for
                    // octal or decimal.
                    if (ipv4_piece == -1) ipv4_piece = n;
                    else if (ipv4_piece == 0) return Fail{"invalid IPv6 address"};
                    else ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return Fail{"invalid IPv6 address"};
                    ++p;
                }
                // Two numbers share one piece, the first in the high byte: "1.2" gives 1 * 0x100 +
                // 2 = 0x0102. `piece` moves on after the second and fourth number.
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return Fail{"invalid IPv6 address"};
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon has to be followed by another piece, so "1:2:" ends here.
            if (p >= in.size()) return Fail{"invalid IPv6 address"};
        } else if (p < in.size()) {
            return Fail{"invalid IPv6 address"};
        }
        address[piece++] = std::uint16_t(value);
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first, and leaves zeros in between. For
        // "::1", compress is 1 and piece is 2, so one swap exchanges address[7] with address[1].
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return Fail{"invalid IPv6 address"};
    }
    return address;
}

// Shortens the longest run of zero pieces to "::", the first one when two are equally long.
// 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Starting at 1 means that a lone zero piece does not beat it and is written as "0".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // Past the first piece, the piece before has already written one of the two colons.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = a[i];
        // The digits come lowest first and are put in front; the loop runs at least once, so zero
        // gives "0".
        do {
            piece.insert(piece.begin(), kHex[v & 15]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '%' ||
           std::string_view("#/:<>?@[\\]^|").find(char(c)) != std::string_view::npos;
}

// Plain ASCII names are only lowered. A name with other bytes or an "xn--" label goes through
// libidn2, which converts or checks the labels: "bücher.example" becomes "xn--bcher-kva.example".
Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string result;
    if (ascii && domain.find("xn--") == std::string::npos && domain.find("XN--") == std::string::npos) {
        for (const char c : domain) result += lower(c);
    } else {
        char* out = nullptr;
        const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || !out) {
            std::free(out);
            return Fail{"invalid domain"};
        }
        // libidn2 allocates the text and leaves it to the caller, so it is copied before it is
        // freed.
        result = out;
        std::free(out);
        for (char& c : result) c = lower(c);
    }
    if (result.empty()) return Fail{"empty host"};
    return result;
}

struct ParsedHost {
    std::string text;
    WebHostKind kind;
};

Result<ParsedHost, std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return Fail{"invalid IPv6 address"};
        const auto address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return ParsedHost{serialise_ipv6(address), WebHostKind::Ipv6};
    }
    const std::string ascii = TRY(domain_to_ascii(percent_decode(input)));
    // Checked after decoding, so an escaped delimiter such as "%2F" cannot put a "/" into the
    // host. A "%" that was no valid escape is refused here too.
    for (const char c : ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return Fail{"forbidden host code point"};
    const auto ipv4 = TRY(parse_ipv4_host(ascii));
    if (ipv4) {
        const std::uint32_t v = *ipv4;
        return ParsedHost{std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                              std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255),
                          WebHostKind::Ipv4};
    }
    return ParsedHost{ascii, WebHostKind::Domain};
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// A dot may also be written as "%2e" in either case, so ".%2E" goes up a folder just as ".." does.
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (const char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

Result<std::optional<std::uint32_t>, std::string> parse_ipv4_host(std::string_view host) {
    if (!ends_in_number(host)) return std::optional<std::uint32_t>{};
    auto parts = split_dots(host);
    // Drops the same single trailing dot that ends_in_number ignores; any other empty part fails
    // in ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Fail{"invalid IPv4 address"};
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = ipv4_number(part);
        if (!n) return Fail{"invalid IPv4 address"};
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return Fail{"invalid IPv4 address"};
    // The last number fills all bytes the earlier ones leave: 32 bits when it stands alone, 24
    // after one part, 8 after three.
    const unsigned last_bits = 8 * unsigned(5 - numbers.size());
    if (numbers.back() >= (std::uint64_t{1} << last_bits)) return Fail{"invalid IPv4 address"};
    std::uint64_t value = numbers.back();
    // Earlier parts take the bytes from the top. "127.1" gives 1 + (127 << 24) = 2130706433, which
    // is 127.0.0.1.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return std::optional<std::uint32_t>(std::uint32_t(value));
}

Result<WebUrl, std::string> parse_web_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, as do tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    // The views taken further down point into this copy, so it must not change once the parsing
    // has begun.
    std::string input;
    for (const char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    WebUrl url;
    size_t p = 0;
    if (input.empty() || !ascii_alpha(input[0])) return Fail{"missing scheme"};
    while (p < input.size() && (ascii_alpha(input[p]) || ascii_digit(input[p]) || input[p] == '+' ||
                                input[p] == '-' || input[p] == '.'))
        url.scheme += lower(input[p++]);
    if (p >= input.size() || input[p] != ':') return Fail{"missing scheme"};
    if (url.scheme != "http" && url.scheme != "https") return Fail{"not an http or https URL"};
    ++p;
    // A backslash counts as a slash, and any number of them may follow the scheme, even none:
    // "https:\\example.com" and "https:example.com" have the same host.
    const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    while (p < input.size() && is_slash(input[p])) ++p;

    // Authority: up to the first "/", "\", "?" or "#"; the last "@" ends the user information.
    size_t end = p;
    while (end < input.size() && !is_slash(input[end]) && input[end] != '?' && input[end] != '#') ++end;
    std::string_view authority = std::string_view(input).substr(p, end - p);
    p = end;
    // With "a@b@c" the host is "c" and the user name "a%40b"; splitting at the first "@" would
    // name the wrong host.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        // The first colon splits name and password; later ones belong to the password and are
        // encoded as "%3A".
        const size_t colon = userinfo.find(':');
        percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return Fail{"missing host"};
    }
    size_t host_end = 0;
    // Colons inside "[...]" belong to the IPv6 address, so only one outside the brackets starts
    // the port.
    bool in_brackets = false;
    while (host_end < authority.size() && (in_brackets || authority[host_end] != ':')) {
        if (authority[host_end] == '[') in_brackets = true;
        if (authority[host_end] == ']') in_brackets = false;
        ++host_end;
    }
    const auto host_text = authority.substr(0, host_end);
    if (host_text.empty()) return Fail{"missing host"};
    auto host = TRY(parse_host(host_text));
    url.host = std::move(host.text);
    url.host_kind = host.kind;
    if (host_end < authority.size()) {
        const auto port_text = authority.substr(host_end + 1);
        // "host:" with nothing after the colon is accepted and means no port.
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (const char c : port_text) {
                if (!ascii_digit(c)) return Fail{"invalid port"};
                port = port * 10 + (c - '0');
                // Tested after each digit, so a long run of digits cannot overflow. Leading zeros
                // do no harm: "0080" is 80.
                if (port > 65535) return Fail{"invalid port"};
            }
            const std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
            if (port != default_port) url.port = std::uint16_t(port);
        }
    }

    // Path: segments between "/" or "\", with "." and ".." resolved.
    std::vector<std::string> segments;
    if (p < input.size() && is_slash(input[p])) {
        ++p;
        while (true) {
            size_t seg_end = p;
            while (seg_end < input.size() && !is_slash(input[seg_end]) && input[seg_end] != '?' &&
                   input[seg_end] != '#')
                ++seg_end;
            const std::string_view segment = std::string_view(input).substr(p, seg_end - p);
            // Whether a slash follows decides if a dot segment was the last one, which needs an
            // empty segment to keep the final "/".
            const bool more = seg_end < input.size() && is_slash(input[seg_end]);
            if (double_dot(segment)) {
                // A ".." at the root has nothing to remove and is dropped. "/a/b/../c" becomes
                // "/a/c", and "/a/b/.." becomes "/a/".
                if (!segments.empty()) segments.pop_back();
                if (!more) segments.emplace_back();
            } else if (single_dot(segment)) {
                if (!more) segments.emplace_back();
            } else {
                std::string encoded;
                percent_encode(encoded, segment, EncodeSet::Path);
                segments.push_back(std::move(encoded));
            }
            p = seg_end;
            if (!more) break;
            ++p;
        }
    }
    // Reached without segments when the link has no path; the empty one gives "/".
    if (segments.empty()) segments.emplace_back();
    for (const auto& segment : segments) url.path += "/" + segment;

    if (p < input.size() && input[p] == '?') {
        ++p;
        const size_t hash = input.find('#', p);
        std::string query;
        percent_encode(query, std::string_view(input).substr(p, hash == std::string::npos ? std::string::npos : hash - p),
                       EncodeSet::Query);
        // Set even when nothing follows the "?", so href writes the bare "?" back; an absent query
        // stays unset. The fragment works the same way.
        url.query = std::move(query);
        p = hash == std::string::npos ? input.size() : hash;
    }
    if (p < input.size() && input[p] == '#') {
        std::string fragment;
        percent_encode(fragment, std::string_view(input).substr(p + 1), EncodeSet::Fragment);
        url.fragment = std::move(fragment);
    }
    return url;
}

std::string WebUrl::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace vexo::util
