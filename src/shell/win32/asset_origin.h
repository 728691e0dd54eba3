// The app's origin for WebView2: every request to it is answered from the
// embedded asset table through resource-request interception. Nothing
// reaches the network or the file system.
#pragma once

#include <string>

#include "core/assets.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

// Answers requests for `origin` ("http://velto.localhost") in `view` from
// `assets`: the content with its type in the Content-Type header, or 404
// for a path the lookup does not find.
HRESULT serve_assets(ICoreWebView2* view, ICoreWebView2Environment* environment, std::string origin,
                     AssetTable assets);

}  // namespace velto::win32
