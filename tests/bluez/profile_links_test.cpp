// ProfileLinks on its own: what the connection objects of one or two devices
// tell it, in a given order, and what it answers, with no bus. The answers a
// step expects are the rules: who counts as started, and when the profile
// must be disconnected.

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/give_up.h"
#include "platform/bluez/bluez_error.h"
#include "platform/bluez/profile_links.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;
using Clock = ProfileLinks::Clock;

// A wait that must end (a disconnect under way, a connect of ours not yet
// answered) ends by this deadline instead; the test sees its error.
constexpr auto blocked = 20ms;

enum class Answer { connected, already_connected, in_progress, failed };

ConnectAnswer answer_of(Answer answer) {
    switch (answer) {
    case Answer::connected:
        return {};
    case Answer::already_connected:
        return {RuntimeError{bluez::code_failure, "Already Connected"}, std::string(already_connected_error)};
    case Answer::in_progress:
        return {RuntimeError{bluez::code_failure, "In Progress"}, std::string(in_progress_error)};
    case Answer::failed:
        break;
    }
    return {RuntimeError{bluez::code_failure, "Page Timeout"}, "org.bluez.Error.Failed"};
}

enum class Op { begin, arrived, answered, late, release, disconnected, exit };

// One thing a connection object tells the links. `object` names the
// object; it keeps the device its begin named.
struct Step {
    Op op;
    char object;
    Answer answer = Answer::connected;
    // begin: the connect may go ahead; answered: the object is started.
    bool started = false;
    // answered, late, release, disconnected: the caller must disconnect now.
    bool disconnect = false;
    const char* device = "/org/bluez/hci0/dev_00";
    // answered: the answer arrived on the call thread in an earlier step.
    bool arrived = false;
};

Step begin(char object, bool admitted = true) { return {Op::begin, object, {}, admitted}; }
Step begin_on(char object, const char* device) { return {Op::begin, object, {}, true, false, device}; }
Step answered(char object, Answer answer, bool started, bool disconnect = false) {
    return {Op::answered, object, answer, started, disconnect};
}
// The answer arrives on the call thread; the waiting caller acts on it later.
Step arrived(char object, Answer answer) { return {Op::arrived, object, answer}; }
Step answered_after_arrival(char object, Answer answer, bool started, bool disconnect = false) {
    Step step = answered(object, answer, started, disconnect);
    step.arrived = true;
    return step;
}
Step late(char object, Answer answer, bool disconnect) { return {Op::late, object, answer, false, disconnect}; }
Step release(char object, bool disconnect) { return {Op::release, object, {}, false, disconnect}; }
// BlueZ's answer to the DisconnectProfile: it succeeded, or it failed
// (NotConnected, InProgress, the bus gave up).
Step disconnected(char object, bool disconnect = false) { return {Op::disconnected, object, {}, false, disconnect}; }
Step disconnect_failed(char object, bool disconnect) {
    return {Op::disconnected, object, Answer::failed, false, disconnect};
}
// The exit, which hands back the device of `object` to be disconnected.
Step exit_undoing(char object) { return {Op::exit, object}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t links_left;  // devices still held or with a call under way
};

