// Tests of the Windows Runtime device runtime under Wine, against the
// stand-in classes registered in this Wine prefix.

#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "standin.h"

namespace velto::testing {

std::string register_standin_classes() {
    HMODULE module = GetModuleHandleW(L"velto_standin.dll");
    if (!module) return "velto_standin.dll is not loaded";
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut off and reported as MAX_PATH, so that length is refused too.
    if (length == 0 || length >= MAX_PATH) return "no path for velto_standin.dll";

    for (const wchar_t* name : {L"Windows.Devices.Enumeration.DeviceInformation",
                                L"Windows.Devices.Bluetooth.BluetoothDevice",
                                L"Windows.Media.Audio.AudioPlaybackConnection"}) {
        const std::wstring key = std::wstring(L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\") + name;
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
            ERROR_SUCCESS) {
            return "cannot create the registry key of a class";
        }
        const DWORD in_process = 0;
        // REG_SZ data is sized in bytes and includes the terminating null, which length leaves
        // out: a 20-character path takes (20 + 1) * 2 = 42 bytes.
        const bool written =
            RegSetValueExW(handle, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                           (length + 1) * sizeof(wchar_t)) == ERROR_SUCCESS &&
            RegSetValueExW(handle, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&in_process),
                           sizeof in_process) == ERROR_SUCCESS;
        // Closed before the result is checked, so the early return leaks no handle.
        RegCloseKey(handle);
        if (!written) return "cannot write the registry values of a class";
    }
    return {};
}

}  // namespace velto::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string failed = velto::testing::register_standin_classes();
    if (!failed.empty()) {
        std::fprintf(stderr, "stand-in classes: %s\n", failed.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
