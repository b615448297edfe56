// Owning references to GObject-style objects: one unref per ref, never copied by accident.
#pragma once

#include <glib-object.h>

#include <utility>

namespace vexo::fw {

// Holds one strong reference to a GObject (or anything released with g_object_unref).
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static GRef adopt(T* object) { GRef r; r.ptr_ = object; return r; }
    // Adds a reference of its own to a borrowed object.
    static GRef retain(T* object) {
        if (object) g_object_ref(object);
        return adopt(object);
    }
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.ptr_, nullptr));
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const { return ptr_; }
    T* release() { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset(T* object = nullptr) {
        if (ptr_) g_object_unref(ptr_);
        ptr_ = object;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace vexo::fw