const Case cases[] = {
    {"AConnectAndItsRelease",
     {begin('a'), answered('a', Answer::connected, true), release('a', true), disconnected('a')},
     0},
    {"AlreadyConnectedCountsAsStarted",
     {begin('a'), answered('a', Answer::already_connected, true), release('a', true)},
     1},
    {"InProgressWithoutAConnectOfOursCountsAsStarted",
     {begin('a'), answered('a', Answer::in_progress, true), release('a', true)},
     1},
    {"InProgressEndsAsOurConnectOfTheDeviceDidWhenItConnected",
     {begin('a'), begin('b'), answered('a', Answer::connected, true), answered('b', Answer::in_progress, true),
      release('a', false), release('b', true)},
     1},
    {"InProgressEndsAsOurConnectOfTheDeviceDidWhenItFailed",
     {begin('a'), begin('b'), answered('a', Answer::failed, false), answered('b', Answer::in_progress, false)},
     0},
    // b cannot take a's outcome before a is answered: it waits, here until
    // its deadline, and is not started.
    {"InProgressWaitsForOurConnectUnderWay",
     {begin('a'), begin('b'), answered('b', Answer::in_progress, false), answered('a', Answer::connected, true),
      release('a', true), disconnected('a')},
     0},
    {"AFailedConnectHoldsNothing", {begin('a'), answered('a', Answer::failed, false)}, 0},
    {"OnlyTheLastStartedObjectDisconnects",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), answered('b', Answer::already_connected, true),
      release('a', false), release('b', true)},
     1},
    {"NoDisconnectWhileAConnectIsUnderWayAndThenWhenItFails",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), release('a', false),
      answered('b', Answer::failed, false, true)},
     1},
    {"NoDisconnectWhileAConnectIsUnderWayAndNoneWhenItTakesTheProfileOver",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), release('a', false),
      answered('b', Answer::already_connected, true, false), release('b', true)},
     1},
    {"ALateConnectForNobodyIsDisconnected", {begin('a'), late('a', Answer::connected, true), disconnected('a')}, 0},
    {"ALateAlreadyConnectedForNobodyIsDisconnected", {begin('a'), late('a', Answer::already_connected, true)}, 1},
    {"ALateConnectLeavesAProfileAnotherObjectHolds",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), late('b', Answer::connected, false),
      release('a', true)},
     1},
    {"ALateFailureOwesNothing", {begin('a'), late('a', Answer::failed, false)}, 0},
    {"ALateInProgressOwesNothing", {begin('a'), late('a', Answer::in_progress, false)}, 0},
    {"AConnectWaitsForTheDisconnectOfTheDevice",
     {begin('a'), answered('a', Answer::connected, true), release('a', true), begin('b', false), disconnected('a'),
      begin('b'), answered('b', Answer::connected, true)},
     1},
    // The exit's disconnect was sent while the connect was under way: BlueZ
    // may answer it NotConnected before the profile is up (it goes on with
    // the connect), and answers a second disconnect InProgress while it runs.
    {"AProfileUpForNobodyDuringTheExitsDisconnectIsDisconnectedOnceThatHasFailed",
     {begin('a'), exit_undoing('a'), late('a', Answer::connected, false), disconnect_failed('a', true),
      disconnected('a')},
     0},
    {"TheLastHolderGoingDuringTheExitsDisconnectWaitsForItsAnswer",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), exit_undoing('b'),
      late('b', Answer::failed, false), release('a', false), disconnect_failed('b', true), disconnected('a')},
     0},
    // BlueZ answers in the order it acts: a disconnect that succeeds after
    // the connect's answer took the profile down, for nobody and for a holder.
    {"AProfileUpForNobodyIsDownOnceTheExitsDisconnectSucceeds",
     {begin('a'), exit_undoing('a'), late('a', Answer::connected, false), disconnected('a', false)},
     0},
    {"ACallerThatTakesTheAnswerAfterTheExitsDisconnectSucceededOwesNothing",
     {begin('a'), exit_undoing('a'), arrived('a', Answer::connected), disconnected('a', false),
      answered_after_arrival('a', Answer::connected, true), release('a', false)},
     0},
    {"TheLastHolderGoingDuringTheExitsDisconnectOwesNothingOnceItSucceeds",
     {begin('a'), answered('a', Answer::connected, true), begin('b'), exit_undoing('b'),
      late('b', Answer::failed, false), release('a', false), disconnected('b', false)},
     0},
    // A connect answered after the disconnect's success brought the profile
    // up again, and a new connect may: each owes its own disconnect.
    {"AProfileUpAfterTheExitsDisconnectSucceededIsDisconnected",
     {begin('a'), exit_undoing('a'), disconnected('a', false), late('a', Answer::connected, true),
      disconnected('a')},
     0},
    {"AConnectAfterASucceededDisconnectOwesItsOwn",
     {begin('a'), answered('a', Answer::connected, true), release('a', true), disconnected('a'), begin('b'),
      answered('b', Answer::connected, true), release('b', true), disconnected('b')},
     0},
    {"DevicesAreCountedApart",
     {begin_on('a', "/org/bluez/hci0/dev_01"), answered('a', Answer::connected, true),
      begin_on('b', "/org/bluez/hci0/dev_02"), answered('b', Answer::connected, true), release('a', true),
      release('b', true), disconnected('a')},
     1},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProfileLinksCase : public ::testing::TestWithParam<Case> {};

TEST_P(ProfileLinksCase, AnswersEachStepByTheRules) {
    ProfileLinks links;
    std::map<char, std::string> device_of;
    std::map<char, std::uint64_t> mark_of;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++ << " of object " << step.object);
        if (step.op == Op::begin) device_of[step.object] = step.device;
        const std::string& device = device_of.at(step.object);
        switch (step.op) {
        case Op::begin: {
            auto mark = links.begin_connect(device, Clock::now() + blocked);
            EXPECT_EQ(static_cast<bool>(mark), step.started);
            if (mark) mark_of[step.object] = mark.value();
            break;
        }
        case Op::arrived:
            links.connect_answer_arrived(device, answer_of(step.answer));
            break;
        case Op::answered: {
            if (!step.arrived) links.connect_answer_arrived(device, answer_of(step.answer));
            auto ended =
                links.end_connect(device, mark_of.at(step.object), answer_of(step.answer), Clock::now() + blocked);
            EXPECT_EQ(!ended.error, step.started) << (ended.error ? ended.error->text() : std::string());
            EXPECT_EQ(ended.disconnect, step.disconnect);
            break;
        }
        case Op::late:
            links.connect_answer_arrived(device, answer_of(step.answer));
            EXPECT_EQ(links.end_late_connect(device, answer_of(step.answer)), step.disconnect);
            break;
        case Op::release:
            EXPECT_EQ(links.release(device), step.disconnect);
            break;
        case Op::disconnected:
            EXPECT_EQ(links.end_disconnect(device, step.answer != Answer::failed), step.disconnect);
            break;
        case Op::exit:
            EXPECT_EQ(links.close(), std::vector<std::string>{device});
            break;
        }
    }
    EXPECT_EQ(links.size(), GetParam().links_left);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProfileLinksCase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string device = "/org/bluez/hci0/dev_00";

