#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/assets.h"

namespace velto {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // reverse-DNS application id
    std::string_view package_name;
    std::string_view package_authors;
    std::string_view description;
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page_path;  // the first page the window loads, on the shell's asset origin
    int width;             // inner size, logical pixels
    int height;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool decorations;
    bool visible;
    bool focus;
    bool skip_taskbar;
    bool zoom_hotkeys;
    bool devtools;
};

// What the page may call of the shell besides the app's own commands.
struct Capability {
    std::string_view identifier;
    std::vector<std::string_view> windows;
    std::vector<std::string_view> permissions;
    // URL schemes the external opener hands to the system's default handler.
    std::vector<std::string_view> opener_schemes;
};

struct AppConfig {
    Identity identity;
    WindowConfig window;
    Capability capability;
    AssetTable assets;
    std::span<const unsigned char> icon_png;  // the 32 x 32 RGBA application icon
};

// The compiled-in configuration. Cheap; built once at startup.
AppConfig build_config();

}  // namespace velto
