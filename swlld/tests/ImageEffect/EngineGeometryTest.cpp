// Line converters, BMP header, turns, rescaling and paper lookups of the image effect engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CImageEffect.h"
#include "EffectTestSupport.h"
#include "MyScale.h"
#include "PaperSizeList.h"

using effect_testing::fromBuffer;
using effect_testing::toBuffer;

// The converters work in place and take the line length first, then the total byte count. The
// expected bytes are written out by hand so that pixel order, row starts and leftovers are each
// visible.
TEST(LineConverters, ReorderDevicePixels)
{
    // Each row holds two pixels and a stray byte. The 9 stays where it is and swapping starts
    // afresh at byte 7; a loop running straight through the buffer would shift the second row by
    // one.
    std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6, 9, 1, 2, 3, 4, 5, 6, 9};  // two rows of 7 bytes
    ASSERT_EQ(CImageEffect::ConvertBGRPackedData(7, 14, bgr.data()), ERROR_None);
    EXPECT_EQ(bgr, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 3, 2, 1, 6, 5, 4, 9}));

    // Four bytes per pixel become three: 1 2 3 4 turns into 3 2 1, the fourth byte is dropped and
    // the pixels close up at the front.
    std::vector<uint8_t> xrgb = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    UINT32 out = 0;
    ASSERT_EQ(CImageEffect::ConvertXRGBData(8, 16, xrgb.data(), &out), ERROR_None);
    // 16 bytes are 4 pixels, so 4 x 3 = 12 bytes come out. The comparison stops there, since the
    // bytes behind the result are not part of it.
    EXPECT_EQ(out, 12u);
    EXPECT_EQ(std::vector<uint8_t>(xrgb.begin(), xrgb.begin() + 12),
              (std::vector<uint8_t>{3, 2, 1, 7, 6, 5, 13, 12, 11, 17, 16, 15}));

    // Planes a0 a1 | b0 b1 | c0 c1
    std::vector<uint8_t> planes = {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1};
    // The copy has to be taken before the first conversion, which overwrites its input.
    std::vector<uint8_t> mirrored = planes;
    ASSERT_EQ(CImageEffect::ConvertInterlaceData(6, 6, planes.data()), ERROR_None);
    // A 6-byte row is two pixels in three planes of two bytes. Pixel 0 collects b0 c0 a0 and pixel
    // 1 collects b1 c1 a1.
    EXPECT_EQ(planes, (std::vector<uint8_t>{0xB0, 0xC0, 0xA0, 0xB1, 0xC1, 0xA1}));
    ASSERT_EQ(CImageEffect::ConvertInterlaceMirroredData(6, 6, mirrored.data()), ERROR_None);
    // The plane order within a pixel is the same as above; just the pixels change places, so pixel
    // 1 comes first.
    EXPECT_EQ(mirrored, (std::vector<uint8_t>{0xB1, 0xC1, 0xA1, 0xB0, 0xC0, 0xA0}));

    // A partial row at the end is left as it is.
    std::vector<uint8_t> partial = {1, 2, 3, 4, 5};
    ASSERT_EQ(CImageEffect::ConvertBGRPackedData(3, 5, partial.data()), ERROR_None);
    EXPECT_EQ(partial, (std::vector<uint8_t>{3, 2, 1, 4, 5}));

    EXPECT_EQ(CImageEffect::ConvertBGRPackedData(3, 3, nullptr), ERROR_NULL_Point);
    // The pointer for the output length is required as well as the data, since the caller could
    // not tell the shortened size without it.
    EXPECT_EQ(CImageEffect::ConvertXRGBData(8, 8, xrgb.data(), nullptr), ERROR_NULL_Point);
    EXPECT_EQ(CImageEffect::ConvertInterlaceData(6, 6, nullptr), ERROR_NULL_Point);
    // A line length of 0 would divide by zero: refused.
    EXPECT_EQ(CImageEffect::ConvertBGRPackedData(0, 6, partial.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertXRGBData(0, 8, xrgb.data(), &out), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertInterlaceMirroredData(0, 6, planes.data()), ERROR_ParameterInvalid);
}