TEST(ProfileLinks, AWaitEndsWithTheTimeoutOrWhenTheWorkIsSuperseded) {
    ProfileLinks links;
    auto mark = links.begin_connect(device, Clock::now() + blocked);
    ASSERT_TRUE(mark);
    ASSERT_FALSE(links.end_connect(device, mark.value(), {}, Clock::now()).error);
    ASSERT_TRUE(links.release(device));  // disconnecting now

    auto timed_out = links.begin_connect(device, Clock::now() + blocked);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().code, bluez::code_timeout) << timed_out.error().text();
    {
        // Superseded work gives up at once, however far the deadline.
        GiveUpScope give_up([] { return true; });
        const auto asked = Clock::now();
        auto superseded = links.begin_connect(device, asked + 1h);
        ASSERT_FALSE(superseded);
        EXPECT_EQ(superseded.error().description, "The request was superseded");
        EXPECT_LT(Clock::now() - asked, 10s);
    }
    links.end_disconnect(device, true);
    EXPECT_TRUE(links.begin_connect(device, Clock::now() + blocked));
}

TEST(ProfileLinks, QuietOnceNoCallWaitsAndEmptyOnceNothingIsHeld) {
    ProfileLinks links;
    EXPECT_TRUE(links.wait_quiet(Clock::now()));
    EXPECT_TRUE(links.wait_empty(Clock::now()));
    auto mark = links.begin_connect(device, Clock::now() + blocked);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(links.wait_quiet(Clock::now() + blocked));  // the connect waits for BlueZ
    ASSERT_FALSE(links.end_connect(device, mark.value(), {}, Clock::now()).error);
    EXPECT_TRUE(links.wait_quiet(Clock::now()));              // held, nothing under way
    EXPECT_FALSE(links.wait_empty(Clock::now() + blocked));
    ASSERT_TRUE(links.release(device));
    EXPECT_FALSE(links.wait_quiet(Clock::now() + blocked));  // the disconnect waits for BlueZ
    links.end_disconnect(device, true);
    EXPECT_TRUE(links.wait_quiet(Clock::now()));
    EXPECT_TRUE(links.wait_empty(Clock::now()));
}

// What the exit guard is told: a device has a link from its first connect
// until BlueZ answered its last call, "connecting" while a connect waits for
// BlueZ's answer; each change once.
TEST(ProfileLinks, TheWatcherHearsEachChangeOfADevicesLink) {
    std::vector<std::string> heard;
    ProfileLinks links([&](const std::string&, LinkState state) {
        heard.push_back(state == LinkState::none ? "none" : state == LinkState::linked ? "linked" : "connecting");
    });
    auto a = links.begin_connect(device, Clock::now() + blocked);
    auto b = links.begin_connect(device, Clock::now() + blocked);
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(links.end_connect(device, a.value(), {}, Clock::now()).error);
    EXPECT_EQ(heard, std::vector<std::string>{"connecting"});  // b's connect still waits
    ASSERT_FALSE(links.end_connect(device, b.value(), answer_of(Answer::already_connected), Clock::now()).error);
    EXPECT_FALSE(links.release(device));
    ASSERT_TRUE(links.release(device));
    EXPECT_EQ(heard, (std::vector<std::string>{"connecting", "linked"}));  // disconnecting: still linked
    links.end_disconnect(device, true);
    EXPECT_EQ(heard, (std::vector<std::string>{"connecting", "linked", "none"}));
}

// The exit: the devices with a connect under way are handed back to be
// disconnected, once, and no connect begins any more.
TEST(ProfileLinks, ClosingHandsBackTheConnectsUnderWayAndRefusesNewOnes) {
    ProfileLinks links;
    const std::string held = "/org/bluez/hci0/dev_01";
    auto connecting = links.begin_connect(device, Clock::now() + blocked);
    auto connected = links.begin_connect(held, Clock::now() + blocked);
    ASSERT_TRUE(connecting && connected);
    ASSERT_FALSE(links.end_connect(held, connected.value(), {}, Clock::now()).error);
    EXPECT_EQ(links.close(), std::vector<std::string>{device});
    EXPECT_TRUE(links.close().empty());  // already disconnecting
    EXPECT_FALSE(links.begin_connect(held, Clock::now() + blocked));
    // BlueZ cancels the connect, then answers the disconnect.
    EXPECT_FALSE(links.end_late_connect(device, answer_of(Answer::failed)));
    links.end_disconnect(device, true);
    EXPECT_TRUE(links.release(held));
    links.end_disconnect(held, true);
    EXPECT_TRUE(links.wait_empty(Clock::now()));
}

}  // namespace
}  // namespace velto::testing
