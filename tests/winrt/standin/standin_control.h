#pragma once

// Script and counters of the stand-in Windows Runtime classes
// (velto_standin.dll). Plain C: the DLL and the test each have their own
// C++ runtime. Texts are UTF-16 with explicit lengths, so they can hold
// unpaired surrogates.

#include <windows.h>

#ifdef VELTO_STANDIN_BUILD
#define VELTO_STANDIN_API extern "C" __declspec(dllexport)
#else
#define VELTO_STANDIN_API extern "C" __declspec(dllimport)
#endif

// Per-device flags.
enum StandinDeviceFlag {
    standin_playback = 1,        // listed by the playback selector
    standin_connected = 2,       // BluetoothDevice.ConnectionStatus is Connected
    standin_id_fails = 4,        // reading Id fails (with standin_read_error)
    standin_name_fails = 8,      // reading Name fails
    standin_status_fails = 16,   // reading ConnectionStatus fails
};

// Calls that can be made to fail with a chosen HRESULT (0 = succeed).
enum StandinCall {
    standin_bluetooth_selector,  // BluetoothDevice.GetDeviceSelector
    standin_playback_selector,   // AudioPlaybackConnection.GetDeviceSelector
    standin_find_all,            // DeviceInformation.FindAllAsync (the call itself)
    standin_create_from_id,      // DeviceInformation.CreateFromIdAsync (the call)
    standin_from_id,             // BluetoothDevice.FromIdAsync (the call)
    standin_try_create,          // AudioPlaybackConnection.TryCreateFromId
    standin_start,               // AudioPlaybackConnection.Start
    standin_open,                // AudioPlaybackConnection.OpenAsync (the call)
    standin_read_error,          // the code of failing Id / Name / ConnectionStatus reads
    standin_activation,          // every class's activation factory
    standin_call_count
};

// The asynchronous operations.
enum StandinOperation {
    standin_op_find_all,
    standin_op_create_from_id,
    standin_op_from_id,
    standin_op_open,             // OpenAsync; its result's Status is set by standin_set_open_status
    standin_op_count
};

enum StandinTiming {
    standin_at_once,      // already finished when returned
    standin_later,        // finishes on another thread once a completion handler is set
    standin_racing,       // reports Started once, but finishes on another thread before the handler is set
    standin_never,        // never finishes
};

enum StandinOutcome { standin_succeeds, standin_fails, standin_cancelled, standin_empty_result };

enum StandinCounter {
    standin_live_objects,       // stand-in objects alive, factories excepted
    standin_live_connections,   // AudioPlaybackConnection objects alive
    standin_start_calls,
    standin_find_all_calls,
    standin_create_from_id_calls,
    standin_from_id_calls,
    standin_try_create_calls,
    standin_get_at_calls,
    standin_handler_calls,      // completion handlers invoked
    standin_activations,        // DllGetActivationFactory calls that returned a factory
    standin_other_calls,        // members velto is not meant to call
    standin_open_calls,         // OpenAsync calls
    standin_open_connections,   // live connections whose State is Opened
    standin_cancel_calls,       // IAsyncInfo.Cancel
    standin_close_calls,        // IAsyncInfo.Close
    standin_calls_without_apartment,  // method calls refused: the caller had no COM apartment
    standin_state_handlers,     // StateChanged handlers registered and not removed
    standin_state_changes,      // StateChanged handler invocations
    standin_connection_close_calls,   // IClosable.Close on an AudioPlaybackConnection
    standin_counter_count
};

VELTO_STANDIN_API void standin_reset();
VELTO_STANDIN_API void standin_add_device(const wchar_t* id, UINT32 id_length, const wchar_t* name,
                                          UINT32 name_length, int flags);
VELTO_STANDIN_API void standin_fail(int call, HRESULT code);
VELTO_STANDIN_API void standin_set_operation(int operation, int timing, int outcome, HRESULT error);
// The Status (an AudioPlaybackConnectionOpenResultStatus) and ExtendedError
// of the result of OpenAsync operations that complete (default: Success, 0).
VELTO_STANDIN_API void standin_set_open_status(int status, HRESULT extended_error);
// GetAt at `index` fails with `code` (0: gives no object) instead of answering.
VELTO_STANDIN_API void standin_break_get_at(UINT32 index, HRESULT code);
// Replaces a selector text (which: 0 Bluetooth, 1 playback).
VELTO_STANDIN_API void standin_set_selector(int which, const wchar_t* text, UINT32 length);
VELTO_STANDIN_API LONG standin_counter(int counter);
// The remote devices end every opened connection, as when they go out of
// range: State turns Closed and StateChanged is raised on a thread of its
// own, which has ended when this returns. Returns how many were closed.
VELTO_STANDIN_API int standin_close_connections();
// Ids given to TryCreateFromId, in call order; copies at most `capacity`
// UTF-16 units of call `index` and returns its length, or -1 past the end.
VELTO_STANDIN_API int standin_try_create_id(UINT32 index, wchar_t* buffer, UINT32 capacity);
