// Prints the invoke script for one transport and a token, for the script
// tests.
#include <cstdio>
#include <cstring>

#include "app/invoke_script.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    velto::BridgeTransport transport;
    if (std::strcmp(argv[1], "webkit") == 0) {
        transport = velto::BridgeTransport::webkit_reply_handler;
    } else if (std::strcmp(argv[1], "webview2") == 0) {
        transport = velto::BridgeTransport::webview2_web_messages;
    } else {
        return 2;
    }
    std::fputs(velto::invoke_script(transport, argv[2]).c_str(), stdout);
    return 0;
}
