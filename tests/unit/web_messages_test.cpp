/*
 * Checks how text posted by a web page turns into a call or a refusal, and how a reply turns back
 * into text. Most cases build a message around one shared token, give it to parse_web_message and
 * look at which alternative of the result it holds: a call with its id, name and argument text, or
 * a refusal with a text and perhaps an id. One test carries the parsed call on through an
 * Application on the fake runtime and compares the finished reply text. The last test repeats the
 * parsing with CallIds::none, where neither calls nor refusals carry an id.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "app/application.h"
#include "shell/common/web_messages.h"
#include "platform/fake/fake_runtime.h"
#include "support/command_calls.h"

namespace velto {
namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// A message as the invoke script posts it, with `fields` after id and token.
std::string message(const std::string& id, const std::string& fields, std::string_view with = token) {
    // The id goes in as raw JSON, so a text id must bring its own quotes: "7" gives {"id":7,...}
    // while R"("a.1")" gives {"id":"a.1",...}. The fields must start with a comma, or be empty for
    // a message that ends after its token.
    return R"({"id":)" + id + R"(,"token":")" + std::string(with) + "\"" + fields + "}";
}

// Refused with no id: only the web view's own answer to the message can say so.
bool unanswered(const ParsedWebMessage& parsed) {
    // A parsed call gives a null pointer here, so it counts as not unanswered, just like a refusal
    // that has an id.
    const auto* refusal = std::get_if<WebMessageRefusal>(&parsed);
    return refusal != nullptr && !refusal->id;
}

TEST(WebMessages, ReadsCallsAsTheInvokeScriptPostsThem) {
    struct Case {
        std::string text;
        // Held as Json rather than text so that the comparison also sees the kind: 7 must come
        // back as a number, not as "7".
        Json id;
        std::string name;
        std::string args;
    };
    const Case cases[] = {
        {message(R"("k3x.1")", R"(,"name":"greet","args":"{\"name\":\"Ada\"}")"), "k3x.1", "greet", R"({"name":"Ada"})"},
        {message("7", R"(,"name":"get_connection_status","args":"{}")"), 7, "get_connection_status", "{}"},
        // The argument text is passed on untouched, even when it is no JSON.
        {message(R"("a.3")", R"(,"name":"greet","args":"[[[","extra":1)"), "a.3", "greet", "[[["},
        {message(R"("a.4")", R"(,"name":"gr\u00e9et","args":"{}")"), "a.4", "gréet", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_web_message(c.text, token);
        const auto* call = std::get_if<WebMessageCall>(&parsed);
        // Has to stop the test, since the lines below read through the pointer.
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->id, c.id);
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->args_json, c.args);
    }
}

TEST(WebMessages, AnswersBadCallsThatNameAnIdAndDropsTheRest) {
    // The token is judged before the shape of the call: a token of 7 gets the foreign caller's
    // text, although it also breaks the rule that the token is a text. The second case differs
    // from the right token in its last character alone.
    const std::pair<std::string, std::string> refused[] = {
        // Without the token the message did not come from the injected script.
        {R"({"id":"a.1","name":"greet","args":"{}"})", foreign_caller_text},
        {message(R"("a.1")", R"(,"name":"greet","args":"{}")", "0123456789abcdef0123456789abcdee"),
         foreign_caller_text},
        {R"({"id":"a.1","token":7,"name":"greet","args":"{}"})", foreign_caller_text},
        {message(R"("a.1")", ""), "a call is {id, token, name, args}, the last three texts"},
        {message(R"("a.1")", R"(,"name":"greet")"), "a call is {id, token, name, args}, the last three texts"},
        {message(R"("a.1")", R"(,"name":5,"args":"{}")"), "a call is {id, token, name, args}, the last three texts"},
        {message(R"("a.1")", R"(,"name":"greet","args":{"name":"Ada"})"),
         "a call is {id, token, name, args}, the last three texts"},
    };
    for (const auto& [text, answer] : refused) {
        SCOPED_TRACE(text);
        const auto parsed = parse_web_message(text, token);
        const auto* refusal = std::get_if<WebMessageRefusal>(&parsed);
        ASSERT_NE(refusal, nullptr);
        // The id comes back even to a caller with a wrong token, so the page can match the refusal
        // to its call.
        EXPECT_EQ(refusal->id, "a.1");
        EXPECT_EQ(refusal->text, answer);
    }
    // No usable id can be read from these. Null, -1, 1.5, an empty text, an object and a text of
    // 65 characters are not taken as ids. The cut at 40 characters falls inside the token, as 21
    // characters come before it, and the trailing word spoils a message that is complete without
    // it.
    const std::string dropped[] = {
        "",
        "not json",
        R"("a string")",
        R"([1,2])",
        R"({"name":"greet","args":"{}"})",
        message("null", R"(,"name":"greet","args":"{}")"),
        message("-1", R"(,"name":"greet","args":"{}")"),
        message("1.5", R"(,"name":"greet","args":"{}")"),
        message(R"("")", R"(,"name":"greet","args":"{}")"),
        message(R"({"a":1})", R"(,"name":"greet","args":"{}")"),
        message("\"" + std::string(65, 'x') + "\"", R"(,"name":"greet","args":"{}")"),
        message(R"("a.1")", R"(,"name":"greet","args":"{}")").substr(0, 40),
        message(R"("a.1")", R"(,"name":"greet","args":"{}")") + " trailing",
        std::string(3 * max_web_message_chars + 1, ' '),
    };
    for (const auto& text : dropped) {
        // Keeps the trace short, as the last text is more than three times max_web_message_chars
        // long.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_TRUE(unanswered(parse_web_message(text, token)));
    }
}

TEST(WebMessages, ToleratesDeepNestingInMessagesAndArguments) {
    // The argument text is not parsed here, and the message is read by an
    // iterative parser: nothing may recurse on the UI thread's stack. At this
    // depth a recursive reader would need far more than a thread's stack.
    const std::string deep_args(1 << 17, '[');
    // Here the 131072 brackets sit inside a JSON string, so the message itself is only one level
    // deep and must be read as a call.
    const Json wrapped = {{"id", "d.1"}, {"token", token}, {"name", "greet"}, {"args", deep_args}};
    const auto parsed = parse_web_message(wrapped.dump(), token);
    ASSERT_TRUE(std::holds_alternative<WebMessageCall>(parsed));

    // Here the brackets are real nesting and are never closed, so the message is not valid JSON.
    // It is dropped without an id, although "d.2" stands before the brackets.
    const std::string deep_message = message(R"("d.2")", R"(,"name":"greet","args":)" + std::string(1 << 17, '['));
    EXPECT_TRUE(unanswered(parse_web_message(deep_message, token)));
}

TEST(WebMessages, RoutedCallsGetTheSameRepliesAsOnEveryShell) {
    auto runtime = std::make_shared<fake::Runtime>();
    Application app{runtime};
    testing::Calls calls{app};
    // The value is the router's own text, so its keys keep their order.
    const std::pair<std::string, std::string> cases[] = {
        {message(R"("a.1")", R"(,"name":"greet","args":"{\"name\":\"Ada\"}")"),
         R"({"id":"a.1","ok":true,"value":"Hello, Ada! You've been greeted from C++!"})"},
        {message("2", R"(,"name":"Greet","args":"{}")"), R"({"id":2,"ok":false,"value":"Command Greet not found"})"},
        {message(R"("a.4")", R"(,"name":"get_connection_status","args":"{}")"),
         R"({"id":"a.4","ok":true,"value":null})"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_web_message(text, token);
        const auto* call = std::get_if<WebMessageCall>(&parsed);
        ASSERT_NE(call, nullptr);
        // The parsed name and argument text go to the application unchanged, and the call waits
        // for the reply, so each case is finished before the next begins.
        const auto reply = calls.call(call->name, call->args_json);
        // The id returns in the kind it came in, "a.1" with quotes and 2 without, and a failed
        // call has its error text as the value.
        EXPECT_EQ(web_message_reply(call->id, reply.success, reply.json), expected);
    }
    // Compared as text, so key order counts: reading the value and writing it again with sorted
    // keys would put battery before id.
    EXPECT_EQ(web_message_reply(Json("k.1"), true, R"([{"id":"x","name":"P","battery":null}])"),
              R"({"id":"k.1","ok":true,"value":[{"id":"x","name":"P","battery":null}]})");
}

// A web view that carries each reply back to its own call posts no id and
// gets none back.
TEST(WebMessages, CallsWithoutIdsWhereEachMessageGetsItsOwnReply) {
    const std::string call = R"({"token":")" + std::string(token) + R"(","name":"greet","args":"{}"})";
    const auto parsed = parse_web_message(call, token, CallIds::none);
    const auto* read = std::get_if<WebMessageCall>(&parsed);
    ASSERT_NE(read, nullptr);
    // The optional itself is empty, which is different from holding a JSON null.
    EXPECT_EQ(read->id, std::nullopt);
    EXPECT_EQ(read->name, "greet");
    // An id the page sends anyway is neither needed nor echoed.
    const auto with_id = parse_web_message(message("7", R"(,"name":"greet","args":"{}")"), token, CallIds::none);
    ASSERT_TRUE(std::holds_alternative<WebMessageCall>(with_id));
    EXPECT_EQ(std::get<WebMessageCall>(with_id).id, std::nullopt);

    // The first two fail on the token. The third has the right token but no args, and gets a text
    // on the shape of a call that does not mention an id.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"name":"greet","args":"{}"})", foreign_caller_text},
        {R"({"token":"a guess","name":"greet","args":"{}"})", foreign_caller_text},
        {R"({"token":")" + std::string(token) + R"(","name":"greet"})", "a call is {token, name, args}, all texts"},
    };
    for (const auto& [text, answer] : refused) {
        SCOPED_TRACE(text);
        const auto got = parse_web_message(text, token, CallIds::none);
        const auto* refusal = std::get_if<WebMessageRefusal>(&got);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->id, std::nullopt);
        EXPECT_EQ(refusal->text, answer);
    }
    // In this mode no refusal has an id, so this shows that the texts are refused rather than read
    // as calls.
    for (const char* text : {"", "not json", "[1]"}) {
        EXPECT_TRUE(unanswered(parse_web_message(text, token, CallIds::none))) << text;
    }
    // Without an id the key is left out altogether, not written as null.
    EXPECT_EQ(web_message_reply(std::nullopt, false, R"("Command Greet not found")"),
              R"({"ok":false,"value":"Command Greet not found"})");
}

}  // namespace
}  // namespace velto
