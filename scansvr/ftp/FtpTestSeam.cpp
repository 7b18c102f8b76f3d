// The one place through which tests make the FTP server meet a failing file system or hold its work at a step.
#include "FtpTestSeam.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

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

// Inode numbers under InodesRenumbered: a held file keeps the number it had when it was first held; every other
// file has its own number moved by the present numbering's shift.
constexpr ino_t kRenumberStep = static_cast<ino_t>(1) << 40;

struct Numbering {
    struct Held {
        int count = 0;
        ino_t shift = 0;
    };
    std::mutex mutex;
    ino_t shift = 0;
    std::map<std::pair<dev_t, ino_t>, Held> held;
};

Numbering& numbering()
{
    static Numbering state;
    return state;
}

}  // namespace

ino_t FtpTestSeam::seenInode(dev_t device, ino_t inode)
{
    if (!fails(Fault::InodesRenumbered))
        return inode;
    Numbering& n = numbering();
    std::lock_guard<std::mutex> lock(n.mutex);
    const auto held = n.held.find({device, inode});
    return inode + (held != n.held.end() ? held->second.shift : n.shift);
}

void FtpTestSeam::holdInode(dev_t device, ino_t inode)
{
    Numbering& n = numbering();
    std::lock_guard<std::mutex> lock(n.mutex);
    Numbering::Held& held = n.held[{device, inode}];
    if (held.count++ == 0)
        held.shift = n.shift;
}

void FtpTestSeam::releaseInode(dev_t device, ino_t inode)
{
    Numbering& n = numbering();
    std::lock_guard<std::mutex> lock(n.mutex);
    const auto held = n.held.find({device, inode});
    if (held != n.held.end() && --held->second.count == 0)
        n.held.erase(held);
}

void FtpTestSeam::renumberInodes()
{
    Numbering& n = numbering();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.shift += kRenumberStep;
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
    {
        Numbering& n = numbering();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.shift = 0;
        for (auto& held : n.held)
            held.second.shift = 0;
    }
    Holds& h = holds();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.held = 0;
        for (int& count : h.reached)
            count = 0;
    }
    h.changed.notify_all();
}
