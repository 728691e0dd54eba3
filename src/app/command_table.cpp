/*
 * Binds each command name to a captureless lambda that decodes the call's arguments, calls the
 * function behind the command and returns its reply. When a decode fails, the lambda returns a
 * failure reply at once, so that function is not reached. The two session rows also set the flag
 * that has the router number the call, and they pass that number on.
 */
#include "app/command_table.h"

#include <utility>

#include "app/arguments.h"
#include "app/command_names.h"
#include "catalogue/device_catalogue.h"
#include "session/app_state.h"
#include "session/listening.h"

namespace velto {
namespace {

constexpr Command kCommands[] = {
    {commands::greet, Runs::synchronously,
     [](CommandCall call) {
         auto name = text_argument(call.args_json, "name", commands::greet);
         if (!name) return CommandReply::failure(std::move(name).error().text);
         return CommandReply::ok(greet(name.value()));
     }},
    {commands::list_bluetooth_devices, Runs::on_task_pool,
     [](CommandCall call) { return list_bluetooth_devices(*call.runtime); }},
    {commands::listen_to_device, Runs::on_task_pool,
     [](CommandCall call) {
         auto id = text_argument(call.args_json, "id", commands::listen_to_device);
         if (!id) return CommandReply::failure(std::move(id).error().text);
         return listen_to_device(std::move(id).value(), call.request, call.state, std::move(call.runtime),
                                 call.launch);
     },
     /*session_order=*/true},
    {commands::stop_listening, Runs::on_task_pool,
     [](CommandCall call) { return stop_listening(call.state, call.request); },
     /*session_order=*/true},
    {commands::get_connection_status, Runs::on_task_pool,
     [](CommandCall call) { return get_connection_status(call.state); }},
};

// The list in command_names.h is the table's names, in the table's order.
constexpr bool names_match_the_list() {
    // Comparing the sizes first keeps the loop below within kCommands when the list is longer.
    if (std::size(kCommands) != commands::all.size()) return false;
    for (std::size_t i = 0; i < commands::all.size(); ++i) {
        if (kCommands[i].name != commands::all[i]) return false;
    }
    return true;
}
static_assert(names_match_the_list(), "command_names.h lists every command of the table, in its order");

}  // namespace

// The array has static storage, so a row's address stays valid for the whole process; the router
// relies on this when a posted task carries a pointer to its row.
std::span<const Command> command_table() { return kCommands; }

std::string greet(std::string_view name) {
    std::string text = "Hello, ";
    text.append(name).append("! You've been greeted from C++!");
    return text;
}

}  // namespace velto
