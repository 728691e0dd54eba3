/*
 * Plays the tray watcher on a private connection, answering from GDBus callbacks that run while a
 * test iterates the default main context. A registration is counted first, then refused, left
 * hanging or recorded, depending on what is left of the refusal budget. The constructor returns
 * after the bus has granted the name, and the wait method turns the recorded list into something a
 * test can block on.
 */
#include "support/status_notifier_watcher.h"

#include <cstring>

#include <gtest/gtest.h>

#include "support/main_loop.h"
#include "support/private_desktop.h"

namespace velto::testing {

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& bus_address, int refusals, Refusal refusal)
    : conn_(connect_to_bus(bus_address)), refusals_(refusals), refusal_(refusal) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"xml(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)xml",
                                                              nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
            auto* w = static_cast<StatusNotifierWatcher*>(self);
            if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
                ++w->attempts;
                if (w->refusals_ != 0) {
                    // A positive count runs down to 0: with 3, three calls are refused and the
                    // fourth is recorded. A negative count is not touched, so it refuses for as
                    // long as the watcher lives.
                    if (w->refusals_ > 0) --w->refusals_;
                    if (w->refusal_ == Refusal::silence) {
                        // Kept without a reply, so the caller goes on waiting until its own
                        // timeout or the end of this connection.
                        w->unanswered_.emplace_back(G_DBUS_METHOD_INVOCATION(g_object_ref(inv)));
                        return;
                    }
                    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject",
                                                               "No such object path '/StatusNotifierWatcher'");
                    return;
                }
                const gchar* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                w->registrations.push_back({service, sender});
            }
            // Both methods take no out arguments, hence the empty reply. A host registration comes
            // straight here and leaves no record.
            g_dbus_method_invocation_return_value(inv, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
           gpointer self) -> GVariant* {
            auto* w = static_cast<StatusNotifierWatcher*>(self);
            if (std::strcmp(prop, "RegisteredStatusNotifierItems") == 0) {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
                for (auto& r : w->registrations) g_variant_builder_add(&b, "s", r.first.c_str());
                return g_variant_builder_end(&b);
            }
            if (std::strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            // ProtocolVersion is what remains: GDBus turns away properties that the registered
            // interface does not declare.
            return g_variant_new_int32(0);
        },
        nullptr,
        {}};
    // The object goes up before the name is asked for, so a client that reacts to the name finds
    // the object served.
    object_ = g_dbus_connection_register_object(conn_.get(), "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        conn_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierWatcher*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    // The acquired callback is delivered by the main context, so the loop has to run here for
    // `owned_` to change.
    EXPECT_TRUE(pump_until([&] { return owned_; })) << "watcher name not acquired";
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Calls left unanswered go with the connection: the caller sees it vanish.
    unanswered_.clear();
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(conn_.get(), object_);
    g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
}

std::optional<std::string> StatusNotifierWatcher::wait_for(const std::string& service, std::size_t index) {
    // `index` counts accepted registrations from 0, so index 0 needs a size of at least 1. Too few
    // within the default limit gives nullopt; a wrong service name fails the test but still
    // returns the sender.
    pump_until([&] { return registrations.size() > index; });
    if (registrations.size() <= index) return std::nullopt;
    EXPECT_EQ(registrations[index].first, service);
    return registrations[index].second;
}

}  // namespace velto::testing
