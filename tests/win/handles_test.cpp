// The handle owners: each handle released once, by its own function; a
// moved-from owner holds nothing; reset, detach and put.

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/com_object.h"
#include "win/com_ref.h"
#include "win/handles.h"

namespace velto::win {
namespace {

// Every release in the order it happened, with repeats, so a test can see a double release as well
// as a missing one. The pointers are compared but never read through.
std::vector<int*> released;
void release_counted(int* handle) { released.push_back(handle); }
using Counted = Owned<int*, &release_counted>;

class OwnedTest : public ::testing::Test {
protected:
    // The list outlives each test, so without this one test would see the releases of another.
    void SetUp() override { released.clear(); }
    int a = 0, b = 0;
};

TEST_F(OwnedTest, ReleasesWhatItHoldsOnceWhenItGoes) {
    { Counted owner(&a); EXPECT_TRUE(owner); EXPECT_EQ(owner.get(), &a); }
    // The owner's scope has ended on the line above, so its destructor has already run.
    EXPECT_EQ(released, std::vector<int*>{&a});
    { Counted empty; EXPECT_FALSE(empty); }
    EXPECT_EQ(released.size(), 1u) << "an empty owner released something";
}

// Follows &a through three owners. The list at the end, b and then a, shows that each handle was
// released once however many owners it passed through.
TEST_F(OwnedTest, AMovedFromOwnerHoldsNothing) {
    {
        Counted first(&a);
        Counted second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), &a);
        Counted third(&b);
        third = std::move(second);  // lets go of b, takes a
        EXPECT_EQ(released, std::vector<int*>{&b});
        EXPECT_FALSE(second);
        // An assignment that released its own handle before taking the other's would lose &a here.
        third = std::move(third);
        EXPECT_EQ(third.get(), &a) << "a move onto itself dropped the handle";
    }
    EXPECT_EQ(released, (std::vector<int*>{&b, &a}));
}

TEST_F(OwnedTest, ResetDetachAndPut) {
    Counted owner(&a);
    owner.reset(&b);
    EXPECT_EQ(released, std::vector<int*>{&a});
    EXPECT_EQ(owner.get(), &b);
    owner.reset();
    EXPECT_EQ(released, (std::vector<int*>{&a, &b}));
    EXPECT_FALSE(owner);

    owner.reset(&a);
    // After detach the caller holds the handle again and the owner's later resets must not release
    // it. That is why the list still has two entries below.
    EXPECT_EQ(owner.detach(), &a);
    EXPECT_FALSE(owner);
    EXPECT_EQ(released.size(), 2u) << "a detached handle was released";

    // An out parameter: what was held goes first, what the call stores is owned.
    owner.reset(&b);
    // Points at the owner's own slot, so what is stored through it shows up in get() without a
    // further call.
    int** out = owner.put();
    EXPECT_EQ(released.back(), &b);
    EXPECT_EQ(*out, nullptr);
    *out = &a;
    EXPECT_EQ(owner.get(), &a);
    owner.reset();
    // The first two come from the resets at the start, the second b from put(), and the last a
    // from the reset just above. The detached a adds no entry.
    EXPECT_EQ(released, (std::vector<int*>{&a, &b, &b, &a}));
}

