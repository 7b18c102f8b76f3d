// The one place through which tests make the FTP server meet a failing file system or hold its work at a step.
#include "FtpTestSeam.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kSteps = static_cast<int>(FtpTestSeam::Step::Discard) + 1;
// The longest a step is held, whatever the test does.
constexpr std::chrono::seconds kLongestHold{120};

unsigned bit(int index)
{
    return 1u << index;
}

// Faults are read on every file the server receives: one atomic word, no lock.
std::atomic<unsigned> g_faults{0};

struct Holds {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned held = 0;
    int waiting[kSteps] = {};
    int reached[kSteps] = {};
};

Holds& holds()
{
    static Holds state;
    return state;
}

// A test's numbering of inodes, read at every look at a file: one atomic pointer, no lock.
std::atomic<FtpTestSeam::InodeNumbering*> g_numbering{nullptr};

}  // namespace

bool FtpTestSeam::numbersInodesAnew()
{
    return g_numbering.load() != nullptr;
}

ino_t FtpTestSeam::seenInode(dev_t device, ino_t inode)
{
    InodeNumbering* numbering = g_numbering.load();
    return numbering != nullptr ? numbering->seen(device, inode) : inode;
}

void FtpTestSeam::holdInode(dev_t device, ino_t inode)
{
    if (InodeNumbering* numbering = g_numbering.load())
        numbering->held(device, inode);
}

void FtpTestSeam::releaseInode(dev_t device, ino_t inode)
{
    if (InodeNumbering* numbering = g_numbering.load())
        numbering->released(device, inode);
}

void FtpTestSeam::setInodeNumbering(InodeNumbering* numbering)
{
    g_numbering.store(numbering);
}

bool FtpTestSeam::fails(Fault fault)
{
    return (g_faults.load(std::memory_order_relaxed) & bit(static_cast<int>(fault))) != 0;
}

void FtpTestSeam::reach(Step step)
{
    const int i = static_cast<int>(step);
    Holds& h = holds();
    std::unique_lock<std::mutex> lock(h.mutex);
    ++h.reached[i];
    if ((h.held & bit(i)) == 0)
        return;
    ++h.waiting[i];
    h.changed.notify_all();
    h.changed.wait_for(lock, kLongestHold, [&h, i]() { return (h.held & bit(i)) == 0; });
    --h.waiting[i];
}

void FtpTestSeam::setFault(Fault fault, bool on)
{
    if (on)
        g_faults.fetch_or(bit(static_cast<int>(fault)));
    else
        g_faults.fetch_and(~bit(static_cast<int>(fault)));
}

void FtpTestSeam::setHold(Step step, bool on)
{
    Holds& h = holds();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.held = on ? h.held | bit(static_cast<int>(step)) : h.held & ~bit(static_cast<int>(step));
    }
    h.changed.notify_all();
}

bool FtpTestSeam::held(Step step)
{
    Holds& h = holds();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.waiting[static_cast<int>(step)] > 0;
}

bool FtpTestSeam::waitHeld(Step step, int ms)
{
    Holds& h = holds();
    std::unique_lock<std::mutex> lock(h.mutex);
    return h.changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&h, step]() { return h.waiting[static_cast<int>(step)] > 0; });
}

int FtpTestSeam::reached(Step step)
{
    Holds& h = holds();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.reached[static_cast<int>(step)];
}

void FtpTestSeam::reset()
{
    g_faults = 0;
    g_numbering = nullptr;
    Holds& h = holds();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.held = 0;
        for (int& count : h.reached)
            count = 0;
    }
    h.changed.notify_all();
}
