// Work of the views done off the GUI thread: page pictures and thumbnails are made on worker threads and handed back
// to the object of the GUI thread that asked for them, unless that object is gone by then.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// What a worker makes for the views.
enum class ViewWork {
    PagePicture,  // the page view's picture of a page: fitted, or at a zoom
    PagePart,     // the part of a zoomed page that comes into view
    Thumbnail,    // a thumbnail's picture
};

// Workers: the page view's, one at a time (its newest request is the one that counts, and a page may take
// hundreds of megabytes), and the thumbnails', two at a time.
enum class ViewLane { Page, Thumbnails };

class ViewWorkObserver {
public:
    virtual ~ViewWorkObserver() = default;
    // Work of the views about to be done, told on the thread that does it.
    virtual void working(ViewWork work) = 0;
};

// Installs observer (nullptr: none); a test or a benchmark installs one, the program none. It must outlive every
// piece of work it may be told of.
void setViewWorkObserver(ViewWorkObserver* observer);
// Tells the observer, if any, of work about to be done on this thread.
void noteViewWork(ViewWork work);

// Lets go of what a view held on a worker of its own, not on the GUI thread: giving a page image of hundreds of
// megabytes back to the system takes tens of milliseconds. held goes there (with it what it holds, when that was its
// last holder).
void letGoAside(std::shared_ptr<const void> held);

// The way back from the workers to one object of the GUI thread: what is handed back after the object's end is
// dropped. The object keeps it as a member, so that it is closed before the object goes.
class ViewReturn {
public:
    explicit ViewReturn(QObject* receiver);
    ~ViewReturn();
    ViewReturn(const ViewReturn&) = delete;
    ViewReturn& operator=(const ViewReturn&) = delete;

    // Runs make on a worker of lane, then take with its result on the receiver's thread while the receiver lives.
    // Nothing of the GUI thread waits for the worker.
    template <class Result>
    void run(ViewLane lane, std::function<Result()> make, std::function<void(Result&)> take) const
    {
        const std::shared_ptr<Address> address = m_address;
        start(lane, [address, make = std::move(make), take = std::move(take)]() {
            auto result = std::make_shared<Result>(make());
            address->post([take, result]() { take(*result); });
        });
    }

private:
    struct Address {
        std::mutex mutex;
        QObject* receiver = nullptr;
        // Queues fn for the receiver's thread, unless the receiver is gone.
        void post(std::function<void()> fn);
    };
    static void start(ViewLane lane, std::function<void()> job);

    std::shared_ptr<Address> m_address;
};
