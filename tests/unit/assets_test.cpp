/*
 * Checks how lookup_asset turns a request path into an embedded file: the exact key where there is
 * one, else a page such as /about.html or /guide/index.html, else /index.html. Lookups run against
 * the table generated from the fixture site and against one-entry tables where the result must be
 * empty.
 */
#include <gtest/gtest.h>

#include "core/assets.h"

namespace velto {
// Stays outside the unnamed namespace: inside it the name would have internal linkage and could
// not be defined in another source file.
AssetTable fixture_assets();  // generated from tests/fixtures/site
namespace {

TEST(Assets, LookupFollowsExactKeyThenFallbacks) {
    // The query is not cut off: "/assets/app.js?x=1" equals no key, so it gets the index page as
    // text/html, not the script.
    const struct {
        const char* path;
        const char* key;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/app.css", "/assets/app.css", "text/css"},
        {"/icon.svg", "/icon.svg", "image/svg+xml"},
        {"/about", "/about.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/guide/", "/guide/index.html", "text/html"},
        {"/devices", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
        {"/assets/app.js?x=1", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto asset = lookup_asset(fixture_assets(), c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
        EXPECT_EQ(asset->content_type, c.type) << c.path;
    }
}

TEST(Assets, ServesTheDecompressedFile) {
    auto js = lookup_asset(fixture_assets(), "/assets/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->body, "export const answer = 42;\n");
    auto html = lookup_asset(fixture_assets(), "/");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->body, "<!doctype html><title>fixture</title>\n");
}

TEST(Assets, NotFoundWithoutAnIndex) {
    const unsigned char no_data[] = {0};
    const EmbeddedAsset only_script[] = {{"/app.js", no_data, 0}};
    EXPECT_FALSE(lookup_asset(only_script, "/"));
    EXPECT_FALSE(lookup_asset(only_script, "/missing"));
}

TEST(Assets, CorruptDataIsNotFoundRatherThanGarbage) {
    // The key matches "/", so only unpacking these bytes can make the lookup fail.
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    const EmbeddedAsset broken[] = {{"/index.html", garbage, sizeof garbage}};
    EXPECT_FALSE(lookup_asset(broken, "/"));
}

}  // namespace
}  // namespace velto
