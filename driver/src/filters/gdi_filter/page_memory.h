// Memory for whole pages (the gray page, the printer page, read-ahead
// pieces): taken from the system in large pages where it offers them, so a
// page of tens of megabytes is first touched with few page faults.
#pragma once

#include <cstddef>

class PageMemory {
public:
    PageMemory() = default;
    ~PageMemory();
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    // Makes room for `size` bytes, keeping the memory when it is large
    // enough; the contents are not kept and not cleared. Throws
    // std::bad_alloc when there is no memory.
    void resize(size_t size);
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    void release();

    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    void* m_map = nullptr;  // the mapping that holds m_data
    size_t m_mapBytes = 0;
};
