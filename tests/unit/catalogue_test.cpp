/*
 * Runs list_bluetooth_devices against a fake runtime and compares the reply's success flag and
 * JSON text. Devices and failures are set on the fake before the listing is made. A failure of the
 * enumeration itself fails the command, while a failed read on one device costs no more than a
 * field or that device.
 */
#include <gtest/gtest.h>

#include "catalogue/device_catalogue.h"
#include "platform/fake/fake_runtime.h"

namespace velto {
namespace {

class CatalogueTest : public ::testing::Test {
protected:
    std::shared_ptr<fake::Runtime> runtime = std::make_shared<fake::Runtime>();

    std::string listed() {
        const CommandReply reply = list_bluetooth_devices(*runtime);
        return (reply.success ? "ok " : "failed ") + reply.value_json();
    }
};

TEST_F(CatalogueTest, ListsClassifiedDevicesInSystemOrderWithSixKeys) {
    runtime->add_device({"b", "Zed Laptop", true});
    runtime->add_device({"hs", "Studio Buds", true});  // no keyword: left out
    runtime->add_device({"a", "MY PHONE", false});
    runtime->add_device({"a", "MY PHONE", false});     // listed twice, as the system gives it
    runtime->add_device({"c", "iPad \"Q\" \\ \t\x01 Ærø", true});
    EXPECT_EQ(listed(),
              "ok ["
              R"({"id":"b","name":"Zed Laptop","type":"computer","connected":true,"battery":null,"ip":null},)"
              R"({"id":"a","name":"MY PHONE","type":"phone","connected":false,"battery":null,"ip":null},)"
              R"({"id":"a","name":"MY PHONE","type":"phone","connected":false,"battery":null,"ip":null},)"
              R"({"id":"c","name":"iPad \"Q\" \\ \t\u0001 Ærø","type":"tablet","connected":true,"battery":null,"ip":null})"
              "]");
}

TEST_F(CatalogueTest, NoPairedDevicesIsAnEmptyArray) { EXPECT_EQ(listed(), "ok []"); }

TEST_F(CatalogueTest, EnumerationFailuresFailTheCommandWithTheErrorText) {
    runtime->add_device({"a", "Phone"});
    const fake::Op ops[] = {fake::Op::bluetooth_selector, fake::Op::find_all};
    for (auto op : ops) {
        // A new runtime for each operation, so that the failure set in one round cannot cause the
        // error seen in the next.
        auto fresh = std::make_shared<fake::Runtime>();
        fresh->add_device({"a", "Phone"});
        // The reply drops the trailing line break and appends the code in upper-case hex.
        fresh->fail(op, {0x8007048F, "The device is not connected.\r\n"});
        const CommandReply reply = list_bluetooth_devices(*fresh);
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.value_json(), R"x("The device is not connected. (0x8007048F)")x");
    }
}

TEST_F(CatalogueTest, ElementFailuresAreAbsorbed) {
    runtime->add_device({"a", "Pixel Phone", true});
    runtime->add_device({"b", "Laptop", true, true, /*read_id_fails=*/true});
    // With no readable name this device is left out, whereas "b" above is still listed, with an
    // empty id.
    runtime->add_device({"c", "Tablet", true, true, false, /*read_name_fails=*/true});
    runtime->add_device({"d", "Desktop", true});
    runtime->add_device({"e", "Galaxy", true});
    // The 4 counts devices walked, including "c", which is not listed.
    runtime->end_walks_at(4);  // the walk ends quietly before "e"
    // "a", "b" and "d" were added as connected; the failed status lookup turns that into false and
    // keeps them in the list.
    runtime->fail(fake::Op::connection_status, {0x80004005, "lookup failed"});
    EXPECT_EQ(listed(),
              "ok ["
              R"({"id":"a","name":"Pixel Phone","type":"phone","connected":false,"battery":null,"ip":null},)"
              R"({"id":"","name":"Laptop","type":"computer","connected":false,"battery":null,"ip":null},)"
              R"({"id":"d","name":"Desktop","type":"computer","connected":false,"battery":null,"ip":null})"
              "]");
}

}  // namespace
}  // namespace velto
