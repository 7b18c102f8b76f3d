// What the scanner driver's page fuzz targets make of their input: a reader
// of its bytes, a job of a protocol family and the JPEG data of a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lld_records.h"
#include "scansim/ScanSim.h"

namespace page_fuzz {

// Takes the input's bytes from the front; zeros once they are used up.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_size > 0 ? (--m_size, *m_data++) : 0; }
    uint16_t u16()
    {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    // The next n bytes at most.
    scansim::Bytes bytes(size_t n)
    {
        n = n < m_size ? n : m_size;
        scansim::Bytes out(m_data, m_data + n);
        m_data += n;
        m_size -= n;
        return out;
    }
    scansim::Bytes rest() { return bytes(m_size); }
    size_t left() const { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A device of each protocol family, with the name the model table knows.
struct FuzzDevice {
    UINT8 platform;
    const char* model;
};
inline const FuzzDevice& fuzzDevice(uint8_t choice)
{
    static const FuzzDevice devices[] = {{13, "RV5130LQ"},      {15, "RV5150LQ"}, {11, "RV5120LQ"},
                                         {1, "KV1020 Scanner"}, {7, "FD7700 Scanner"}};
    return devices[choice % (sizeof devices / sizeof devices[0])];
}

// The job's parameters: source, colour, 75 or 150 dpi (the page buffers of a
// job, made for its page or the model's largest, then stay some megabytes,
// which a run may allocate and free each time), a page of up to 2047 x 2047
// pixels (0: the device's page decides), mixed sizes and raw data as the
// bits say.
inline tagScanParameter fuzzJob(FuzzInput& in)
{
    static const UINT8 sources[] = {0, 1, 2, 4};
    static const UINT8 colours[] = {0, 2, 4, 8};
        const uint8_t flags = in.byte();
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.scanSrc = sources[flags & 3];
    p.colorMode = colours[(flags >> 2) & 3];
    p.resX = p.resY = (flags & 0x10) ? 150 : 75;
    p.MixedSize = (flags >> 6) & 1;
    p.ScanDataType = (flags >> 7) & 1;
    p.Width = in.u16() & 0x7FF;
    p.Height = in.u16() & 0x7FF;
    p.Gamma = 10;
    p.NoiseSize = 200;
    p.ImageScaleRate = 100;
    return p;
}

// JPEG data of a page: the input's bytes as they are, a hostile frame that
// claims a size of the input's choice (baseline or progressive), or a real
// page of up to 511 x 511 pixels; the last two with input bytes laid over
// them at a place of the input's choice.
inline scansim::Bytes fuzzJpeg(FuzzInput& in, size_t most)
{
    const uint8_t kind = in.byte();
    scansim::Bytes jpeg;
    switch (kind % 3) {
    case 0:
        return in.bytes(most);
    case 1: {
        const uint16_t width = in.u16(), height = in.u16();
        jpeg = scansim::makeClaimingJpeg(width != 0 ? width : 1, height != 0 ? height : 1, (kind & 8) ? 1 : 3,
                                         (kind & 4) != 0);
        break;
    }
    default: {
        const int width = 1 + (in.u16() & 0x1FF), height = 1 + (in.u16() & 0x1FF);
        jpeg = scansim::makeTestJpeg(width, height, (kind & 8) ? 1 : 3, 50 + (kind & 0x30), kind >> 6);
        break;
    }
    }
    const size_t at = in.u16() % (jpeg.size() + 1);
    const scansim::Bytes over = in.bytes(most);
    for (size_t i = 0; i < over.size() && at + i < jpeg.size(); ++i)
        jpeg[at + i] ^= over[i];
    return jpeg;
}

}  // namespace page_fuzz
