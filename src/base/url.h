#pragma once

// A URL parser following the WHATWG URL standard (https://url.spec.whatwg.org/): the basic URL parser,
// host parsing (domains through IDNA via libidn2, IPv4, IPv6, opaque hosts), serialization and origins.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
public:
    // Parses input against an optional base. Failure is the standard's "failure"; the error text names
    // the validation error that made it fail. Input is UTF-8; ill-formed sequences read as U+FFFD.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);
    static Result<Url> parse(std::string_view input, std::string_view base);

    // The href getter: the serialization of the whole URL.
    const std::string& href() const { return m_href; }

    // Components, as the URL standard's API getters return them, except that the accessors below return
    // the raw component without the API's punctuation ("https", not "https:").
    std::string_view scheme() const;
    std::string_view username() const;
    std::string_view password() const;
    // Serialized host: domain (ASCII, lower case), dotted IPv4, "[...]" IPv6, opaque host, or empty.
    std::string_view host() const;
    HostKind host_kind() const { return m_host_kind; }
    std::optional<std::uint16_t> port() const { return m_port; }
    // The port, or the scheme's default port when it has one.
    std::optional<std::uint16_t> port_or_default() const;
    // Serialized path ("/a/b", or the opaque path itself).
    std::string_view path() const;
    bool has_opaque_path() const { return m_opaque_path; }
    std::optional<std::string_view> query() const;    // without "?"
    std::optional<std::string_view> fragment() const; // without "#"
    bool is_special() const;

    // The standard's API getters, with their punctuation.
    std::string protocol() const; // "https:"
    std::string search() const;   // "?q" or ""
    std::string hash() const;     // "#f" or ""
    std::string pathname() const { return std::string(path()); }
    std::string host_with_port() const; // the API's host getter: host and ":port" when there is a port
    std::string hostname() const { return std::string(host()); }
    std::string port_text() const; // "" or the decimal port

    // The serialization of the URL's origin ("null" for opaque origins).
    std::string origin() const;

    // True for a domain host (not an IP address, opaque or empty host).
    bool has_domain() const { return m_host_kind == HostKind::Domain; }

    bool operator==(const Url& other) const { return m_href == other.m_href; }

private:
    Url() = default;

    std::string m_href;
    // Offsets into m_href of each component.
    std::size_t m_scheme_end = 0;
    std::size_t m_username_begin = 0, m_username_end = 0;
    std::size_t m_password_begin = 0, m_password_end = 0;
    std::size_t m_host_begin = 0, m_host_end = 0;
    std::size_t m_path_begin = 0, m_path_end = 0;
    std::size_t m_query_begin = std::string::npos, m_query_end = std::string::npos;
    std::size_t m_fragment_begin = std::string::npos;
    HostKind m_host_kind = HostKind::None;
    std::optional<std::uint16_t> m_port;
    bool m_opaque_path = false;

    friend class UrlBuilder;
};

} // namespace weft
