// Parsing and serialisation of http and https URLs as browsers do them (the WHATWG URL rules for
// special schemes, without a base URL): what a link becomes once the browser has it, so the text we
// show, open or warn about is the browser's own reading of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vexo::util {

enum class WebHostKind { Domain, Ipv4, Ipv6 };

struct WebUrl {
    std::string scheme;    // "http" or "https"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::string host;      // serialised: lower-case ASCII ("xn--" labels), dotted IPv4 or "[...]" IPv6
    WebHostKind host_kind = WebHostKind::Domain;
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
    std::string path;                   // serialised, always begins with "/"
    std::optional<std::string> query;   // without the "?"
    std::optional<std::string> fragment;

    std::string href() const;
};

// Fails (with a short reason) for anything a browser would not parse, and for every scheme other
// than http and https.
Result<WebUrl, std::string> parse_web_url(std::string_view input);

// The IPv4 reading of a host text ("1.2.3.4", "0x7f.1", "2130706433"): none when it is not one.
// Fails when the text ends in a number but is no valid address.
Result<std::optional<std::uint32_t>, std::string> parse_ipv4_host(std::string_view host);

}  // namespace vexo::util
