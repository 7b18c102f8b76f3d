// Memory for whole pages.
#include "page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

// Size of the system's large pages (transparent huge pages of x86-64).
constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

PageMemory::~PageMemory() { release(); }

void PageMemory::release() {
    if (m_map) munmap(m_map, m_mapBytes);
    m_map = nullptr;
    m_mapBytes = 0;
    m_data = nullptr;
    m_size = 0;
}

void PageMemory::resize(size_t size) {
    if (m_map && size <= m_mapBytes - static_cast<size_t>(m_data - static_cast<unsigned char*>(m_map))) {
        m_size = size;
        return;
    }
    release();
    if (size == 0) return;
    // Whole large pages, one more to align the start on one.
    const size_t bytes = (size + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = (reinterpret_cast<uintptr_t>(map) + kLargePage - 1) / kLargePage * kLargePage;
    // A hint: where the system has no large pages the memory is as usual.
    madvise(reinterpret_cast<void*>(start), bytes - (start - reinterpret_cast<uintptr_t>(map)), MADV_HUGEPAGE);
    m_map = map;
    m_mapBytes = bytes;
    m_data = reinterpret_cast<unsigned char*>(start);
    m_size = size;
}
