// WebView2's own header, made usable with mingw-w64: __uuidof for its
// interfaces (generated from the header), and the Windows support's COM
// owners and handler objects (src/win) under the names the shell uses.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <webview2_uuids.h>  // generated from WebView2.h (tools/webview2-uuids)

#include "win/com_object.h"
#include "win/com_ref.h"
#include "win/handles.h"

namespace velto::win32 {

using win::ComRef;
// A string WebView2 allocated with CoTaskMemAlloc.
using win::CoString;
// make_handler<Interface>(fn): one of WebView2's ...Handler interfaces whose
// Invoke calls `fn`. WebView2 calls them on the UI thread only.
using win::make_handler;

}  // namespace velto::win32
