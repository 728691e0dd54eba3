#pragma once

// Owner of one COM reference, for every Windows layer. (mingw-w64's WRL
// ComPtr adds a reference in Attach, unlike Microsoft's, so a fresh object
// handed to it would never be freed: it is not used.)

#include <cstddef>
#include <utility>

namespace velto::win {

template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    ComRef(const ComRef& other) : p_(other.p_) { add(); }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    ComRef(ComRef<U>&& other) noexcept : p_(other.detach()) {}
    template <class U>
    ComRef(const ComRef<U>& other) : p_(other.get()) { add(); }
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes over a reference the caller owns (a new object, an out value).
    static ComRef adopt(T* p) {
        ComRef out;
        out.p_ = p;
        return out;
    }
    // Adds a reference of its own.
    static ComRef share(T* p) {
        ComRef out;
        out.p_ = p;
        out.add();
        return out;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: empties this first.
    T** put() {
        reset();
        return &p_;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    // The same object's `U` interface, or empty when it has none.
    template <class U>
    ComRef<U> as() const {
        ComRef<U> out;
        if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
        return out;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    void add() {
        if (p_) p_->AddRef();
    }
    T* p_ = nullptr;
};

}  // namespace velto::win
