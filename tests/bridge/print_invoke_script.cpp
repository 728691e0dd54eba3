// Prints the invoke script for one web view's transport and a token, for
// the script tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/common/invoke_script.h"
#include "shell/gtk/script_message_transport.h"
#include "shell/win32/web_message_transport.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string transport;
    if (std::strcmp(argv[1], "webkit") == 0) {
        transport = velto::gtk::script_message_transport;
    } else if (std::strcmp(argv[1], "webview2") == 0) {
        transport = velto::win32::web_message_transport();
    } else {
        return 2;
    }
    std::fputs(velto::invoke_script(transport, argv[2]).c_str(), stdout);
    return 0;
}
