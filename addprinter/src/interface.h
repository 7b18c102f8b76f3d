// The transport base shared by the USB and network transports, and the clean-up guard.
#pragma once

#include <functional>
#include <memory>
#include <utility>

// Abstract transport over its concrete class (usb<usb_control>, net<tcp>, ...).
// Transports are made with std::make_shared and held by shared pointers.
template <typename T>
class Interface : public std::enable_shared_from_this<Interface<T>> {
public:
    virtual ~Interface() = default;
    // Releases the transport's working object; false when it had none.
    virtual bool interface_stop() = 0;
};

// Runs its function when the scope is left, on every path. It is always made
// with a function; there is no way to dismiss it.
class scope_guard {
public:
    explicit scope_guard(std::function<void()> f) : m_f(std::move(f)) {}
    ~scope_guard() { m_f(); }
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;

private:
    std::function<void()> m_f;
};
