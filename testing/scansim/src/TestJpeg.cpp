// Real JPEG test pages made with libjpeg, and hostile ones that claim more than they hold.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "scansim/ScanSim.h"

namespace scansim {

namespace {

Bytes encodeJpeg(int width, int height, int components, int quality, int seed, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width * components));
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // Bands: a dark left third, a white middle, a gradient on the
                // right; the seed shifts the dark band's colour and adds a
                // diagonal stripe, so that pages can be told apart.
                int v = x < width / 3 ? (40 + 40 * c + 37 * seed) % 200
                        : x < 2 * width / 3 ? 255
                                            : (y * 255) / (height > 1 ? height - 1 : 1);
                if (seed != 0 && ((x + y + 7 * seed) % 61) < 3)
                    v = (v + 128) % 256;
                row[static_cast<size_t>(x * components + c)] = static_cast<JSAMPLE>(v);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes result(out, out + size);
    free(out);
    jpeg_destroy_compress(&cinfo);
    return result;
}

}  // namespace

Bytes makeTestJpeg(int width, int height, int components, int quality, int seed)
{
    return encodeJpeg(width, height, components, quality, seed, false);
}

Bytes makeClaimingJpeg(uint32_t claimedWidth, uint32_t claimedHeight, int components, bool progressive)
{
    Bytes jpeg = encodeJpeg(16, 16, components, 90, 0, progressive);
    // The frame header (SOF0 or SOF2): marker, length, precision, then the
    // height and the width, big-endian.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(claimedHeight >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(claimedHeight);
            jpeg[i + 7] = static_cast<uint8_t>(claimedWidth >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(claimedWidth);
            break;
        }
    }
    return jpeg;
}

}  // namespace scansim
