#include "glib/owned.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace velto::glib {
namespace {

// A second reference held by the test itself, so the owner's releases can be
// counted on a live object.
unsigned ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GlibOwned, ObjectReleasesItsReferenceAndRefAddsOne) {
    GCancellable* raw = g_cancellable_new();
    g_object_ref(raw);  // the test's own
    {
        Object<GCancellable> owner(raw);
        EXPECT_EQ(ref_count(raw), 2u);
        Object<GCancellable> second = ref(owner.get());
        EXPECT_EQ(second.get(), raw);
        EXPECT_EQ(ref_count(raw), 3u);
    }
    EXPECT_EQ(ref_count(raw), 1u);
    g_object_unref(raw);
    EXPECT_FALSE(ref(static_cast<GCancellable*>(nullptr)));
}

TEST(GlibOwned, SinkTakesAFloatingVariantAndAddsToAFullOne) {
    Variant floating = sink(g_variant_new_int32(7));
    ASSERT_TRUE(floating);
    EXPECT_FALSE(g_variant_is_floating(floating.get()));
    EXPECT_EQ(g_variant_get_int32(floating.get()), 7);

    // Not floating: the owner holds a reference of its own beside ours.
    GVariant* full = g_variant_ref_sink(g_variant_new_string("kept"));
    {
        Variant second = sink(full);
        EXPECT_EQ(second.get(), full);
    }
    EXPECT_STREQ(g_variant_get_string(full, nullptr), "kept");  // still alive
    g_variant_unref(full);
    EXPECT_FALSE(sink(nullptr));
}

TEST(GlibOwned, OutHandsTheStoredErrorToTheOwner) {
    Error error;
    g_set_error_literal(out(error), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such thing");
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    EXPECT_STREQ(error->message, "no such thing");

    // A call that stores nothing leaves the owner empty.
    Chars text;
    EXPECT_TRUE(g_file_get_contents("/proc/self/comm", out(text), nullptr, out(error)));
    EXPECT_TRUE(text);
    EXPECT_FALSE(error);
}

TEST(GlibOwned, CharsAndUriOwnWhatGlibReturns) {
    Chars copy(g_strdup("velto"));
    EXPECT_STREQ(copy.get(), "velto");
    Uri uri(g_uri_parse("velto://localhost/index.html", G_URI_FLAGS_NONE, nullptr));
    ASSERT_TRUE(uri);
    EXPECT_STREQ(g_uri_get_host(uri.get()), "localhost");
    Bytes bytes(g_bytes_new("abc", 3));
    EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
}

}  // namespace
}  // namespace velto::glib