TEST(BmpHeader, ReadableByAnIndependentDecoder)
{
    CImageEffect e;
    std::vector<char> buf(2000);
    UINT32 size = 0;
    // This call reports success as 1 and failure as 0, unlike the calls that return ERROR_None.
    ASSERT_EQ(e.GetBMPheader(10, 2, 8, 300, buf.data(), 2000, &size), 1);
    // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078.
    EXPECT_EQ(size, 1078u);
    // Fields such as the one at offset 2 are not aligned to 4 bytes, so they are copied out rather
    // than read through a cast pointer.
    auto u32 = [&buf](int off) {
        uint32_t v;
        memcpy(&v, buf.data() + off, 4);
        return v;
    };
    // 1078 header bytes plus 24 bytes of pixels.
    EXPECT_EQ(u32(2), 1102u);   // file size
    EXPECT_EQ(u32(10), 1078u);  // data offset
    // A negative height marks a BMP whose first stored row is the top one. Without the sign a
    // decoder would show the page upside down.
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -2);
    // A row of 10 bytes is padded to 12, and two rows make 24.
    EXPECT_EQ(u32(34), 24u);    // image size
    // Resolution is stored in pixels per metre: 300 / 0.0254 is 11811.02, and the expected value
    // is the next whole number.
    EXPECT_EQ(u32(38), 11812u);
    EXPECT_EQ(u32(42), 11812u);

    // Header followed by the pixels decodes to the same image, top row first.
    cv::Mat grey(2, 10, CV_8UC1);
    // The levels run from 0 to 19 x 12 = 228, so they fit a byte and no two pixels are equal. A
    // swapped row or column would therefore be noticed.
    for (int i = 0; i < 20; ++i)
        grey.data[i] = static_cast<uint8_t>(i * 12);
    // Copies exactly the reported header size, so that the pixels start at the data offset stored
    // in the header.
    std::vector<uint8_t> file(buf.begin(), buf.begin() + size);
    for (int y = 0; y < 2; ++y) {
        file.insert(file.end(), grey.ptr(y), grey.ptr(y) + 10);
        file.insert(file.end(), 2, 0);  // rows padded to 12 bytes
    }
    cv::Mat decoded = cv::imdecode(file, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(decoded.empty());
    // The infinity norm is the largest single difference, so 0 means that the images are equal in
    // every pixel.
    EXPECT_EQ(cv::norm(decoded, grey, cv::NORM_INF), 0);

    // 1-bit: two palette entries; 24-bit: none.
    ASSERT_EQ(e.GetBMPheader(16, 1, 1, 200, buf.data(), 2000, &size), 1);
    // 14 + 40 + 2 x 4 bytes.
    EXPECT_EQ(size, 62u);
    // The palette starts at byte 54, so byte 58 opens its second entry: a set bit is white.
    EXPECT_EQ(static_cast<uint8_t>(buf[58]), 255);
    ASSERT_EQ(e.GetBMPheader(16, 1, 24, 200, buf.data(), 2000, &size), 1);
    EXPECT_EQ(size, 54u);

    // 1000 bytes cannot hold the 1078-byte header. The fill pattern shows that the call gives up
    // before writing a part of it.
    std::vector<char> small(1000, 0x11);
    EXPECT_EQ(e.GetBMPheader(10, 2, 8, 300, small.data(), 1000, &size), 0);
    EXPECT_EQ(small, std::vector<char>(1000, 0x11));
}

