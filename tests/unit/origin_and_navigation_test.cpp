/*
 * Checks, row by row, which URLs belong to the app's own origin, which asset path such a URL
 * gives, and whether a navigation is allowed, refused or handed to the system. The origin rules
 * run once for an http origin and once for a custom scheme. The navigation table passes the same
 * http origin and a list of external schemes to navigation_verdict. Each loop traces its row, so a
 * failure names its input.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/common/navigation_policy.h"
#include "shell/common/origin.h"

namespace velto {
namespace {

const Origin origin{"http", "velto.localhost"};
const std::vector<std::string_view> external = {"http", "https", "mailto", "tel"};

TEST(Origin, KnowsTheAppsOwnDocuments) {
    const std::pair<std::string_view, bool> cases[] = {
        {"http://velto.localhost/", true},
        {"http://velto.localhost/index.html?x=1#top", true},
        {"http://velto.localhost/assets/index.js", true},
        {"http://velto.localhost", false},  // not canonical: no path
        {"http://velto.localhost.evil.example/", false},
        {"http://velto.localhost:8080/", false},
        {"http://velto.localhost@evil.example/", false},
        {"https://velto.localhost/", false},
        {"http://localhost/", false},
        {"http://evil.example/http://velto.localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, own] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(origin.contains(url), own);
    }
    // An origin with an empty scheme and host owns nothing, not even a URL whose own scheme and
    // host are empty, such as "://".
    EXPECT_FALSE(Origin("", "").contains("/"));
    EXPECT_FALSE(Origin("", "").contains("://"));
}

TEST(Origin, GivesTheAssetPathOfTheAppsDocuments) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://velto.localhost/", "/"},
        {"http://velto.localhost/assets/index-DhWUlTmW.js", "/assets/index-DhWUlTmW.js"},
        {"http://velto.localhost/devices?x=1", "/devices"},
        {"http://velto.localhost/velto.svg#part", "/velto.svg"},
        {"http://velto.localhost/a%2Fb", "/a%2Fb"},  // looked up as it is: no key has an escape
        {"http://velto.localhost:81/index.html", ""},
        {"https://example.com/index.html", ""},
    };
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(origin.path_of(url).value_or(""), path);
    }
}

// The GTK shell's origin is a scheme of its own; the same rules hold.
TEST(Origin, ReadsACustomSchemeOriginTheSameWay) {
    const Origin custom{"velto", "localhost"};
    // url() ends in the root path's slash and text() does not; of the two, path_of accepts only
    // the first, as the rows below show.
    EXPECT_EQ(custom.url(), "velto://localhost/");
    EXPECT_EQ(custom.text(), "velto://localhost");
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"velto://localhost/", "/"},
        {"velto://localhost/assets/index.css?v=2", "/assets/index.css"},
        {"VELTO://LocalHost/x#y", "/x"},  // schemes and hosts compare case-insensitively
        {"velto://localhost", std::nullopt},
        {"velto://localhost:1/", std::nullopt},
        {"velto://user@localhost/", std::nullopt},
        {"velto://localhost.evil/", std::nullopt},
        {"velto:localhost/", std::nullopt},
        {"velto:/localhost/", std::nullopt},
        {"velto-x://localhost/", std::nullopt},
        {"http://localhost/", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(custom.path_of(url), path);
    }
}

TEST(NavigationPolicy, StaysOnTheOriginAndHandsUserLinksToTheSystem) {
    using V = NavigationVerdict;
    struct Case {
        std::string_view url;
        bool user;
        bool new_window;
        V verdict;
    };
    // The last rows have no usable scheme: "mailto" lacks the colon, and "1http" starts with a
    // digit, which a scheme may not. A user's click does not rescue them.
    const Case cases[] = {
        {"http://velto.localhost/", false, false, V::allow},
        {"http://velto.localhost/other", true, false, V::allow},
        {"http://velto.localhost/", true, true, V::refuse},  // new windows are never opened
        {"https://example.com/", true, false, V::open_externally},
        {"https://example.com/", true, true, V::open_externally},  // target=_blank link
        {"HTTP://EXAMPLE.COM/", true, false, V::open_externally},
        {"mailto:someone@example.com", true, false, V::open_externally},
        {"tel:+441234567", true, true, V::open_externally},
        {"https://example.com/", false, false, V::refuse},  // a script alone opens nothing
        {"https://example.com/", false, true, V::refuse},
        {"file:///C:/Windows/win.ini", true, false, V::refuse},
        {"javascript:alert(1)", true, false, V::refuse},
        {"ms-settings:bluetooth", true, false, V::refuse},
        {"data:text/html,hi", true, false, V::refuse},
        {"about:blank", true, false, V::refuse},
        {"mailto", true, false, V::refuse},
        {"1http://x/", true, false, V::refuse},
        {"", true, false, V::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.user ? " user" : " script") + (c.new_window ? " new-window" : ""));
        EXPECT_EQ(navigation_verdict(origin, external, {c.url, c.user, c.new_window}), c.verdict);
    }
}

}  // namespace
}  // namespace velto
