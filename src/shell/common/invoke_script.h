// The page's window.velto.invoke(name, argsJson), injected at document start
// into the top frame of the app's own pages by every shell. The contract is
// written once; each web view supplies only its transport, the way a call
// reaches the native side. JSON text travels both ways, so a reply reaches
// the page exactly as the router wrote it (key order included) and
// arguments the page could not write as JSON never leave it:
//   invoke(name, argsJson) -> Promise of the reply text {"ok":…,"value":…}
//   (extra keys allowed), rejected with a text when the call cannot be made.
// The page's own invoke (page/src/bridge.ts) parses the reply.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// A fresh unguessable call token (128 random bits as hex). Only the injected
// script knows it, so a call without it did not come from there.
std::string new_call_token();

// The script around `transport`, carrying `token` in every call. The
// transport is a JavaScript expression whose value is a function taking the
// call {token, name, args} and returning a promise of the reply text; it may
// throw when the call cannot be sent. It runs once, at document start.
std::string invoke_script(std::string_view transport, std::string_view token);

}  // namespace velto
