/*
 * Serialises a reply's value; indent -1 keeps it on one line.
 */
#include "core/command_reply.h"

namespace velto {

std::string CommandReply::value_json() const {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velto
