// The bridge core as every shell uses it: a stand-in transport records what
// the page would be told, and the test plays the UI thread by running the
// tasks the bridge posts to it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "platform/fake/fake_runtime.h"
#include "shell/common/page_bridge.h"
#include "shell/common/pending_calls.h"
#include "support/command_calls.h"

namespace velto {
namespace {

const Origin origin{"velto", "localhost"};
constexpr const char* page = "velto://localhost/";

// What the page was told, message by message.
struct Told {
    std::vector<std::string> replies;
    std::vector<std::string> refusals;
};

class RecordingAnswer final : public PageBridge::Answer {
public:
    explicit RecordingAnswer(std::shared_ptr<Told> told) : told_(std::move(told)) {}
    void reply(std::string text) override { told_->replies.push_back(std::move(text)); }
    void refuse(std::string_view why) override { told_->refusals.emplace_back(why); }

private:
    std::shared_ptr<Told> told_;
};

// The UI thread's queue: filled from worker threads, run by the test.
class UiQueue {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    // Waits until `count` tasks are queued, then runs every queued one.
    void run(std::size_t count) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(posted_.wait_for(lock, std::chrono::seconds(30), [&] { return tasks_.size() >= count; }));
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> tasks_;
};

class PageBridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<PageBridge> make(CallIds ids) {
        return PageBridge::create(app_, origin, {"(call) => call", ids, [this](auto task) { ui_.post(task); }},
                                  [this] { ++page_calls_; });
    }
    std::string token(const PageBridge& bridge) const {
        const auto& script = bridge.script();
        const auto at = script.find("const token = '") + 15;
        return script.substr(at, script.find('\'', at) - at);
    }
    // A call as the invoke script posts it; `id` is JSON, or empty for none.
    std::string call(const PageBridge& bridge, const std::string& name, const std::string& id = "",
                     const std::string& args = "{}") const {
        Json message = Json::object();
        if (!id.empty()) message["id"] = Json::parse(id);
        message["token"] = token(bridge);
        message["name"] = name;
        message["args"] = args;
        return message.dump();
    }
    std::unique_ptr<PageBridge::Answer> answer(const std::shared_ptr<Told>& told) const {
        return std::make_unique<RecordingAnswer>(told);
    }