// The turn methods take height, width and depth, and work within the page's own buffer. They do
// not report the new shape, so after a quarter turn the caller must swap height and width itself.
TEST(Turns, HalfAndQuarterTurns)
{
    CImageEffect e;
    // Pixels change order but the three bytes inside each pixel do not; reversing plain bytes
    // would give 9 8 7 and so exchange the colour channels.
    std::vector<uint8_t> row24 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(e.Rotate180(1, 3, 24, row24.data()), ERROR_None);
    EXPECT_EQ(row24, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    std::vector<uint8_t> row8 = {1, 2, 3, 4};
    ASSERT_EQ(e.Rotate180(1, 4, 8, row8.data()), ERROR_None);
    EXPECT_EQ(row8, (std::vector<uint8_t>{4, 3, 2, 1}));
    std::vector<uint8_t> row32 = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(e.Rotate180(1, 2, 32, row32.data()), ERROR_None);
    EXPECT_EQ(row32, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));

    // (a b c)(d e f) -> counter-clockwise (c f)(b e)(a d), clockwise (d a)(e b)(f c)
    std::vector<uint8_t> page = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<uint8_t> ccw = page, cw = page;
    // Rotate90 turns counter-clockwise and Rotate270 clockwise. The 2 x 3 page is read as 3 x 2
    // afterwards: the last column, c f, becomes the first row.
    ASSERT_EQ(e.Rotate90(2, 3, 8, ccw.data()), ERROR_None);
    EXPECT_EQ(ccw, (std::vector<uint8_t>{'c', 'f', 'b', 'e', 'a', 'd'}));
    ASSERT_EQ(e.Rotate270(2, 3, 8, cw.data()), ERROR_None);
    EXPECT_EQ(cw, (std::vector<uint8_t>{'d', 'a', 'e', 'b', 'f', 'c'}));

    // Turning back and forth restores the page, for every depth and across tiles.
    std::mt19937 rng(3);
    for (UINT8 bits : {UINT8(8), UINT8(24), UINT8(32), UINT8(1)}) {
        // A 1-bit page needs both sides divisible by 8, because a quarter turn makes columns into
        // rows. For the other depths 70 and 131 are not multiples of 4, so blocks at the edges are
        // cut short.
        const UINT64 h = bits == 1 ? 72 : 70, w = bits == 1 ? 136 : 131;
        // Multiplying before dividing matters for 1 bit, where bits / 8 alone would be 0: 72 x 136
        // / 8 gives 1224 bytes.
        std::vector<uint8_t> p(h * w * bits / 8);
        for (auto& b : p)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> t = p;
        ASSERT_EQ(e.Rotate90(h, w, bits, t.data()), ERROR_None);
        // Height and width are swapped here because the page now lies on its side.
        ASSERT_EQ(e.Rotate270(w, h, bits, t.data()), ERROR_None);
        EXPECT_EQ(t, p) << int(bits) << " bits";
        // t is equal to p again at this point, so the half turns start from the original page.
        ASSERT_EQ(e.Rotate180(h, w, bits, t.data()), ERROR_None);
        ASSERT_EQ(e.Rotate180(h, w, bits, t.data()), ERROR_None);
        EXPECT_EQ(t, p) << int(bits) << " bits";
        // Two quarter turns are a half turn.
        std::vector<uint8_t> q = p, r = p;
        e.Rotate90(h, w, bits, q.data());
        // The second turn again takes the swapped sides. After it the page has its first shape
        // back and can be compared with the half turn byte for byte.
        e.Rotate90(w, h, bits, q.data());
        e.Rotate180(h, w, bits, r.data());
        EXPECT_EQ(q, r) << int(bits) << " bits";
    }

    // The 24-bit result matches OpenCV's own rotation.
    cv::Mat img(5, 7, CV_8UC3);
    cv::randu(img, 0, 256);
    std::vector<uint8_t> b = toBuffer(img);
    ASSERT_EQ(e.Rotate270(5, 7, 24, b.data()), ERROR_None);
    cv::Mat expect;
    cv::rotate(img, expect, cv::ROTATE_90_CLOCKWISE);
    // 5 rows of 7 pixels become 7 rows of 5, hence the stride of 15 bytes.
    EXPECT_EQ(cv::norm(fromBuffer(b, 7, 5, 3, 15), expect, cv::NORM_INF), 0);

    EXPECT_EQ(e.Rotate90(2, 2, 8, nullptr), ERROR_NULL_Point);
    EXPECT_EQ(e.Rotate180(2, 2, 8, nullptr), ERROR_NULL_Point);
    std::vector<uint8_t> odd = {1, 2, 3, 4};
    EXPECT_EQ(e.Rotate90(2, 2, 16, odd.data()), ERROR_None);  // unknown depth: unchanged
    EXPECT_EQ(odd, (std::vector<uint8_t>{1, 2, 3, 4}));
    // The width of 8 fills a byte; it is the height of 3 that would become rows of 3 bits after
    // the turn.
    EXPECT_EQ(e.Rotate90(3, 8, 1, odd.data()), ERROR_ParameterInvalid);  // rows not whole bytes
    // A half turn of 1-bit rows that are not whole bytes is refused, the page untouched.
    std::vector<uint8_t> ragged = {0x80, 0x00, 0x00};
    // Two rows of 12 bits share the 3 bytes, so the second row starts in the middle of a byte.
    EXPECT_EQ(e.Rotate180(2, 12, 1, ragged.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(ragged, (std::vector<uint8_t>{0x80, 0x00, 0x00}));
}

TEST(PaperSizes, LookupsBothWays)
{
    struct Case {
        int w, h, dpi, code;
    };
    // 2480 x 3508 pixels at 300 dpi are 210 x 297 mm, and the same sheet at 150 dpi must give the
    // same code. Width and height are not interchangeable: the sheet lying on its side has code
    // 25. Unlisted sizes and a resolution of 0 give 0.
    const Case cases[] = {{2480, 3508, 300, 18}, {3508, 2480, 300, 25}, {10, 10, 300, 0},
                          {1240, 1754, 150, 18}, {2550, 3300, 300, 5},  {2480, 14173, 300, 57},
                          {2480, 3508, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CImageEffect::GetPaperSize(c.w, c.h, c.dpi), c.code) << c.w << "x" << c.h << "@" << c.dpi;

    int w = -1, h = -1;
    // The reverse lookup returns 0 when the code is found. Sizes are in hundredths of a
    // millimetre, so 21000 x 120000 is 210 mm x 1200 mm.
    EXPECT_EQ(CImageEffect::GetPaperSize2(57, w, h), 0);
    EXPECT_EQ(w, 21000);
    EXPECT_EQ(h, 120000);
    w = h = -1;
    // A code that is not in the list returns 1 and leaves both outputs as they were, which the -1
    // values show.
    EXPECT_EQ(CImageEffect::GetPaperSize2(6, w, h), 1);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);

    // Every entry is found by its own size; codes are unique and no two
    // entries lie within 2 mm of each other.
    for (int i = 0; i < kPaperSizeCount; ++i) {
        const PaperSizeEntry& a = g_PaperSizeList[i];
        // Converts hundredths of a millimetre to pixels at 600 dpi. For 21000 the division gives
        // 4960, cut down from 4960.6, and the added pixel makes up for the cut.
        const int px = a.width * 600 / 2540 + 1, py = a.height * 600 / 2540 + 1;
        EXPECT_EQ(CImageEffect::GetPaperSize(px, py, 600), a.code) << a.code;
        ASSERT_EQ(CImageEffect::GetPaperSize2(a.code, w, h), 0);
        EXPECT_EQ(w, a.width);
        // Starting at i + 1 compares each pair once and never an entry with itself.
        for (int j = i + 1; j < kPaperSizeCount; ++j) {
            const PaperSizeEntry& b = g_PaperSizeList[j];
            EXPECT_NE(a.code, b.code);
            // Two entries may share one side, but must not be close in both, or a measured page
            // could match either. 200 is 2 mm in the list's unit.
            EXPECT_FALSE(std::abs(a.width - b.width) < 200 && std::abs(a.height - b.height) < 200)
                << a.code << " and " << b.code;
        }
    }
}

// ScaleFullImage takes the channel count, then width and height of the input, then width and
// height of the output. The capacity is passed by pointer and counts bytes.
TEST(Rescale, BandsAndLimits)
{
    CImageEffect e;
    {   // 1000 -> 507 rows: one band covering 999 input rows, all 507 output rows.
        cv::Mat in(1000, 1000, CV_8UC1);
        cv::randu(in, 0, 256);
        std::vector<uint8_t> src = toBuffer(in);
        std::vector<uint8_t> out(1000 * 507, 0x11);
        UINT64 cap = out.size();
        ASSERT_EQ(e.ScaleFullImage(src.data(), src.size(), out.data(), &cap, 1, 1000, 1000, 1000, 507), ERROR_None);
        EXPECT_EQ(cap, out.size());
        cv::Mat expect;
        // The reference is made from the first 999 rows too. Resizing 1000 rows would use a step
        // of 1000/507 instead of 999/507 and sample at other positions.
        cv::resize(in.rowRange(0, 999), expect, cv::Size(1000, 507), 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(cv::norm(fromBuffer(out, 507, 1000, 1, 1000), expect, cv::NORM_INF), 0);
    }
    {   // Colour up-scaling in one band equals cv::resize.
        cv::Mat in(40, 30, CV_8UC3);
        cv::randu(in, 0, 256);
        std::vector<uint8_t> src = toBuffer(in);
        std::vector<uint8_t> out(60 * 45 * 3);
        UINT64 cap = out.size();
        ASSERT_EQ(e.ScaleFullImage(src.data(), src.size(), out.data(), &cap, 3, 30, 40, 45, 60), ERROR_None);
        cv::Mat expect;
        cv::resize(in, expect, cv::Size(45, 60), 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(cv::norm(fromBuffer(out, 60, 45, 3, 135), expect, cv::NORM_INF), 0);
    }
    std::vector<uint8_t> src(100, 1), out(100, 0x22);
    // The result needs 10 x 10 = 100 bytes, so a capacity of 99 is one short. The next call has
    // room for the output but an input one byte too small.
    UINT64 cap = 99;
    EXPECT_EQ(e.ScaleFullImage(src.data(), 100, out.data(), &cap, 1, 10, 10, 10, 10), ERROR_NoEnoughMemory);
    EXPECT_EQ(out, std::vector<uint8_t>(100, 0x22));
    cap = 100;
    EXPECT_EQ(e.ScaleFullImage(src.data(), 99, out.data(), &cap, 1, 10, 10, 10, 10), ERROR_NoEnoughMemory);
    EXPECT_EQ(e.ScaleFullImage(nullptr, 100, out.data(), &cap, 1, 10, 10, 10, 10), ERROR_NULL_Point);
    EXPECT_EQ(e.ScaleFullImage(src.data(), 100, nullptr, &cap, 1, 10, 10, 10, 10), ERROR_NULL_Point);
    // Zero sizes are refused instead of divided by.
    EXPECT_EQ(e.ScaleFullImage(src.data(), 100, out.data(), &cap, 1, 10, 0, 10, 10), ERROR_ParameterInvalid);
    EXPECT_EQ(e.ScaleFullImage(src.data(), 100, out.data(), &cap, 1, 0, 10, 10, 10), ERROR_ParameterInvalid);
    EXPECT_EQ(e.ScaleFullImage(src.data(), 100, out.data(), &cap, 1, 10, 10, 10, 0), ERROR_ParameterInvalid);
    EXPECT_EQ(out, std::vector<uint8_t>(100, 0x22));
    // One input line of 50 colour pixels stretched to one column of 1.5e9
    // lines: its single band would put 4.5 GB through a 32-bit size field.
    // It fails before anything is written (the buffer is never reached).
    std::vector<uint8_t> line(150, 1);
    // The capacity claims the full 4.5 GB although the buffer has 100 bytes, so that the call gets
    // past the capacity check and meets the 32-bit limit of 4294967295. The ull suffix keeps the
    // product itself from overflowing.
    cap = 3ull * 1500000000ull;
    EXPECT_EQ(e.ScaleFullImage(line.data(), line.size(), out.data(), &cap, 3, 50, 1, 1, 1500000000u),
              ERROR_ImageProcessFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(100, 0x22));
}

// The scaler as it first was: each band copied into an image of its own,
// resized into a new image and copied out.
void formerScale(const uint8_t* in, uint8_t* out, const MY_SCALE_IMG_INFO& info)
{
    // This is the reference for the tests below. Because it copies the input first, it gives the
    // right result even where input and output overlap.
    const int type = info.inChannels == 1 ? CV_8UC1 : CV_8UC3;
    cv::Mat src(static_cast<int>(info.inputImgH), static_cast<int>(info.inputImgW), type);
    const size_t inRow = static_cast<size_t>(info.inputImgW) * info.inChannels;
    for (uint32_t y = 0; y < info.inputImgH; ++y)
        memcpy(src.ptr(static_cast<int>(y)), in + static_cast<size_t>(y) * info.inDataLineByte, inRow);
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(static_cast<int>(info.outputImgW), static_cast<int>(info.outputImgH)), 0, 0,
               cv::INTER_LINEAR);
    const size_t outRow = static_cast<size_t>(info.outputImgW) * info.inChannels;
    // Copies just the pixels of each row, so padding in the output keeps what was there before.
    for (uint32_t y = 0; y < info.outputImgH; ++y)
        memcpy(out + static_cast<size_t>(y) * info.outDataLineByte, dst.ptr(static_cast<int>(y)), outRow);
}

// Scaling reads the band where it lies and writes where the output lies;
// on random pages it gives the bytes of the former copy-in, copy-out
// scaler, also in place (input and output in one buffer) and with padded
// strides, whose padding it leaves alone.
TEST(Rescale, SameBytesAsTheFormerScalerOnRandomPages)
{
    // The cases mix shrinking, stretching and equal size, one and three channels, a single pixel,
    // and padding on either side. The in-place ones do not enlarge the page.
    struct Case {
        uint32_t inW, inH, outW, outH;
        uint8_t channels;
        uint32_t inPad, outPad;
        bool inPlace;
    } cases[] = {{300, 200, 200, 133, 1, 0, 0, false}, {300, 200, 200, 133, 3, 0, 0, false},
                 {301, 97, 151, 49, 3, 5, 3, false},   {64, 48, 128, 96, 1, 0, 0, false},
                 {64, 48, 101, 77, 3, 2, 9, false},    {640, 480, 427, 320, 3, 0, 0, true},
                 {640, 480, 427, 320, 1, 7, 0, true},  {200, 100, 200, 100, 3, 0, 0, true},
                 {1, 1, 3, 2, 1, 0, 0, false},         {2480, 40, 1653, 27, 3, 0, 0, true}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inW) + "x" + std::to_string(c.inH) + " -> " + std::to_string(c.outW) + "x" +
                     std::to_string(c.outH) + " x" + std::to_string(c.channels) + (c.inPlace ? " in place" : ""));
        const uint32_t inStride = c.inW * c.channels + c.inPad, outStride = c.outW * c.channels + c.outPad;
        const size_t inBytes = static_cast<size_t>(inStride) * c.inH, outBytes = static_cast<size_t>(outStride) * c.outH;
        // In place, one buffer serves both sides and must hold the larger. 640 x 480 in colour
        // takes 921600 bytes and its result 409920.
        std::vector<uint8_t> in(std::max(inBytes, c.inPlace ? outBytes : 0));
        for (auto& b : in)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expected(std::max(outBytes, c.inPlace ? inBytes : 0), 0x5A);
        // In place, the bytes behind the result must still be those of the input, so the
        // expectation starts as a copy of it. Otherwise the 0x5A fill stands for untouched
        // padding.
        if (c.inPlace)
            expected = in;
        // The record lists height before width, then channels, colour mode, stride and total bytes
        // for the input, followed by height, width, stride and total bytes for the output.
        MY_SCALE_IMG_INFO info{c.inH, c.inW, c.channels, static_cast<uint8_t>(c.channels == 3), inStride,
                               static_cast<uint32_t>(inBytes), c.outH, c.outW, outStride, static_cast<uint32_t>(outBytes)};
        // An in-place run overwrites its input, so the reference works from this copy.
        const std::vector<uint8_t> source = in;
        formerScale(source.data(), expected.data(), info);
        std::vector<uint8_t> separate(expected.size(), 0x5A);
        if (c.inPlace) {
            ASSERT_EQ(myScale(in.data(), in.data(), &info), 0);
            EXPECT_EQ(in, expected);
        } else {
            ASSERT_EQ(myScale(in.data(), separate.data(), &info), 0);
            EXPECT_EQ(separate, expected);
            EXPECT_EQ(in, source) << "the input stays as it was";
        }
    }
    // Whole pages through ScaleFullImage, in place as page fitting does it.
    CImageEffect e;
    for (uint8_t channels : {uint8_t(1), uint8_t(3)}) {
        const uint32_t w = 1240, h = 1754, ow = 827, oh = 1169;
        std::vector<uint8_t> page(static_cast<size_t>(w) * h * channels);
        for (auto& b : page)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expected(static_cast<size_t>(ow) * oh * channels);
        MY_SCALE_IMG_INFO info{h, w, channels, static_cast<uint8_t>(channels == 3), w * channels,
                               static_cast<uint32_t>(page.size()), oh, ow, ow * channels,
                               static_cast<uint32_t>(expected.size())};
        // Has to run before ScaleFullImage, which replaces the page with the result.
        formerScale(page.data(), expected.data(), info);
        UINT64 cap = expected.size();
        ASSERT_EQ(e.ScaleFullImage(page.data(), page.size(), page.data(), &cap, channels, w, h, ow, oh), ERROR_None);
        // Compares the result alone: for grey that is 827 x 1169 = 966763 of the 2174960 bytes.
        // The reference resizes the page in one piece, so band borders must leave no trace.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), page.begin())) << int(channels);
    }
}

TEST(Rescale, ScalerHonoursStridesAndRefusesBadRecords)
{
    cv::Mat in(6, 5, CV_8UC3);
    cv::randu(in, 0, 256);
    // The 15 pixel bytes of a row are followed by 5 of padding. A scaler that ignored the stride
    // would take padding for pixels from the second row on.
    std::vector<uint8_t> src = toBuffer(in, 20);  // padded input stride
    std::vector<uint8_t> out(6 * 15, 0x33);
    // Input and output have the same size, so the result must be the input itself and no reference
    // scaler is needed.
    MY_SCALE_IMG_INFO info{6, 5, 3, 1, 20, 120, 6, 5, 15, 90};
    ASSERT_EQ(myScale(src.data(), out.data(), &info), 0);
    EXPECT_EQ(cv::norm(fromBuffer(out, 6, 5, 3, 15), in, cv::NORM_INF), 0);

    // Padded output: the padding bytes stay untouched.
    std::vector<uint8_t> padded(6 * 17, 0x44);
    info.outDataLineByte = 17;
    // The total must follow the stride: 6 rows of 17 bytes are 102. A total that does not fit is
    // refused, as the records below show.
    info.outDataByteSize = 6 * 17;
    ASSERT_EQ(myScale(src.data(), padded.data(), &info), 0);
    EXPECT_EQ(cv::norm(fromBuffer(padded, 6, 5, 3, 17), in, cv::NORM_INF), 0);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(padded[y * 17 + 15], 0x44);

    std::vector<uint8_t> untouched(90, 0x55);
    // Each record below differs from the valid 6 x 5 one in the values under test, so that the
    // error code points to one cause. Here the colour mode is 2.
    MY_SCALE_IMG_INFO bad{6, 5, 3, 2, 20, 120, 6, 5, 15, 90};
    EXPECT_EQ(myScale(src.data(), untouched.data(), &bad), MYSCALE_ERR_MODE);
    MY_SCALE_IMG_INFO mismatch{6, 5, 1, 1, 20, 120, 6, 5, 15, 90};  // colour mode 1 with one channel
    EXPECT_EQ(myScale(src.data(), untouched.data(), &mismatch), MYSCALE_ERR_MODE);
    MY_SCALE_IMG_INFO size{6, 5, 3, 1, 20, 119, 6, 5, 15, 90};
    EXPECT_EQ(myScale(src.data(), untouched.data(), &size), MYSCALE_ERR_BYTESIZE);
    // Zero rows and zero bytes agree with each other, yet an empty output is still refused.
    MY_SCALE_IMG_INFO zero{6, 5, 3, 1, 20, 120, 0, 5, 15, 0};
    EXPECT_EQ(myScale(src.data(), untouched.data(), &zero), MYSCALE_ERR_BYTESIZE);
    MY_SCALE_IMG_INFO shortOut{6, 5, 3, 1, 20, 120, 6, 5, 15, 89};
    EXPECT_EQ(myScale(src.data(), untouched.data(), &shortOut), MYSCALE_ERR_BYTESIZE);
    // The record is a valid one here, which leaves the null input as the cause.
    EXPECT_EQ(myScale(nullptr, untouched.data(), &info), MYSCALE_ERR_NOBUFFER);
    // One check at the end covers the refused calls together: none of them may have written to the
    // output.
    EXPECT_EQ(untouched, std::vector<uint8_t>(90, 0x55));
}
