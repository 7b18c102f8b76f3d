// JPEG pages of the JPEG tool through libjpeg: decoding to grey or RGB rows, encoding with the resolution kept.
#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/PageBounds.h"
#include "Raster.h"

namespace {

// A progressive file of more scans than this is damaged or made to keep the decoder busy.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr info)
{
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    longjmp(manager->jump, 1);
}

void quietOutput(j_common_ptr)
{
}

// Warnings that tell of damaged data (cut, corrupt or out-of-order data,
// which libjpeg would fill with grey) end the read as errors do. Unknown
// revision and transform codes in the headers are no damage.
void failOnDamage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    const int code = info->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM)
        return;
    errorExit(info);
}

void limitScans(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
        std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
        longjmp(manager->jump, 1);
    }
}

// Whether the frame can be decoded within the page bounds: its size, and the data the file holds for it (the
// bytes from the first scan's data on). oneScan: the first scan holds every component of a sequential frame.
bool frameWithinBounds(j_decompress_ptr info, bool oneScan, FILE* file, const std::string& path, Failure* error)
{
    kovrel::imaging::JpegFrame frame;
    frame.width = info->image_width;
    frame.height = info->image_height;
    for (int i = 0; i < info->num_components; ++i)
        frame.components.push_back({info->comp_info[i].h_samp_factor, info->comp_info[i].v_samp_factor});
    frame.arithmetic = info->arith_code;
    frame.oneScan = oneScan;
    // The source has read ahead of the scan's data by what is left in its buffer.
    struct stat status;
    const long at = std::ftell(file);
    if (at >= 0 && fstat(fileno(file), &status) == 0) {
        const uint64_t data = static_cast<uint64_t>(at) - info->src->bytes_in_buffer;
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        frame.dataBytes = size > data ? size - data : 0;
    }
    const std::string refusal = kovrel::imaging::jpegFrameRefusal(frame);
    return refusal.empty() || error->refuse("JPEG page of " + refusal + ": " + path);
}

int dpiFromDensity(int unit, int density)
{
    if (unit == 1)
        return density;
    if (unit == 2)
        return static_cast<int>(density * 2.54 + 0.5);
    return 0;
}

}  // namespace

bool readJpeg(const std::string& path, Raster& raster, Failure* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return error->fail("cannot open " + path);
    jpeg_decompress_struct info;
    ErrorManager manager;
    std::memset(manager.message, 0, sizeof manager.message);
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = errorExit;
    manager.base.output_message = quietOutput;
    manager.base.emit_message = failOnDamage;
    jpeg_progress_mgr progress;
    progress.progress_monitor = limitScans;
    // Both are in memory, not in registers, when a longjmp comes back here.
    std::vector<uint8_t> cmykRow;
    volatile bool refused = false;
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        raster.data.clear();
        return refused ? false : error->fail(std::string("JPEG: ") + manager.message + ": " + path);
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // The size a header claims, and the data the file holds for it, are checked before the decoder allocates
    // anything for the page.
    const bool oneScan = !jpeg_has_multiple_scans(&info);
    if (!checkPageSize(info.image_width, info.image_height, path, error) ||
        !frameWithinBounds(&info, oneScan, file, path, error)) {
        refused = true;
        longjmp(manager.jump, 1);
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool adobeInverted = cmyk && info.saw_Adobe_marker;
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    else if (info.num_components == 1)
        info.out_color_space = JCS_GRAYSCALE;
    else
        info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);

    raster.allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                    info.out_color_space == JCS_GRAYSCALE ? 1 : 3);
    raster.dpiX = dpiFromDensity(info.density_unit, info.X_density);
    raster.dpiY = dpiFromDensity(info.density_unit, info.Y_density);
    if (cmyk)
        cmykRow.resize(static_cast<size_t>(raster.width) * 4);

    while (info.output_scanline < info.output_height) {
        uint8_t* target = raster.row(static_cast<int>(info.output_scanline));
        JSAMPROW row = cmyk ? cmykRow.data() : target;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(manager.message, sizeof manager.message, "no more rows");
            longjmp(manager.jump, 1);
        }
        if (cmyk) {
            for (int x = 0; x < raster.width; ++x) {
                int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
                if (!adobeInverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                target[3 * x] = static_cast<uint8_t>(c * k / 255);
                target[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
                target[3 * x + 2] = static_cast<uint8_t>(y * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

uint64_t jpegFileBound(const Raster& raster)
{
    // jpeg_set_defaults codes grey in blocks of 8 x 8, colour in units of 16 x 16 with chroma at half each way.
    const uint64_t unit = raster.channels == 1 ? 8 : 16;
    const uint64_t samplesPerPixel = raster.channels == 1 ? 2 : 3;
    const uint64_t width = (static_cast<uint64_t>(raster.width) + unit - 1) / unit * unit;
    const uint64_t height = (static_cast<uint64_t>(raster.height) + unit - 1) / unit * unit;
    return width * height * samplesPerPixel + 2048;
}

bool writeJpeg(const std::string& path, const Raster& raster, int quality, Failure* error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return error->fail("cannot create " + path);
    jpeg_compress_struct info;
    ErrorManager manager;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = errorExit;
    manager.base.output_message = quietOutput;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return error->fail(std::string("JPEG: ") + manager.message);
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(raster.width);
    info.image_height = static_cast<JDIMENSION>(raster.height);
    info.input_components = raster.channels;
    info.in_color_space = raster.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (raster.dpiX > 0 && raster.dpiX <= 65535 && raster.dpiY > 0 && raster.dpiY <= 65535) {
        info.write_JFIF_header = TRUE;
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(raster.dpiX);
        info.Y_density = static_cast<UINT16>(raster.dpiY);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> spread;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(raster.samples(static_cast<int>(info.next_scanline), spread));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const bool ok = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !ok)
        return error->fail("write error on " + path);
    return true;
}
