// A file system that numbers its files anew, played on the file system at hand through the FTP server's test seam.
#include "RenumberedInodes.h"

#include <sys/types.h>

#include <map>
#include <mutex>
#include <utility>

#include "FtpTestSeam.h"

namespace scansvr_test {
namespace {

// Each numbering moves the numbers of the files nobody holds by this much more.
constexpr ino_t kRenumberStep = static_cast<ino_t>(1) << 40;

class Numbering : public FtpTestSeam::InodeNumbering {
public:
    ino_t seen(dev_t device, ino_t inode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto held = m_held.find({device, inode});
        return inode + (held != m_held.end() ? held->second.shift : m_shift);
    }

    void held(dev_t device, ino_t inode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Held& held = m_held[{device, inode}];
        if (held.count++ == 0)
            held.shift = m_shift;
    }

    void released(dev_t device, ino_t inode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto held = m_held.find({device, inode});
        if (held != m_held.end() && --held->second.count == 0)
            m_held.erase(held);
    }

    // The first numbering, nothing held.
    void restart()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shift = 0;
        m_held.clear();
    }

    void renumber()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shift += kRenumberStep;
    }

private:
    struct Held {
        int count = 0;
        ino_t shift = 0;
    };
    std::mutex m_mutex;
    ino_t m_shift = 0;
    std::map<std::pair<dev_t, ino_t>, Held> m_held;
};

// Kept to the end of the program: a worker may still look at a file after a test is done.
Numbering& numbering()
{
    static Numbering* const kept = new Numbering;
    return *kept;
}

}  // namespace

RenumberedInodes::RenumberedInodes()
{
    numbering().restart();
    FtpTestSeam::setInodeNumbering(&numbering());
}

RenumberedInodes::~RenumberedInodes()
{
    FtpTestSeam::setInodeNumbering(nullptr);
}

void RenumberedInodes::renumber() const
{
    numbering().renumber();
}

}  // namespace scansvr_test
