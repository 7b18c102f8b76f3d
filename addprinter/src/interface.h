// The transport base shared by the USB and network transports, and the clean-up guard.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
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

// Releases a transport's working object under the transport's mutex (its
// destruction stops it); false, with "shared_ptr is nullptr" on standard
// output, when the transport holds none.
template <typename Op>
bool release_working_object(std::mutex& mutex, std::shared_ptr<Op>& op)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!op) {
        std::cout << "shared_ptr is nullptr" << std::endl;
        return false;
    }
    op.reset();
    return true;
}

// Whether the transport holds a working object (read under its mutex).
template <typename Op>
bool holds_working_object(std::mutex& mutex, const std::shared_ptr<Op>& op)
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(op);
}
