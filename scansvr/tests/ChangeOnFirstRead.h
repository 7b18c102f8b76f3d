// Another process that changes a received file the moment anyone first reads it: fanotify holds that read until
// the file has grown or shrunk, so that the reader's checks (made on the open file before it reads) saw the file as
// it was. Needs the rights to use fanotify (ready() says whether it watches).
#pragma once

#include <sys/types.h>

#include <string>

namespace scansvr_test {

class ChangeOnFirstRead {
public:
    // Grows file by `bytes` of data (bytes > 0) or cuts that many from its end (bytes < 0) at its first read. It
    // also notes the largest file closed after writing on `mount` whose name holds `copyName` (the work copy),
    // page images (".bmp") aside.
    ChangeOnFirstRead(const std::string& file, off_t bytes, const std::string& mount, const std::string& copyName);
    ~ChangeOnFirstRead() { stop(); }
    ChangeOnFirstRead(const ChangeOnFirstRead&) = delete;
    ChangeOnFirstRead& operator=(const ChangeOnFirstRead&) = delete;

    // Whether it watches (fanotify can be had here).
    bool ready() const { return m_ready; }
    // Stops the other process; the size of the largest work copy it saw closed, -1 for none.
    long long stop();

private:
    pid_t m_pid = -1;
    int m_control = -1;
    int m_result = -1;
    bool m_ready = false;
    long long m_largest = -1;
};

}  // namespace scansvr_test
