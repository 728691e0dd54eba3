// COM objects made by the Windows support: what they answer to, how they
// count, and that the last reference takes the callable's captures with it.

#include <windows.h>
#include <inspectable.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win/com_object.h"
#include "win/com_ref.h"

// Two interfaces of the tests' own, shaped like a system's handler.
MIDL_INTERFACE("5f0b7b1e-2c4d-4e0a-9d3c-7a1f0e6b2a91")
ITestCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(int value, int* result) = 0;
};
__CRT_UUID_DECL(ITestCallback, 0x5f0b7b1e, 0x2c4d, 0x4e0a, 0x9d, 0x3c, 0x7a, 0x1f, 0x0e, 0x6b, 0x2a, 0x91)

MIDL_INTERFACE("c3a1d2e4-8b7f-4a60-b5d9-2e4f6a8c0b13")
ITestNamed : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNumber(int* number) = 0;
};
__CRT_UUID_DECL(ITestNamed, 0xc3a1d2e4, 0x8b7f, 0x4a60, 0xb5, 0xd9, 0x2e, 0x4f, 0x6a, 0x8c, 0x0b, 0x13)

namespace velto::win {
namespace {

// The object's identity: its IUnknown pointer.
IUnknown* identity(IUnknown* object) {
    ComRef<IUnknown> unknown;
    if (FAILED(object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(unknown.put())))) return nullptr;
    return unknown.get();
}

// The reference count after one more reference, given back at once.
ULONG count_of(IUnknown* object) {
    const ULONG count = object->AddRef() - 1;
    object->Release();
    return count;
}

TEST(MakeHandlerTest, InvokeCallsTheCallableWithItsArguments) {
    std::vector<int> seen;
    auto handler = make_handler<ITestCallback>([&seen](int value, int* result) {
        seen.push_back(value);
        if (value < 0) return E_INVALIDARG;
        *result = value * 2;
        return S_OK;
    });
    int result = 0;
    EXPECT_EQ(handler->Invoke(21, &result), S_OK);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(handler->Invoke(-1, &result), E_INVALIDARG);
    EXPECT_EQ(seen, (std::vector<int>{21, -1}));
}

// The handler keeps its one copy of the callable, and with it the captures,
// for as long as anyone holds a reference; the last Release destroys them.
TEST(MakeHandlerTest, TheLastReferenceTakesTheCapturesWithIt) {
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    auto handler = make_handler<ITestCallback>([token = std::move(token)](int, int* result) {
        *result = *token;
        return S_OK;
    });
    EXPECT_EQ(watch.use_count(), 1) << "the handler keeps copies of the callable";

    ITestCallback* second = nullptr;
    ASSERT_EQ(handler->QueryInterface(__uuidof(ITestCallback), reinterpret_cast<void**>(&second)), S_OK);
    handler.reset();
    ASSERT_FALSE(watch.expired()) << "destroyed while a reference was held";
    int result = 0;
    EXPECT_EQ(second->Invoke(0, &result), S_OK);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_TRUE(watch.expired()) << "the captures outlived the last reference";
}

TEST(MakeHandlerTest, CountsEachReference) {
    auto handler = make_handler<ITestCallback>([](int, int*) { return S_OK; });
    EXPECT_EQ(count_of(handler.get()), 1u);
    void* out = nullptr;
    ASSERT_EQ(handler->QueryInterface(__uuidof(ITestCallback), &out), S_OK);
    EXPECT_EQ(count_of(handler.get()), 2u) << "a QueryInterface adds one reference";
    EXPECT_EQ(handler->AddRef(), 3u);
    EXPECT_EQ(handler->Release(), 2u);
    ASSERT_EQ(handler->QueryInterface(__uuidof(ITestNamed), &out), E_NOINTERFACE);
    EXPECT_EQ(count_of(handler.get()), 2u) << "a refused QueryInterface adds none";
    EXPECT_EQ(handler->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
    EXPECT_EQ(handler->Release(), 1u);
}

struct Answer {
    const char* name;
    IID iid;
    bool plain;  // answered by make_handler<ITestCallback>
    bool agile;  // answered by make_handler<ITestCallback, IAgileObject>
};

TEST(MakeHandlerTest, AnswersTheDeclaredInterfacesAndNoOther) {
    const Answer answers[] = {
        {"IUnknown", __uuidof(IUnknown), true, true},
        {"the handler's interface", __uuidof(ITestCallback), true, true},
        {"IAgileObject", __uuidof(IAgileObject), false, true},
        {"IInspectable", __uuidof(IInspectable), false, false},
        {"IMarshal", __uuidof(IMarshal), false, false},
        {"an interface of another object", __uuidof(ITestNamed), false, false},
    };
    auto plain = make_handler<ITestCallback>([](int, int*) { return S_OK; });
    auto agile = make_handler<ITestCallback, IAgileObject>([](int, int*) { return S_OK; });
    for (const Answer& a : answers) {
        for (const bool is_agile : {false, true}) {
            SCOPED_TRACE(std::string(a.name) + (is_agile ? ", agile handler" : ", plain handler"));
            ITestCallback* handler = is_agile ? agile.get() : plain.get();
            IUnknown* out = reinterpret_cast<IUnknown*>(&out);  // not null before the call
            const HRESULT answered = handler->QueryInterface(a.iid, reinterpret_cast<void**>(&out));
            if (is_agile ? a.agile : a.plain) {
                ASSERT_EQ(answered, S_OK);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(identity(out), identity(handler)) << "another object's identity";
                out->Release();
            } else {
                EXPECT_EQ(answered, E_NOINTERFACE);
                EXPECT_EQ(out, nullptr);
            }
        }
    }
}

// The system calls an agile handler, and lets go of it, on threads of its
// own, and many at once: the count holds.
TEST(MakeHandlerTest, AnAgileHandlerIsCalledAndReleasedOnOtherThreads) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto handler = make_handler<ITestCallback, IAgileObject>([token = std::move(token)](int value, int* result) {
        *result = value;
        return S_OK;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        ITestCallback* mine = handler.get();
        mine->AddRef();
        threads.emplace_back([mine] {
            int result = 0;
            for (int i = 0; i < 20000; ++i) {
                mine->AddRef();
                mine->Invoke(i, &result);
                mine->Release();
            }
            mine->Release();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count_of(handler.get()), 1u);
    ASSERT_FALSE(watch.expired());

    std::thread([handler = std::move(handler)]() mutable { handler.reset(); }).join();
    EXPECT_TRUE(watch.expired());
}

// An object of two interfaces of its own: each answers with its own
// methods, both with one identity.
class TwoFaced final : public Unknown<ITestCallback, ITestNamed> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(int value, int* result) override {
        *result = value + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumber(int* number) override {
        *number = 99;
        return S_OK;
    }
};

TEST(UnknownTest, EachInterfaceReachesItsOwnMethods) {
    auto object = ComRef<ITestCallback>::adopt(new TwoFaced());
    ComRef<ITestNamed> named = object.as<ITestNamed>();
    ASSERT_TRUE(named);
    int number = 0;
    EXPECT_EQ(named->GetNumber(&number), S_OK);
    EXPECT_EQ(number, 99);
    ComRef<ITestCallback> callback = named.as<ITestCallback>();
    ASSERT_TRUE(callback);
    int result = 0;
    EXPECT_EQ(callback->Invoke(1, &result), S_OK);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(identity(named.get()), identity(callback.get()));
    EXPECT_EQ(count_of(object.get()), 3u);
    EXPECT_FALSE(object.as<IAgileObject>()) << "answers an interface it does not declare";
}

}  // namespace
}  // namespace velto::win