// Each real owner with a handle of its kind: the system's handle is gone
// after the owner, and still there after a moved-from one.
struct WindowKind {
    static constexpr const char* name = "Window";
    using Owner = Window;
    // A message-only window is never shown and needs no window class of the test's own, as STATIC
    // is a system class.
    static HWND make() {
        return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    static bool alive(HWND window) { return IsWindow(window) != FALSE; }
};
struct MenuKind {
    static constexpr const char* name = "Menu";
    using Owner = Menu;
    // The menu is attached to no window, so no window destroys it along with itself.
    static HMENU make() { return CreatePopupMenu(); }
    static bool alive(HMENU menu) { return IsMenu(menu) != FALSE; }
};
struct IconKind {
    static constexpr const char* name = "Icon";
    using Owner = Icon;
    // The icon from LoadIconW is shared and must not be destroyed; the copy belongs to the test,
    // so an owner may release it.
    static HICON make() { return CopyIcon(LoadIconW(nullptr, IDI_APPLICATION)); }
    static bool alive(HICON icon) {
        ICONINFO info{};
        if (!GetIconInfo(icon, &info)) return false;
        // GetIconInfo makes new bitmaps for the caller on each success, so they are deleted here
        // or every check would leak two.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return true;
    }
};
struct EventKind {
    static constexpr const char* name = "Event";
    using Owner = Handle;
    static HANDLE make() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    // The flags are not used; what counts is that the query fails once the handle is closed.
    static bool alive(HANDLE event) {
        DWORD flags = 0;
        return GetHandleInformation(event, &flags) != FALSE;
    }
};

template <class Kind>
class SystemHandleTest : public ::testing::Test {};
using Kinds = ::testing::Types<WindowKind, MenuKind, IconKind, EventKind>;
// Gives the typed suites readable names, such as SystemHandleTest/Window in place of
// SystemHandleTest/0.
struct KindName {
    template <class Kind>
    static std::string GetName(int) {
        return Kind::name;
    }
};
TYPED_TEST_SUITE(SystemHandleTest, Kinds, KindName);

// Runs once for each kind. The raw handle is kept beside its owner so that the system can still be
// asked about it after the owner has let go.
TYPED_TEST(SystemHandleTest, IsReleasedByItsOwnerOnly) {
    using Owner = typename TypeParam::Owner;
    const auto handle = TypeParam::make();
    ASSERT_TRUE(TypeParam::alive(handle));
    {
        // Declared outside the inner block so that it outlives first, whose destructor runs while
        // moved_to holds the handle.
        Owner moved_to;
        {
            Owner first(handle);
            moved_to = std::move(first);
        }
        EXPECT_TRUE(TypeParam::alive(handle)) << "released by a moved-from owner";
    }
    EXPECT_FALSE(TypeParam::alive(handle)) << "left behind by its owner";

    // A fresh handle, as the first one is gone. This time the owner is still in scope when the
    // handle must be released.
    const auto other = TypeParam::make();
    Owner owner(other);
    owner.reset();
    EXPECT_FALSE(TypeParam::alive(other)) << "left behind by reset";
}

// Watches the task allocator (CoTaskMemAlloc and CoTaskMemFree) for one
// block being freed.
class FreeWatch final : public Unknown<IMallocSpy> {
public:
    // Set to a block before its expected free; while it is null, nothing is counted.
    void* watched = nullptr;
    int frees = 0;

    // The allocator goes on with what the spy's methods return, so each one passes its size, block
    // or result through unchanged.
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
    void* STDMETHODCALLTYPE PostAlloc(void* block) override { return block; }
    void* STDMETHODCALLTYPE PreFree(void* block, BOOL) override {
        // Frees of null and of blocks that other code allocated pass through here too, so only the
        // watched address counts.
        if (block != nullptr && block == watched) ++frees;
        return block;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T size, void** out, BOOL) override {
        *out = block;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* block, BOOL) override { return block; }
    void* STDMETHODCALLTYPE PreGetSize(void* block, BOOL) override { return block; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* block, BOOL) override { return block; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

wchar_t* task_copy(const std::wstring& text) {
    // One more character for the closing null: "velto" takes 6 wide characters, 12 bytes on
    // Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

TEST(CoStringTest, ReadsAsEmptyWhileEmptyAndFreesItsTextOnce) {
    auto watch = ComRef<IMallocSpy>::adopt(new FreeWatch());
    // Reaches the counters behind the interface pointer; watch keeps the object alive for as long
    // as this reference is used.
    auto& seen = *static_cast<FreeWatch*>(watch.get());
    ASSERT_EQ(CoRegisterMallocSpy(watch.get()), S_OK);
    {
        CoString text;
        // Building a std::wstring needs a real pointer, so an empty CoString must give an empty
        // text here and not null.
        EXPECT_EQ(std::wstring(text.get()), L"") << "no text, yet not the empty one";
        wchar_t* block = task_copy(L"velto");
        ASSERT_NE(block, nullptr);
        seen.watched = block;
        *text.put() = block;
        EXPECT_EQ(std::wstring(text.get()), L"velto");
        EXPECT_EQ(seen.frees, 0);
        // Calling put() is itself the step under test: it frees "velto" and leaves an empty slot,
        // and nothing is stored in it this time.
        EXPECT_EQ(*text.put(), nullptr) << "put() left the old text in place";
        EXPECT_EQ(seen.frees, 1) << "put() did not free the old text";
        EXPECT_EQ(std::wstring(text.get()), L"");

        block = task_copy(L"again");
        // Watched anew because this is another allocation. It is left in the owner, so the
        // destructor at the end of the block must bring the count from 1 to 2.
        seen.watched = block;
        *text.put() = block;
    }
    EXPECT_EQ(seen.frees, 2) << "the owner did not free its text when it went";
    // The spy is for the whole process, so it is taken out again before other tests run. COM
    // refuses this while blocks allocated under the spy are still in use, which is why the
    // CoString has its own block above.
    EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
}

}  // namespace
}  // namespace velto::win
