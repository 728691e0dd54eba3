#pragma once

#include <memory>
#include <string>

#include "core/command_reply.h"
#include "core/thread_launch.h"
#include "platform/device_runtime.h"
#include "session/app_state.h"

namespace velto {

// Queues the listen `request` (numbered by begin_request() when its call
// arrived) for `id` and answers at once. A worker thread is started only
// while fewer than max_listen_workers serve the queue.
CommandReply listen_to_device(std::string id, RequestNumber request, const AppState& state,
                              std::shared_ptr<DeviceRuntime> runtime, const ThreadLauncher& launch);

// Finds the playback-capable device for `requested_id`, connects it and
// hands the connection to the session, as long as `request` is the newest
// request: once superseded it ends before its next device call, and a
// connection it made is released instead of handed over. When the newest
// request ends without a connection (no such device, a failed start), the
// session is emptied. Reports nothing to anyone.
void listen_worker(std::string requested_id, RequestNumber request, std::shared_ptr<ConnectionSlot> slot,
                   std::shared_ptr<DeviceRuntime> runtime);

// The id to connect to: `requested_id` itself when the selector lists it,
// else the first listed device with the same name; empty when none fits.
std::string find_playback_device_id(DeviceRuntime& runtime, const std::string& requested_id,
                                    const std::string& selector);

// The stop `request` (numbered when its call arrived): takes the connection
// of a listen asked for before it out of the session; closing it is the
// release. Every listen before it was superseded when it was numbered.
CommandReply stop_listening(const AppState& state, RequestNumber request);

// The native side's stop (the page was replaced, the exit): numbered now, it
// supersedes every listen under way and takes the connection out of the
// session. The listening ends only once the caller releases what it hands
// back, where it may wait for the system.
[[nodiscard]] ConnectionRef take_listening(const AppState& state);

}  // namespace velto
