#include "shell/common/navigation_policy.h"

namespace velto {
namespace {

bool has_scheme(std::span<const std::string_view> schemes, std::string_view url) {
    const std::string_view scheme = url_scheme(url);
    if (scheme.empty()) return false;
    for (std::string_view s : schemes) {
        if (equal_ignoring_case(scheme, s)) return true;
    }
    return false;
}

}  // namespace

NavigationVerdict navigation_verdict(const Origin& origin, std::span<const std::string_view> external_schemes,
                                     const NavigationRequest& request) {
    const bool to_app = origin.contains(request.url);
    if (to_app && !request.new_window) return NavigationVerdict::allow;
    // Only what the user follows leaves the app, so a script cannot open the
    // browser on its own.
    if (!to_app && request.user_initiated && has_scheme(external_schemes, request.url)) {
        return NavigationVerdict::open_externally;
    }
    return NavigationVerdict::refuse;
}

}  // namespace velto
