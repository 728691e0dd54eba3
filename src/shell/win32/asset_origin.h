// The app's origin for WebView2: every request to it is answered from the
// embedded asset table through resource-request interception, so no request
// for the app's own files reaches the network or the file system. Requests
// to other origins are not intercepted: the analytics tag script (and what
// it sends) goes out to the network as WebView2 fetches it, under the
// page's content security policy.
#pragma once

#include "core/assets.h"
#include "shell/common/origin.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

// Where the page lives in the Win32 shell. WebView2 intercepts requests to
// a host under .localhost, which never reaches the network (Chromium
// resolves .localhost to the loopback address itself, and the interception
// answers before any request leaves) and needs no environment options;
// plain http, so the origin is not a secure one.
Origin page_origin();

// Answers requests for `origin` in `view` from `assets`: the content with
// its type in the Content-Type header, or 404 for a path the lookup does
// not find.
HRESULT serve_assets(ICoreWebView2* view, ICoreWebView2Environment* environment, Origin origin, AssetTable assets);

}  // namespace velto::win32
