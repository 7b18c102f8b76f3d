// Hand-built TIFF files whose directories claim what a test asks.
#include "testing/HeaderTiff.h"

namespace kovrel_testing {

std::vector<std::uint8_t> headerTiff(const std::vector<HeaderPage>& pages)
{
    std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
    LittleEndian le{bytes};
    auto set32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::size_t nextLink = 4;  // where the offset of the next directory goes
    for (const HeaderPage& p : pages) {
        const std::uint32_t rps = p.rowsPerStrip == 0 ? p.height : p.rowsPerStrip;
        const std::uint32_t strips = p.height == 0 ? 1 : (p.height - 1) / rps + 1;
        const auto dataAt = static_cast<std::uint32_t>(bytes.size());
        const std::uint32_t count = p.declaredBytes != 0 ? p.declaredBytes : static_cast<std::uint32_t>(p.data.size());
        bytes.insert(bytes.end(), p.data.begin(), p.data.end());
        if (bytes.size() % 2 != 0)
            bytes.push_back(0);
        // Arrays that do not fit a directory entry's four bytes go before the directory.
        const auto bitsAt = static_cast<std::uint32_t>(bytes.size());
        if (p.samples > 2)
            for (std::uint16_t s = 0; s < p.samples; ++s)
                le.put16(p.bits);
        const auto offsetsAt = static_cast<std::uint32_t>(bytes.size());
        if (strips > 1) {
            for (std::uint32_t s = 0; s < strips; ++s)
                le.put32(dataAt);
            for (std::uint32_t s = 0; s < strips; ++s)
                le.put32(count);
        }
        const std::uint32_t countsAt = offsetsAt + 4 * strips;
        set32(nextLink, static_cast<std::uint32_t>(bytes.size()));
        const std::uint16_t photometric = p.samples == 3 ? 2 : p.bits == 1 ? 0 : 1;
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;  // a SHORT value sits in the low half
        };
        // In the order of their tags, as readers expect them.
        std::vector<Entry> entries = {
            {256, 4, 1, p.width},
            {257, 4, 1, p.height},
            {258, 3, p.samples, p.samples > 2 ? bitsAt : p.bits},
            {259, 3, 1, p.compression},
            {262, 3, 1, photometric},
            {273, 4, strips, strips > 1 ? offsetsAt : dataAt},
        };
        if (p.orientation != 1)
            entries.push_back({274, 3, 1, p.orientation});
        entries.insert(entries.end(), {
                                          {277, 3, 1, p.samples},
                                          {278, 4, 1, rps},
                                          {279, 4, strips, strips > 1 ? countsAt : count},
                                          {284, 3, 1, 1},
                                      });
        le.put16(static_cast<std::uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            le.put16(e.tag);
            le.put16(e.type);
            le.put32(e.count);
            le.put32(e.value);
        }
        nextLink = bytes.size();
        le.put32(0);
    }
    return bytes;
}

}  // namespace kovrel_testing
