#include "shell/common/origin.h"

#include <utility>

namespace velto {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view url_scheme(std::string_view url) {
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

Origin::Origin(std::string scheme, std::string host) : scheme_(std::move(scheme)), host_(std::move(host)) {}

std::string Origin::text() const { return scheme_ + "://" + host_; }

std::string Origin::url(std::string_view path) const {
    std::string url = text();
    url += path;
    return url;
}

std::optional<std::string_view> Origin::path_of(std::string_view url) const {
    if (scheme_.empty() || host_.empty()) return std::nullopt;
    const std::string_view scheme = url_scheme(url);
    if (scheme.empty() || !equal_ignoring_case(scheme, scheme_)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // The authority runs to the path. With a port or user info it is not
    // the bare host ("host:81", "host@evil", "host.evil" all differ from it),
    // and a URL without a path is not a document of the origin.
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    if (!equal_ignoring_case(rest.substr(0, path_start), host_)) return std::nullopt;
    const std::string_view path = rest.substr(path_start);
    return path.substr(0, path.find_first_of("?#"));
}

}  // namespace velto
