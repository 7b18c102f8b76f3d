// Work of the views done off the GUI thread, handed back to the object that asked for it while it lives.
#include "Gui/ViewWork.h"

#include <QMetaObject>
#include <QThreadPool>

#include <atomic>

namespace {

std::atomic<ViewWorkObserver*> g_observer{nullptr};

// The lanes' workers. Never destroyed: a worker may still run while the program ends.
QThreadPool& lanePool(ViewLane lane)
{
    static QThreadPool* const page = []() {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    static QThreadPool* const thumbnails = []() {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(2);
        return pool;
    }();
    return lane == ViewLane::Page ? *page : *thumbnails;
}

}  // namespace

void setViewWorkObserver(ViewWorkObserver* observer)
{
    g_observer.store(observer);
}

void noteViewWork(ViewWork work)
{
    if (ViewWorkObserver* observer = g_observer.load())
        observer->working(work);
}

ViewReturn::ViewReturn(QObject* receiver)
    : m_address(std::make_shared<Address>())
{
    m_address->receiver = receiver;
}

ViewReturn::~ViewReturn()
{
    // A worker posting now finishes first; the receiver's own end then drops what was posted.
    const std::lock_guard<std::mutex> lock(m_address->mutex);
    m_address->receiver = nullptr;
}

void ViewReturn::Address::post(std::function<void()> fn)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (receiver != nullptr)
        QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

void ViewReturn::start(ViewLane lane, std::function<void()> job)
{
    lanePool(lane).start(std::move(job));
}

void letGoAside(std::shared_ptr<const void> held)
{
    // One worker of its own: what goes never waits behind pictures being made. Never destroyed, as the lanes.
    static QThreadPool* const releases = []() {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    if (held)
        releases->start([held = std::move(held)]() mutable { held.reset(); });
}
