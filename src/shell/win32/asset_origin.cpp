#include "shell/win32/asset_origin.h"

#include <shlwapi.h>

#include "shell/win32/text.h"

namespace velto::win32 {
namespace {

HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* environment, int status,
                const wchar_t* reason, const std::string& body, const std::string& content_type) {
    auto stream = ComRef<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    if (!stream) return E_OUTOFMEMORY;
    const std::wstring headers = L"Content-Type: " + widen(content_type);
    ComRef<ICoreWebView2WebResourceResponse> response;
    HRESULT result =
        environment->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.put());
    if (FAILED(result)) return result;
    return args->put_Response(response.get());
}

}  // namespace

Origin page_origin() { return Origin("http", "velto.localhost"); }

HRESULT serve_assets(ICoreWebView2* view, ICoreWebView2Environment* environment, Origin origin, AssetTable assets) {
    const std::wstring filter = widen(origin.url("/*"));
    HRESULT result = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result)) return result;
    auto env = ComRef<ICoreWebView2Environment>::share(environment);
    auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [env, origin = std::move(origin), assets](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComRef<ICoreWebView2WebResourceRequest> request;
            CoString uri;
            // The filter only lets the origin's requests through, and none of
            // them may go on to the network (where the name is loopback's):
            // one that cannot be read is not found.
            std::string url;
            if (SUCCEEDED(args->get_Request(request.put())) && SUCCEEDED(request->get_Uri(uri.put()))) {
                url = narrow(uri.get());
            }
            // The filter is a wildcard: only the origin's own documents are ours.
            if (auto path = origin.path_of(url)) {
                if (auto asset = lookup_asset(assets, *path)) {
                    return respond(args, env.get(), 200, L"OK", asset->body, asset->content_type);
                }
            }
            return respond(args, env.get(), 404, L"Not Found", "Not Found", "text/plain");
        });
    EventRegistrationToken token;
    return view->add_WebResourceRequested(handler.get(), &token);
}

}  // namespace velto::win32
