#include "shell/win32/navigation.h"

#include <shellapi.h>

#include <memory>

#include "shell/common/navigation_policy.h"
#include "shell/win32/text.h"

namespace velto::win32 {
namespace {

void open_externally(const std::wstring& uri) {
    // Whether a handler exists for the address is the user's system's
    // business; the app shows nothing about it.
    ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The verdict for one navigation, acted on: true when the view may go.
template <class Args>
bool judge(const NavigationRules& rules, Args* args, bool new_window) {
    CoString uri;
    BOOL user = FALSE;
    if (FAILED(args->get_Uri(uri.put()))) return false;
    args->get_IsUserInitiated(&user);
    const std::string url = narrow(uri.get());
    switch (navigation_verdict(rules.origin, rules.external_schemes, {url, user != FALSE, new_window})) {
    case NavigationVerdict::allow:
        return true;
    case NavigationVerdict::open_externally:
        open_externally(uri.get());
        return false;
    case NavigationVerdict::refuse:
        return false;
    }
    return false;
}

}  // namespace

HRESULT install_navigation_policy(ICoreWebView2* view, NavigationRules given) {
    auto rules = std::make_shared<const NavigationRules>(std::move(given));
    EventRegistrationToken token;

    // The same rule for the top document and for frames; only the top
    // document's navigation replaces the page.
    const auto navigation_starting = [&rules](bool top) {
        return make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [rules, top](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (!judge(*rules, args, false)) return args->put_Cancel(TRUE);
                if (top && rules->page_replaced) rules->page_replaced();
                return S_OK;
            });
    };
    HRESULT result = view->add_NavigationStarting(navigation_starting(true).get(), &token);
    if (FAILED(result)) return result;
    result = view->add_FrameNavigationStarting(navigation_starting(false).get(), &token);
    if (FAILED(result)) return result;

    // No new window is ever opened: handled without one, the request ends.
    result = view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [rules](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                judge(*rules, args, true);
                return args->put_Handled(TRUE);
            })
            .get(),
        &token);
    if (FAILED(result)) return result;

    // Nothing is ever downloaded.
    if (auto view4 = ComRef<ICoreWebView2>::share(view).as<ICoreWebView2_4>()) {
        result = view4->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    args->put_Cancel(TRUE);
                    return args->put_Handled(TRUE);
                })
                .get(),
            &token);
    }
    return result;
}

}  // namespace velto::win32
