// Where the app's own page lives: one scheme and host, no port, no user
// info. Each shell picks its origin; everything that asks "is this the app's
// page?" (asset serving, the bridge, the navigation rule) asks it here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

class Origin {
public:
    Origin(std::string scheme, std::string host);

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }

    // "scheme://host", the origin as web views write it.
    std::string text() const;
    // The URL of `path` ("/" for the root document) on this origin.
    std::string url(std::string_view path = "/") const;

    // The path of `url` (without query and fragment) when it is a document
    // of this origin: same scheme and host (case-insensitively, as URLs
    // compare them), no user info, no port, and a path that starts with
    // "/". "velto://localhost/a/b?x#y" gives "/a/b". Nothing otherwise.
    std::optional<std::string_view> path_of(std::string_view url) const;
    bool contains(std::string_view url) const { return path_of(url).has_value(); }

private:
    std::string scheme_;
    std::string host_;
};

// The scheme of `url` (RFC 3986: a letter, then letters, digits, "+", "-"
// and "."), or empty when it has none.
std::string_view url_scheme(std::string_view url);

// ASCII case-insensitive equality, as schemes and host names compare.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace velto
