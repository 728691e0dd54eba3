/*
 * Finds the WebView2 loader's entry points at run time and calls them through plain function
 * pointers. load() has to come first: it succeeds only with both pointers set, so the methods call
 * them without a null check. The module is not freed here, which keeps the pointers valid in every
 * copy of the object. create_environment returns the raw HRESULT, which is_missing_runtime can
 * classify.
 */
#include "shell/win32/webview2_runtime.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "shell/win32/text.h"

namespace velto::win32 {

Result<WebView2Runtime, std::string> WebView2Runtime::load() {
    // The application's folder only: a DLL of that name elsewhere on the
    // search path is never picked up.
    HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (module == nullptr) {
        return "cannot load WebView2Loader.dll: " + describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
    }
    WebView2Runtime runtime;
    // The step through void* avoids GCC's warning about casts between unlike function types.
    runtime.create_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    runtime.version_ = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (runtime.create_ == nullptr || runtime.version_ == nullptr) {
        return std::string("WebView2Loader.dll lacks the environment entry points");
    }
    return runtime;
}

bool WebView2Runtime::installed(std::string& detail) const {
    CoString version;
    const HRESULT result = version_(nullptr, version.put());
    if (FAILED(result)) {
        detail = describe_hresult(result);
        return false;
    }
    detail = narrow(version.get());
    // Success without a version string counts as not installed too; `detail` is then empty.
    return !detail.empty();
}

HRESULT WebView2Runtime::create_environment(const std::wstring& user_data_folder,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
    // The result covers only the start; the environment or a later failure reaches `done`.
    return create_(nullptr, user_data_folder.c_str(), nullptr, done);
}

// Win32 error 2 as an HRESULT: 0x80070002.
bool is_missing_runtime(HRESULT code) { return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

Result<std::wstring, std::string> web_view_data_folder(std::string_view identifier) {
    CoString local;  // to be freed whether the call succeeds or not
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, local.put());
    if (FAILED(result)) return "no local application data folder: " + describe_hresult(result);
    std::wstring folder = local.get();
    folder += L'\\';
    folder += widen(identifier);
    folder += L"\\EBWebView";
    return folder;
}

}  // namespace velto::win32
