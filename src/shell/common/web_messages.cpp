#include "shell/common/web_messages.h"

#include <nlohmann/json.hpp>

namespace velto {
namespace {

// Messages are read with the same reader the arguments are (key order does
// not matter here), so one JSON parser is compiled into the app, not two.
using Message = nlohmann::json;

// An id is the script's "<tag>.<n>" text or a plain number; anything longer
// or of another type is not one the page could be waiting for.
constexpr std::size_t max_id_chars = 64;

bool usable_id(const Message& id) {
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        return !text.empty() && text.size() <= max_id_chars;
    }
    return id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
}

const Message* member(const Message& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A refusal no reply can carry: the web view's answer to the message says it.
WebMessageRefusal unanswered(const char* reason) { return {std::nullopt, reason}; }

}  // namespace

ParsedWebMessage parse_web_message(std::string_view text, std::string_view token, CallIds ids) {
    // Three UTF-8 bytes at most per UTF-16 unit.
    if (text.size() > 3 * max_web_message_chars) return unanswered("the message is too long");
    Message message = Message::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return unanswered("the message is not JSON");
    if (!message.is_object()) return unanswered("the message is not an object");
    std::optional<Json> id;
    if (ids == CallIds::required) {
        const Message* given = member(message, "id");
        if (given == nullptr || !usable_id(*given)) return unanswered("the message has no usable id");
        id = given->is_string() ? Json(given->get<std::string>())
             : given->is_number_unsigned() ? Json(given->get<std::uint64_t>())
                                           : Json(given->get<std::int64_t>());
    }
    const Message* given = member(message, "token");
    if (given == nullptr || !given->is_string() || given->get_ref<const std::string&>() != token) {
        return WebMessageRefusal{std::move(id), foreign_caller_text};
    }
    const Message* name = member(message, "name");
    const Message* args = member(message, "args");
    if (name == nullptr || !name->is_string() || args == nullptr || !args->is_string()) {
        // The id, read or not, says the shape the caller should have used.
        const char* shape = id ? "a call is {id, token, name, args}, the last three texts"
                               : "a call is {token, name, args}, all texts";
        return WebMessageRefusal{std::move(id), shape};
    }
    return WebMessageCall{std::move(id), name->get<std::string>(), args->get<std::string>()};
}

std::string web_message_reply(const std::optional<Json>& id, bool ok, std::string_view value_json) {
    std::string text = "{";
    if (id) {
        text += R"("id":)";
        text += id->dump(-1, ' ', false, Json::error_handler_t::replace);
        text += ',';
    }
    text += ok ? R"("ok":true,"value":)" : R"("ok":false,"value":)";
    text += value_json;
    text += '}';
    return text;
}

}  // namespace velto
