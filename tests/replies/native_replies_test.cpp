// The replies the command router gives, over the fake runtime, for each
// command in its success and failure forms, compared with the page's copy
// (page/test/native-replies.json). The page's tests check that copy against
// the reply types the page reads (page/src/replies.ts), so a reply shape
// that changes on either side fails one of the two.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_names.h"
#include "platform/fake/fake_runtime.h"
#include "support/app_driver.h"

namespace velto {
namespace {

using nlohmann::ordered_json;

// Calls commands through the router and keeps each call beside its reply.
class Recorder {
public:
    Recorder(std::shared_ptr<fake::Runtime> runtime, ordered_json& replies)
        : driver_(std::move(runtime)), replies_(replies) {}

    void call(std::string_view command, const char* when, const ordered_json& args = ordered_json::object()) {
        const auto reply = driver_.call(command, args.dump());
        replies_[std::string(command)].push_back(ordered_json{
            {"when", when}, {"args", args}, {"ok", reply.success}, {"value", ordered_json::parse(reply.json)}});
    }

    bool workers_done() { return driver_.workers_done(); }

private:
    testing::AppDriver driver_;
    ordered_json& replies_;
};

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NativeReplies, AreThePagesCopy) {
    ordered_json replies = ordered_json::object();
    for (auto name : commands::all) replies[std::string(name)] = ordered_json::array();

    const std::string phone = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";
    auto runtime = std::make_shared<fake::Runtime>();
    runtime->add_device({phone, "Pixel 8 Phone", true});
    runtime->add_device({"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02", "iPad Air", false});
    runtime->add_device({"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_03", "MacBook Pro", false});
    runtime->add_device({"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_04", "Bose QC45", true});  // not listed
    Recorder app(runtime, replies);

    app.call(commands::greet, "a name", {{"name", "Ada"}});
    app.call(commands::greet, "no name");
    app.call(commands::list_bluetooth_devices, "paired devices");
    app.call(commands::get_connection_status, "nothing listened to");
    app.call(commands::listen_to_device, "a listed device", {{"id", phone}});
    ASSERT_TRUE(app.workers_done());
    app.call(commands::get_connection_status, "listening");
    app.call(commands::listen_to_device, "no id");
    app.call(commands::stop_listening, "listening");
    app.call(commands::stop_listening, "nothing listened to");

    auto failing = std::make_shared<fake::Runtime>();
    failing->fail(fake::Op::find_all, {0x80004005u, "The enumeration failed."});
    Recorder failed(failing, replies);
    failed.call(commands::list_bluetooth_devices, "the enumeration fails");

    for (const auto& [name, calls] : replies.items()) EXPECT_FALSE(calls.empty()) << name << " has no call here";

    const std::string now = replies.dump(2) + "\n";
    std::ofstream(VELTO_REPLIES_NOW, std::ios::binary) << now;
    EXPECT_EQ(read_file(VELTO_REPLIES_COPY), now)
        << "The router's replies differ from the page's copy " << VELTO_REPLIES_COPY << ". If that is meant, copy "
        << VELTO_REPLIES_NOW << " over it and make the page's reply types (page/src/replies.ts) agree: its tests "
        << "check them against the copy.";
}

}  // namespace
}  // namespace velto
