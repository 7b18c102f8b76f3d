// Opening a PDF for qpdf from a read-only mapping of the file.
#include "common/pdf/pdf_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <cstdint>
#include <memory>
#include <utility>

namespace kovrel_pdf {

namespace {

// A read-only mapping of a whole file, unmapped with the object.
class Mapping {
public:
    // Maps the regular file `path`; empty when that cannot be done.
    static Mapping of(const char* path) {
        Mapping m;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return m;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uintmax_t>(st.st_size) <= SIZE_MAX) {
            const size_t size = static_cast<size_t>(st.st_size);
            void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                m.m_data = static_cast<unsigned char*>(data);
                m.m_size = size;
            }
        }
        close(fd);
        return m;
    }
    Mapping(Mapping&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (m_data) munmap(m_data, m_size);
    }
    explicit operator bool() const { return m_data != nullptr; }

protected:
    Mapping() = default;
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
};

// qpdf's input over the mapped bytes. The mapping is a base constructed
// before the buffer source and destroyed after it; the Buffer only points
// at the mapped bytes (qpdf reads them, never writes).
class MappedInput : private Mapping, public BufferInputSource {
public:
    MappedInput(const char* name, Mapping&& mapping)
        : Mapping(std::move(mapping)), BufferInputSource(name, new Buffer(m_data, m_size), true) {}
};

}  // namespace

void open_pdf(QPDF& pdf, const char* path) {
    Mapping mapping = Mapping::of(path);
    if (!mapping) {
        pdf.processFile(path);
        return;
    }
    pdf.processInputSource(std::make_shared<MappedInput>(path, std::move(mapping)));
}

}  // namespace kovrel_pdf
