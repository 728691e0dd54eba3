// Stands in for the system's default handler of web and mail addresses in
// the test prefix: tells the test (VELTO_WEBVIEW2_STANDIN_PORT, inherited
// from velto.exe) which address it was asked to open.
#include <winsock2.h>
#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

int wmain(int argc, wchar_t** argv) {
    char port[16] = {};
    if (argc < 2 || GetEnvironmentVariableA("VELTO_WEBVIEW2_STANDIN_PORT", port, sizeof port) == 0) return 2;
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string uri(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, uri.data(), size, nullptr, nullptr);
    const std::string line = nlohmann::json{{"event", "opened"}, {"uri", uri}}.dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    const bool sent = send(s, line.data(), static_cast<int>(line.size()), 0) == static_cast<int>(line.size());
    shutdown(s, SD_SEND);
    closesocket(s);
    return sent ? 0 : 1;
}
