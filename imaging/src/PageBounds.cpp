// Bounds on the pages of received files: what a JPEG frame's data can expand to.
#include "imaging/PageBounds.h"

#include <algorithm>

namespace kovrel {
namespace imaging {

namespace {

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

// The 8 x 8 blocks of a component: its samples cover the frame at its sampling factors against the largest ones.
std::uint64_t blocksOf(const JpegFrame& f, const JpegFrame::Component& c, int hMax, int vMax)
{
    const std::uint64_t columns = ceilDiv(f.width * static_cast<std::uint64_t>(std::max(c.h, 1)), hMax);
    const std::uint64_t rows = ceilDiv(f.height * static_cast<std::uint64_t>(std::max(c.v, 1)), vMax);
    return ceilDiv(columns, 8) * ceilDiv(rows, 8);
}

// The fewest bits of Huffman-coded data the frame's pixels take. Every block of a component that a scan holds
// takes a DC code of a bit at least, and in a sequential scan an AC code (end of block) as well. The only scan of
// a one-scan frame holds every block of every component; a file of several scans may hold only one component's
// DC codes.
std::uint64_t fewestBits(const JpegFrame& f)
{
    int hMax = 1, vMax = 1;
    for (const JpegFrame::Component& c : f.components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < f.components.size(); ++i) {
        const std::uint64_t blocks = blocksOf(f, f.components[i], hMax, vMax);
        if (f.oneScan)
            bits += 2 * blocks;
        else
            bits = i == 0 ? blocks : std::min(bits, blocks);
    }
    return bits;
}

}  // namespace

std::string jpegFrameRefusal(const JpegFrame& frame)
{
    const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
    if (frame.width == 0 || frame.height == 0)
        return size + " has no pixels";
    if (!withinLargestPage(static_cast<std::int64_t>(std::min<std::uint64_t>(frame.width, kMaxPagePixels + 1)),
                          static_cast<std::int64_t>(std::min<std::uint64_t>(frame.height, kMaxPagePixels + 1))))
        return size + " is larger than the largest page a device scans";
    if (frame.arithmetic)
        return size + " in arithmetic coding, whose expansion has no bound";
    // Within the largest page the bits cannot overflow; the bytes may claim anything.
    if (ceilDiv(fewestBits(frame), 8) > frame.dataBytes)
        return size + " cannot come from " + std::to_string(frame.dataBytes) + " bytes of JPEG data";
    return {};
}

}  // namespace imaging
}  // namespace kovrel
