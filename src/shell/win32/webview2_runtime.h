// The WebView2 runtime installed on the system, reached through
// WebView2Loader.dll, which ships beside velto.exe. No fixed runtime folder
// is ever given, so the installed Evergreen runtime is the one used.
#pragma once

#include <string>

#include "core/result.h"
#include "shell/win32/webview2.h"

namespace velto::win32 {

class WebView2Runtime {
public:
    // Loads WebView2Loader.dll from the executable's own folder (never from
    // the search path) and finds its two entry points.
    static Result<WebView2Runtime, std::string> load();

    // True when a runtime is installed for the current user. `detail`
    // receives the loader's answer (the version, or the failure).
    bool installed(std::string& detail) const;

    // Starts creating the environment with default options, the profile in
    // `user_data_folder`; `done` is called on this thread's message loop.
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

    CreateEnvironment create_ = nullptr;
    GetVersion version_ = nullptr;
};

// True when `code` is the loader's "no runtime found" answer.
bool is_missing_runtime(HRESULT code);

// Where the web view keeps its profile: the user's local application data,
// under the app's identifier (the executable's own folder may be read-only).
Result<std::wstring, std::string> web_view_data_folder(std::string_view identifier);

}  // namespace velto::win32
