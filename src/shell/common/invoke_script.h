// The page's way to the commands, injected at document start into the top
// frame of the app's own pages by every shell. The contract is written once;
// each web view supplies only its transport, the way a call reaches the
// native side. JSON text travels both ways, so a reply reaches the page
// exactly as the router wrote it (key order included) and arguments the
// page could not write as JSON never leave it.
//
// The script leaves one thing in the document: `window.velto`, a
// non-enumerable, deletable property holding `{ claim }`. The first call of
// `claim()` removes the property and returns
//   invoke(name, argsJson) -> Promise of the reply text {"ok":…,"value":…}
//   (extra keys allowed), rejected with a text when the call cannot be made;
// every later call returns undefined. The page's bridge module claims it
// while it is evaluated, before any other script of the document can run
// (the document's policy allows no inline script, and every other script is
// added by the page itself afterwards), so nothing else ever holds invoke.
// Everything a call uses (JSON, Promise, the web view's post function) is
// taken at document start, so a script that replaces or patches them later
// sees no call and no token; the token never leaves the script but inside
// the messages it posts. The page's own invoke (page/src/bridge.ts) parses
// the reply.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// A fresh unguessable call token (128 random bits as hex). Only the injected
// script knows it, so a call without it did not come from there.
std::string new_call_token();

// The script around `transport`, carrying `token` in every call. The
// transport is a JavaScript expression, evaluated once at document start,
// whose value is a function taking a call's name and argument text and
// returning a promise of the reply text; it may throw when the call cannot
// be sent. It builds the message text with `message(id, name, args)` (the id
// left out when undefined) and may use what the script took at document
// start: `stringify`, `parse`, `NativePromise`, `apply`, `then`.
std::string invoke_script(std::string_view transport, std::string_view token);

}  // namespace velto
