/*
 * Fills the application's configuration from literals and adds the page assets and icon that the
 * generated sources supply. The text members are views of string literals, which live as long as
 * the process, so they stay valid when the result is moved or copied.
 */
#include "app/config.h"

#include "app/generated_assets.h"

namespace velto {

AppConfig build_config() {
    // The initializers must keep the declaration order of config.h. A member left out still
    // compiles and becomes zero or empty: without its line, closable would be false.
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
                .page_path = "/",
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
        .assets = page_assets(),
        .icon_png = app_icon_png(),
    };
    return config;
}

}  // namespace velto
