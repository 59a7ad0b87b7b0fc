#pragma once

// Owning handles for GLib values: GObject references, other owned GLib values (strings, GBytes, boxed and
// reference-counted types) and GError.

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

namespace weft::gtk {

// One strong reference to a GObject. adopt() takes a reference the caller already owns (a full-transfer
// return value); retain() adds one (sinking a floating reference, so a new floating object is owned too).
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    static GObjectPtr adopt(T* object) {
        GObjectPtr ptr;
        ptr.m_object = object;
        return ptr;
    }
    static GObjectPtr retain(T* object) {
        GObjectPtr ptr;
        if (object != nullptr) {
            g_object_ref_sink(object);
        }
        ptr.m_object = object;
        return ptr;
    }

    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            g_object_ref(m_object);
        }
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    void reset() {
        if (auto* object = std::exchange(m_object, nullptr)) {
            g_object_unref(object);
        }
    }
    T* release() { return std::exchange(m_object, nullptr); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// A weak reference to a GObject: get() gives a strong reference while the object lives, else nothing.
template <typename T>
class GWeakPtr {
public:
    explicit GWeakPtr(T* object) { g_weak_ref_init(&m_ref, object); }
    ~GWeakPtr() { g_weak_ref_clear(&m_ref); }
    GWeakPtr(const GWeakPtr&) = delete;
    GWeakPtr& operator=(const GWeakPtr&) = delete;

    GObjectPtr<T> get() { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&m_ref))); }

private:
    GWeakRef m_ref;
};

// One owned GLib value that is not a GObject (a string, GBytes, a boxed or reference-counted type), freed by
// Free. Move-only: each handle is the one owner of what it holds.
template <typename T, auto Free>
class GHandle {
public:
    GHandle() = default;
    explicit GHandle(T* value) : m_value(value) {}
    static GHandle adopt(T* value) { return GHandle(value); }
    ~GHandle() { reset(); }
    GHandle(const GHandle&) = delete;
    GHandle& operator=(const GHandle&) = delete;
    GHandle(GHandle&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    GHandle& operator=(GHandle&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }

    void reset() {
        if (T* value = std::exchange(m_value, nullptr)) {
            Free(value);
        }
    }
    T* release() { return std::exchange(m_value, nullptr); }
    T* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }

private:
    T* m_value = nullptr;
};

namespace detail {
inline void free_text(char* text) {
    g_free(text);
}
} // namespace detail

// A string that GLib allocated and the caller must g_free.
class GCharPtr : public GHandle<char, detail::free_text> {
public:
    using GHandle::GHandle;
    std::string str() const { return get() != nullptr ? std::string(get()) : std::string(); }
};

using GBytesPtr = GHandle<GBytes, g_bytes_unref>;
using GVariantPtr = GHandle<GVariant, g_variant_unref>;

// The out-parameter of a GLib call that can fail. Pass out() to the call, then test and read it.
class GErrorHolder {
public:
    GErrorHolder() = default;
    ~GErrorHolder() { clear(); }
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;

    GError** out() {
        clear();
        return &m_error;
    }
    explicit operator bool() const { return m_error != nullptr; }
    const GError* get() const { return m_error; }
    std::string message() const { return m_error != nullptr ? std::string(m_error->message) : std::string(); }
    bool matches(GQuark domain, int code) const { return g_error_matches(m_error, domain, code); }
    void clear() { g_clear_error(&m_error); }

private:
    GError* m_error = nullptr;
};

} // namespace weft::gtk
