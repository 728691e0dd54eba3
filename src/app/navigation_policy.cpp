#include "app/navigation_policy.h"

namespace velto {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The scheme of `url` (RFC 3986: a letter, then letters, digits, "+", "-"
// and "."), or empty when it has none.
std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = lower(url[i]);
        const bool letter = c >= 'a' && c <= 'z';
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return {};
    }
    return url.substr(0, colon);
}

}  // namespace

bool is_app_url(std::string_view origin, std::string_view url) {
    // "http://velto.localhost.evil/", "http://velto.localhost:81/" and
    // "http://velto.localhost@evil/" all differ in the character after the
    // origin; a canonical URL of the origin itself has its path's "/" there.
    return !origin.empty() && url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

std::string_view app_url_path(std::string_view origin, std::string_view url) {
    if (!is_app_url(origin, url)) return {};
    std::string_view path = url.substr(origin.size());
    return path.substr(0, path.find_first_of("?#"));
}

bool has_scheme(std::span<const std::string_view> schemes, std::string_view url) {
    const std::string_view scheme = scheme_of(url);
    if (scheme.empty()) return false;
    for (std::string_view s : schemes) {
        if (equal_ignoring_case(scheme, s)) return true;
    }
    return false;
}

NavigationVerdict navigation_verdict(const NavigationFacts& facts) {
    if (facts.to_app && !facts.new_window) return NavigationVerdict::allow;
    // Only what the user follows leaves the app, so a script cannot open the
    // browser on its own.
    if (!facts.to_app && facts.user_initiated && facts.external_scheme) return NavigationVerdict::open_externally;
    return NavigationVerdict::refuse;
}

NavigationVerdict decide_navigation(std::string_view origin, std::span<const std::string_view> external_schemes,
                                    const NavigationRequest& request) {
    return navigation_verdict({is_app_url(origin, request.url), has_scheme(external_schemes, request.url),
                               request.user_initiated, request.new_window});
}

}  // namespace velto
