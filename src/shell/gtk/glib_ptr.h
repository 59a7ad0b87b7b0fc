#pragma once

// Owning handles for GLib values: GObject references, g_free'd strings and GError.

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

// A string that GLib allocated and the caller must g_free.
class GCharPtr {
public:
    GCharPtr() = default;
    explicit GCharPtr(char* text) : m_text(text) {}
    ~GCharPtr() { g_free(m_text); }
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    GCharPtr(GCharPtr&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    GCharPtr& operator=(GCharPtr&& other) noexcept {
        std::swap(m_text, other.m_text);
        return *this;
    }

    const char* get() const { return m_text; }
    std::string str() const { return m_text != nullptr ? std::string(m_text) : std::string(); }
    explicit operator bool() const { return m_text != nullptr; }

private:
    char* m_text = nullptr;
};

// One reference to a GBytes.
class GBytesPtr {
public:
    GBytesPtr() = default;
    static GBytesPtr adopt(GBytes* bytes) {
        GBytesPtr ptr;
        ptr.m_bytes = bytes;
        return ptr;
    }
    ~GBytesPtr() {
        if (m_bytes != nullptr) {
            g_bytes_unref(m_bytes);
        }
    }
    GBytesPtr(const GBytesPtr&) = delete;
    GBytesPtr& operator=(const GBytesPtr&) = delete;
    GBytesPtr(GBytesPtr&& other) noexcept : m_bytes(std::exchange(other.m_bytes, nullptr)) {}
    GBytesPtr& operator=(GBytesPtr&& other) noexcept {
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }

    GBytes* get() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    GBytes* m_bytes = nullptr;
};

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
