// Holds a file open without sharing, as a WebView2 browser process still
// running holds its profile's files: nobody can delete it meanwhile. Prints
// "ready" once it holds the file and lets it go when its stdin is closed.
#include <cstdio>
#include <iostream>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    CloseHandle(file);
    return 0;
}
