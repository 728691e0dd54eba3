#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto {

// One file of the page, Brotli-compressed at build time, keyed by its path
// with a leading "/" (e.g. "/index.html").
struct EmbeddedAsset {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

using AssetTable = std::span<const EmbeddedAsset>;

struct ServedAsset {
    std::string key;           // the table key that answered
    std::string body;          // decompressed content
    std::string content_type;  // e.g. "text/javascript"
};

// Answers a request path from the table: exact key, then path + ".html",
// path + "/index.html" and finally "/index.html". A request path is only
// ever a key into the table; nothing here touches the file system.
std::optional<ServedAsset> lookup_asset(AssetTable table, std::string_view path);

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view key);

}  // namespace velto