    Application app_{std::make_shared<fake::Runtime>()};
    UiQueue ui_;
    int page_calls_ = 0;
};

TEST_F(PageBridgeTest, EachCallIsAnsweredOnceOnTheUiThreadWithTheIdItCameWith) {
    auto bridge = make(CallIds::required);
    auto told = std::make_shared<Told>();
    bridge->receive(page, call(*bridge, "get_connection_status", "\"k.1\""), answer(told));
    bridge->receive(page, call(*bridge, "greet", "2", R"({"name":"Ada"})"), answer(told));
    // The synchronous greet's reply is posted too: nothing is answered in
    // place, whatever thread the command ran on.
    EXPECT_TRUE(told->replies.empty());
    ui_.run(2);
    ASSERT_EQ(told->replies.size(), 2u);
    std::sort(told->replies.begin(), told->replies.end());
    EXPECT_EQ(told->replies[0], R"({"id":"k.1","ok":true,"value":null})");
    EXPECT_EQ(told->replies[1], R"({"id":2,"ok":true,"value":"Hello, Ada! You've been greeted from C++!"})");
    EXPECT_EQ(bridge->open_calls(), 0u);
    EXPECT_EQ(page_calls_, 2);

    // Without ids each message's own answer carries the reply.
    auto plain = make(CallIds::none);
    auto one = std::make_shared<Told>();
    plain->receive(page, call(*plain, "get_connection_status"), answer(one));
    ui_.run(1);
    EXPECT_EQ(one->replies, std::vector<std::string>{R"({"ok":true,"value":null})"});
    EXPECT_TRUE(one->refusals.empty());
}

TEST_F(PageBridgeTest, RefusesOrDropsWhatIsNoCallOfTheAppsPage) {
    struct Case {
        const char* what;
        CallIds ids;
        std::string source;
        std::optional<std::string> text;  // built from `name` when it names a command
        std::vector<std::string> replies;
        std::vector<std::string> refusals;
        int page_calls;
    };
    auto required = make(CallIds::required);
    auto none = make(CallIds::none);
    const std::string wrong_token_with_id = R"({"id":"a.1","token":"a guess","name":"greet","args":"{}"})";
    const std::string wrong_token = R"({"token":"a guess","name":"greet","args":"{}"})";
    const Case cases[] = {
        {"another origin", CallIds::required, "http://velto.localhost/", call(*required, "greet", "1"), {},
         {foreign_caller_text}, 0},
        {"a frame's about:blank", CallIds::none, "about:blank", call(*none, "greet"), {}, {foreign_caller_text}, 0},
        {"a look-alike host", CallIds::none, "velto://localhost.evil/", call(*none, "greet"), {},
         {foreign_caller_text}, 0},
        {"not a text", CallIds::none, page, std::nullopt, {}, {foreign_caller_text}, 1},
        {"not a text, replies by id", CallIds::required, page, std::nullopt, {}, {foreign_caller_text}, 1},
        {"a wrong token with an id", CallIds::required, page, wrong_token_with_id,
         {R"({"id":"a.1","ok":false,"value":"only the app's own page may call its commands"})"}, {}, 1},
        {"a wrong token", CallIds::none, page, wrong_token, {}, {foreign_caller_text}, 1},
        {"no id where replies go by id", CallIds::required, page, wrong_token, {}, {"the message has no usable id"}, 1},
        {"not JSON", CallIds::none, page, std::string("{\"token\":"), {}, {"the message is not JSON"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page_calls_ = 0;
        auto& bridge = c.ids == CallIds::required ? required : none;
        auto told = std::make_shared<Told>();
        bridge->receive(c.source, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, answer(told));
        EXPECT_EQ(told->replies, c.replies);
        EXPECT_EQ(told->refusals, c.refusals);
        EXPECT_EQ(page_calls_, c.page_calls);
        EXPECT_EQ(bridge->open_calls(), 0u);
    }
    // Nothing ran: refusals are decided at once, and no command was called.
    EXPECT_EQ(ui_.queued(), 0u);
}

TEST_F(PageBridgeTest, AReplacedPageHasItsCallsFailedAndLateResultsAreDropped) {
    auto bridge = make(CallIds::required);
    auto told = std::make_shared<Told>();
    bridge->receive(page, call(*bridge, "get_connection_status", "1"), answer(told));
    bridge->receive(page, call(*bridge, "get_connection_status", "2"), answer(told));
    EXPECT_EQ(bridge->open_calls(), 2u);
    bridge->page_replaced();
    const std::string gone = R"(,"ok":false,"value":"the page was replaced before the reply arrived"})";
    EXPECT_EQ(told->replies, (std::vector<std::string>{R"({"id":1)" + gone, R"({"id":2)" + gone}));
    ui_.run(2);  // the results come after all
    EXPECT_EQ(told->replies.size(), 2u);

    // A view that is gone is told nothing, now or later.
    auto later = std::make_shared<Told>();
    bridge->receive(page, call(*bridge, "get_connection_status", "3"), answer(later));
    bridge->detach();
    ui_.run(1);
    EXPECT_TRUE(later->replies.empty());
    EXPECT_TRUE(later->refusals.empty());
}

TEST_F(PageBridgeTest, ABridgeThatGoesFailsItsOpenCallsAndIgnoresTheirResults) {
    auto told = std::make_shared<Told>();
    {
        auto bridge = make(CallIds::none);
        bridge->receive(page, call(*bridge, "get_connection_status"), answer(told));
    }
    EXPECT_EQ(told->replies,
              std::vector<std::string>{R"({"ok":false,"value":"the page was replaced before the reply arrived"})"});
    ui_.run(1);  // the result reaches no bridge
    EXPECT_EQ(told->replies.size(), 1u);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// A page that goes away takes its listening with it: the next one starts
// showing none. A replacement before any page called (the first load) ends
// nothing.
TEST(PageReplaced, EndsTheListeningOnceThePageHasCalled) {
    auto runtime = std::make_shared<fake::Runtime>();
    runtime->add_device({"phone", "Pixel Phone"});
    testing::Workers workers;
    Application app{runtime, workers.launcher()};
    testing::Calls calls{app};
    UiQueue ui;
    auto bridge = PageBridge::create(app, origin, {"(call) => call", CallIds::none, [&](auto task) { ui.post(task); }});
    auto status = [&] { return calls.call("get_connection_status").json; };

    calls.call("listen_to_device", R"({"id":"phone"})");
    ASSERT_TRUE(workers.wait_idle());
    bridge->page_replaced();
    EXPECT_EQ(status(), R"("Active")") << "no page of the bridge had called";

    const std::string token_at = "const token = '";
    const auto& script = bridge->script();
    const auto at = script.find(token_at) + token_at.size();
    Json message{{"token", script.substr(at, script.find('\'', at) - at)}, {"name", "get_connection_status"},
                 {"args", "{}"}};
    auto told = std::make_shared<Told>();
    bridge->receive(page, message.dump(), std::make_unique<RecordingAnswer>(told));
    ui.run(1);
    bridge->page_replaced();
    EXPECT_EQ(status(), "null");
    // Closed on the task pool, not on the UI thread.
    for (int i = 0; i < 500 && runtime->live_connections() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(runtime->live_connections(), 0);
}

TEST(PendingCalls, EachCallClosesOnceAndLateResultsAreDropped) {
    PendingCalls<std::string> calls;
    const auto a = calls.open("a");
    const auto b = calls.open("b");
    const auto c = calls.open("c");
    EXPECT_EQ(calls.size(), 3u);

    // Replies arrive in the order their tasks finish, not the order of calls.
    EXPECT_EQ(calls.close(b), "b");
    EXPECT_EQ(calls.close(b), std::nullopt);

    // The page is replaced: what is still open is failed, oldest first.
    EXPECT_EQ(calls.take_all(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(calls.close(a), std::nullopt);
    EXPECT_EQ(calls.close(c), std::nullopt);

    // Tickets are never reused, so an old result cannot close a new call.
    const auto d = calls.open("d");
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    EXPECT_EQ(calls.close(c), std::nullopt);
    EXPECT_EQ(calls.close(d), "d");
}

}  // namespace
}  // namespace velto
