#include "app/config.h"

#include "app/generated_assets.h"

namespace velto {
namespace {

// Where the page is served. WebKitGTK serves a scheme of our own. WebView2
// intercepts requests to a host under .localhost, which never reaches the
// network (Chromium resolves .localhost to the loopback address itself, and
// the interception answers before any request leaves) and needs no
// environment options; plain http, so the origin is not a secure one.
#ifdef _WIN32
constexpr std::string_view origin_scheme = "http";
constexpr std::string_view origin_host = "velto.localhost";
constexpr std::string_view page_url = "http://velto.localhost/";
#else
constexpr std::string_view origin_scheme = "velto";
constexpr std::string_view origin_host = "localhost";
constexpr std::string_view page_url = "velto://localhost/";
#endif

}  // namespace

AppConfig build_config() {
    AppConfig config{
        .identity =
            {
                .product_name = "velto",
                .version = "0.1.0",
                .identifier = "com.norvo.velto",
                .package_name = "velto",
                .package_authors = "norvo",
                .description = "Play the sound of a paired Bluetooth device through this computer",
            },
        .window =
            {
                .label = "main",
                .title = "velto",
                .url = page_url,
                .width = 800,
                .height = 600,
                .resizable = false,
                .maximizable = false,
                .minimizable = true,
                .closable = true,
                .decorations = true,
                .visible = true,
                .focus = true,
                .skip_taskbar = false,
                .zoom_hotkeys = false,
                .devtools = false,
            },
        .capability =
            {
                .identifier = "default",
                .windows = {"main"},
                .permissions = {"core:default", "opener:default"},
                .opener_schemes = {"http", "https", "mailto", "tel"},
            },
        .asset_scheme = origin_scheme,
        .asset_host = origin_host,
        .assets = page_assets(),
        .icon_png = app_icon_png(),
    };
    return config;
}

}  // namespace velto
