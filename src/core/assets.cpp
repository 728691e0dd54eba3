/*
 * Serves page files from the embedded table. A request path is turned into a short list of
 * candidate keys, the first key present in the table picks the asset, and its Brotli data is
 * unpacked afresh for that request. The content type comes from the key that matched, not from the
 * path asked for.
 */
#include "core/assets.h"

#include <brotli/decode.h>

namespace velto {
namespace {

const EmbeddedAsset* find(AssetTable table, std::string_view key) {
    for (const auto& asset : table) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

// Unpacks in 16 KiB steps, so the unpacked size need not be known beforehand. Null when the stream
// is damaged or ends early.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    const uint8_t* next_in = asset.data;
    size_t available_in = asset.size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[16384];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        // Only the filled part of the buffer counts: available_out is what the decoder left
        // unused.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
    const auto dot = key.rfind('.');
    const auto slash = key.rfind('/');
    // A dot before the last slash belongs to a directory: in "/v1.2/app" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    const std::string_view ext = key.substr(dot);
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

std::optional<ServedAsset> lookup_asset(AssetTable table, std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = path.empty() ? std::string("index.html")
                                    : std::string(path.starts_with('/') ? path.substr(1) : path);

    // "/about/" gives the name "about" and tries "/about", "/about.html", "/about/index.html",
    // then the start page.
    const std::string candidates[] = {
        "/" + name,
        "/" + name + ".html",
        "/" + name + "/index.html",
        "/index.html",
    };
    for (const auto& key : candidates) {
        if (const EmbeddedAsset* asset = find(table, key)) {
            auto body = decompress(*asset);
            // A matching asset that fails to unpack ends the lookup; later candidates are not
            // tried.
            if (!body) return std::nullopt;
            return ServedAsset{key, std::move(*body), std::string(content_type_for(key))};
        }
    }
    return std::nullopt;
}

}  // namespace velto
