// Random rounds over the image effect engine and the page algorithms.
#include "EffectFuzz.h"

#include <cstring>
#include <random>
#include <vector>

#include "AutoCrop.h"
#include "BlankPageDetect.h"
#include "CImageEffect.h"
#include "ColorCorrection.h"
#include "ColorDetect.h"
#include "Deskew.h"
#include "IDCardScan.h"
#include "MyScale.h"
#include "NoiseRemove.h"

namespace {

// Every random choice of a round comes from this one engine, so a seed replays its round in the
// same build. Adding, removing or reordering a draw changes everything drawn after it, and old
// seeds then lead to different rounds.
struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    // Zero gives zero without a draw, which spares callers the modulo by zero when a size came out
    // empty.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(g() % n); }
    // Both ends are included: range(0, 3) takes below(4) and yields 0 to 3.
    int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint32_t>(hi - lo + 1))); }
    bool coin() { return g() & 1; }
    // A value listed twice is drawn twice as often: in {1, 8, 24, 24, 8, 32, 0} the depths 8 and
    // 24 each come up in two of seven draws.
    template <typename T>
    T pick(std::initializer_list<T> list) { return *(list.begin() + below(static_cast<uint32_t>(list.size()))); }
};

// A buffer of exactly n bytes (at least one) with random content, white or
// random-shaped marks, so that the algorithms find things to work on.
std::vector<uint8_t> pageBytes(Rng& r, size_t n)
{
    std::vector<uint8_t> b(n == 0 ? 1 : n);
    const int kind = r.range(0, 3);
    for (size_t i = 0; i < b.size(); ++i) {
        switch (kind) {
        case 0: b[i] = static_cast<uint8_t>(r.g()); break;
        case 1: b[i] = 255; break;
        // Bytes 0 to 36 are black and 37 to 184 nearly white, repeating every 185 bytes. The
        // pattern ignores the line length, so the marks shift from line to line unless the stride
        // divides evenly into that period.
        case 2: b[i] = (i / 37) % 5 == 0 ? 0 : 250; break;
        default: b[i] = static_cast<uint8_t>(i * 7); break;
        }
    }
    b.resize(n);  // an empty page keeps a null-free but zero-length view
    return b;
}

ImageInfo randomInfo(Rng& r)
{
    ImageInfo info;
    memset(&info, 0, sizeof(info));
    info.BitsPerPixel = r.pick<UINT8>({1, 8, 24, 24, 8, 32, 0});
    info.isBGR = r.coin();
    info.isAlign32 = r.below(4) == 0;
    // One draw in five gives 0 to 3 pixels, so empty and tiny pages turn up far more often than an
    // even spread would give.
    info.ImageWidth = r.below(5) == 0 ? r.below(4) : r.range(1, 260);
    info.ImageHeight = r.below(5) == 0 ? r.below(4) : r.range(1, 260);
    // Bytes that a line without padding needs: 10 pixels take 30 bytes at 24 bits and 2 at 1 bit.
    // Depths 32 and 0 fall to the last branch and count one byte per pixel.
    const UINT32 natural = info.BitsPerPixel == 24 ? info.ImageWidth * 3
                           : info.BitsPerPixel == 1 ? (info.ImageWidth + 7) / 8
                                                    : info.ImageWidth;
    switch (r.range(0, 3)) {
    case 0: info.ImageLineBytes = natural; break;
    case 1: info.ImageLineBytes = natural + r.range(1, 9); break;
    case 2: info.ImageLineBytes = natural > 0 ? r.below(natural) : 0; break;  // too short
    default: info.ImageLineBytes = r.below(800); break;
    }
    // The start line can reach 999 while the height ends at 260, so it may lie beyond the page.
    info.StartLine = r.below(3) == 0 ? r.below(1000) : 0;
    info.iResolution = r.pick<UINT32>({0, 75, 150, 200, 300, 600, 1200, 250, 96});
    info.Threshold = r.coin() ? static_cast<UINT16>(r.below(256)) : 0xFFFF;
    return info;
}

AdjustParameter randomAdjust(Rng& r)
{
    AdjustParameter p;
    memset(&p, 0, sizeof(p));
    // Two of three values stay zero, so a record usually mixes a few active adjustments with
    // neutral ones.
    auto v = [&r] { return r.below(3) == 0 ? r.range(-120, 120) : 0; };
    p.Bright = {v(), v(), v(), v()};
    p.Contrast = {v(), v(), v(), v()};
    p.ColorCurve = {r.range(0, 5) * r.coin(), r.range(0, 5) * r.coin(), r.range(0, 5) * r.coin(), r.range(0, 5) * r.coin()};
    p.Gamma = r.pick<int>({10, 10, 22, 5, 0, -3, 35});
    p.Threshold = r.pick<int>({128, -1, 0, 255, 300, -7});
    p.Descreen = r.coin();
    p.ProcessLever = r.range(0, 4);
    p.Opposite = r.coin();
    return p;
}

// Makes one engine call on a fresh object. Results are not compared with anything; a round fails
// only by crashing or by a sanitizer report.
void engineRound(Rng& r)
{
    CImageEffect e;
    e.SetDevicePlatform(r.pick<int>({10, 11, 13, 16, 7}));
    if (r.coin())
        e.m_bIDscan = true;
    ImageInfo info = randomInfo(r);
    // The size follows the stride, not the width. A 24-bit page 100 pixels wide with a stride of
    // 50 and 10 lines gets 500 bytes, though its pixels would fill 3000, so code that trusts the
    // width leaves the buffer.
    const size_t size = static_cast<size_t>(info.ImageLineBytes) * info.ImageHeight;
    std::vector<uint8_t> page = pageBytes(r, size);
    UINT8* data = page.data();
    UINT64 out = 0;
    UINT32 blank = 0;
    int colour = 0;
    // The upper bound must grow with the cases, or a new one is never drawn. Cases 0 to 10 must
    // work out the buffer's extent from the record; the later ones are also given its size.
    switch (r.range(0, 17)) {
    case 0: e.DetectBlankPage(info, data, &blank); break;
    case 1: e.DetectColor(info, data, &colour); break;
    case 2: e.AutoCrop(info, data, &out); break;
    case 3: e.AutoRotate(info, data, &out); break;
    case 4: e.FillHole(info, data, &out); break;
    case 5: e.IDCardScan(info, data, &out); break;
    case 6: e.ColorCorrection(info, data, &out, r.range(-1, 3)); break;
    case 7: e.RemoveNoise(info, data, &out, r.pick<int>({200, 0, 50, 1000}), static_cast<UINT8>(r.below(256))); break;
    case 8: e.ColorAdjustAll(r.pick<int>({0, 2, 4, 8, 3}), info, data, randomAdjust(r)); break;
    case 9: e.RemoveBackGround(info, data, r.coin(), static_cast<int>(r.g()), static_cast<char>(r.below(40)),
                               static_cast<char>(r.below(8))); break;
    // Edge lengths run from negative to beyond the largest page side, so opposite edges can
    // overlap.
    case 10: e.ImgEdgeErase(data, info, St_EdgeEraseLen{r.range(-50, 400), r.range(-50, 400), r.range(-50, 400),
                                                         r.range(-50, 400)},
                            r.range(0, 500), r.range(0, 800)); break;
    case 11: e.Denoise(data, size, info, r.range(0, 4)); break;
    case 12: e.CorrectFading(data, size, info, r.range(0, 4)); break;
    case 13: e.ConvertRGBtoBW(data, info, size, r.pick<int>({-1, 128, 77}), &out); break;
    case 14: e.ConvertGraytoBWwithHalftone(data, info, size, &out); break;
    case 15: e.ConvertGraytoBW(data, info, size, static_cast<UINT8>(r.below(256)), &out); break;
    case 16: e.DoBrightAndContrast(data, size, info, ST_BrightParam{r.range(-100, 100), 0, r.range(-100, 100), 0},
                                   ST_ContrastParam{r.range(-100, 100), r.range(-100, 100), 0, 0}); break;
    default: e.ColorCurse_Ajust(data, size, info, Color_Accoss{r.range(0, 4), r.range(0, 4), 0, r.range(0, 4)}); break;
    }
}

// Unlike the other rounds, this one runs three independent parts each time: a rotation, a scaling
// and a line conversion.
void geometryRound(Rng& r)
{
    CImageEffect e;
    const UINT8 bits = r.pick<UINT8>({1, 8, 24, 32, 16});
    // A 1-bit height is a multiple of 8, so height times width always fills whole bytes, even for
    // a ragged width: 16 x 13 gives 208 bits, or 26 bytes.
    const UINT64 h = bits == 1 ? 8 * r.range(0, 30) : r.range(0, 150);
    // 1-bit widths are mostly whole bytes; now and then a ragged one.
    const UINT64 w = bits == 1 && r.coin() ? 8 * r.range(0, 30) : r.range(0, 150);
    std::vector<uint8_t> page = pageBytes(r, h * w * bits / 8);
    switch (r.range(0, 2)) {
    case 0: e.Rotate90(h, w, bits, page.data()); break;
    case 1: e.Rotate180(h, w, bits, page.data()); break;
    default: e.Rotate270(h, w, bits, page.data()); break;
    }
    const UINT8 bpp = r.pick<UINT8>({1, 3, 0, 2});
    const UINT32 iw = r.range(0, 200), ih = r.range(0, 200), ow = r.range(0, 300), oh = r.range(0, 300);
    std::vector<uint8_t> in = pageBytes(r, static_cast<size_t>(iw) * ih * (bpp ? bpp : 1));
    UINT64 cap = static_cast<UINT64>(ow) * oh * (bpp ? bpp : 1);
    if (r.coin() && cap > 0)
        --cap;  // one byte short
    // Allocated after the capacity may have been lowered, so the stated and the real size agree:
    // 10 x 4 at 3 bytes gives 120 or 119.
    std::vector<uint8_t> outBuf(cap);
    e.ScaleFullImage(in.data(), in.size(), outBuf.data(), &cap, bpp, iw, ih, ow, oh);

    // Line length and data length are drawn separately, so the data may end within a line, be
    // shorter than one, or be empty.
    const UINT32 lineBytes = r.range(0, 40);
    std::vector<uint8_t> lines = pageBytes(r, r.range(0, 200));
    UINT32 outLen = 0;
    switch (r.range(0, 3)) {
    case 0: CImageEffect::ConvertBGRPackedData(lineBytes, static_cast<UINT32>(lines.size()), lines.data()); break;
    case 1: CImageEffect::ConvertXRGBData(lineBytes, static_cast<UINT32>(lines.size()), lines.data(), &outLen); break;
    case 2: CImageEffect::ConvertInterlaceData(lineBytes, static_cast<UINT32>(lines.size()), lines.data()); break;
    default: CImageEffect::ConvertInterlaceMirroredData(lineBytes, static_cast<UINT32>(lines.size()), lines.data()); break;
    }
}

void algorithmRound(Rng& r)
{
    // Records whose byte size tells the truth about the buffer, with strides
    // and channel counts that may not fit the sizes.
    const uint32_t h = r.range(0, 220), w = r.range(0, 220);
    const uint8_t ch = r.pick<uint8_t>({1, 3, 0, 2, 4});
    const uint32_t natural = w * (ch ? ch : 1);
    // Half the strides fit exactly, a quarter carry 1 to 7 bytes of padding, and a quarter lie
    // anywhere from zero to the exact length.
    const uint32_t stride = r.coin() ? natural : (r.coin() ? natural + r.range(1, 7) : r.below(natural + 1));
    // One record in eight claims a byte more than its lines fill, such as 301 for 10 lines of 30.
    // The page is allocated from the same number, so the claim still holds.
    const uint32_t byteSize = r.below(8) == 0 ? h * stride + 1 : h * stride;
    std::vector<uint8_t> page = pageBytes(r, std::max<uint32_t>(byteSize, 1));
    IMG_INFO info{h, w, ch, stride, byteSize, r.pick<uint32_t>({0, 75, 150, 300, 600}), static_cast<uint8_t>(r.below(256))};
    // Leaves one percent and a byte above the input size: 5000 bytes of page give 5051 of output.
    std::vector<uint8_t> out(static_cast<size_t>(byteSize) + byteSize / 100 + 1);
    int result = 0;
    switch (r.range(0, 7)) {
    case 0: {
        IMG_INFO_ACS a;
        memset(&a, 0, sizeof(a));
        a = IMG_INFO_ACS{h, w, ch, stride, byteSize, {20, 20, 250, 10}, {2, 3}, 1, {0, 0, 0}};
        acsFir_new(page.data(), &a, &result);
        break;
    }
    case 1: {
        IMG_INFO_BLANKPAGE b{h, w, ch, stride, byteSize, info.inputDataDPI, info.thre};
        blankPageDetect(page.data(), &b, &result);
        break;
    }
    case 2: colorCorrection(page.data(), &info, r.range(-1, 3)); break;
    case 3: {
        CROP_IMG_INFO crop;
        memset(&crop, 0, sizeof(crop));
        crop.cropImgChannels = ch;
        // The size call must come first, since it fills the crop record from which the output
        // buffer is allocated and the image is then cut.
        if (getScanCropSize(page.data(), &info, &crop) == 0 && crop.cropImgByteSize > 0) {
            std::vector<uint8_t> cut(crop.cropImgByteSize);
            getScanCropImage(page.data(), &info, &crop, cut.data());
        }
        break;
    }
    case 4: scanDeskew(page.data(), &info, out.data(), &result); break;
    case 5: noiseRemove(page.data(), out.data(), &info, r.pick<double>({0.5, 2.0, 0.0}), 1.6, info.thre); break;
    case 6: {
        const uint32_t dpi = r.pick<uint32_t>({75, 150, 200, 300});
        IMG_INFO_IDCARDSCAN idc{h, w, ch, stride, byteSize, dpi, 0, 0, 0, 240};
        // The capacity depends on the resolution and on colour or grey, not on the input's size;
        // channel counts other than 3 are treated as one.
        std::vector<uint8_t> card(idCardOutputCapacity(dpi, ch == 3 ? 3 : 1) + 1);
        IDCardscanDeskew(page.data(), card.data(), &idc);
        break;
    }
    default: {
        const uint32_t oh = r.range(0, 150), ow = r.range(0, 150);
        const uint8_t c = r.pick<uint8_t>({1, 3, 2});
        // Here strides always hold a full row plus 0 to 2 bytes, so 100 pixels of 3 channels give
        // 300 to 302.
        const uint32_t inStride = w * c + r.below(3);
        std::vector<uint8_t> in = pageBytes(r, static_cast<size_t>(h) * inStride);
        const uint32_t outStride = ow * c + r.below(3);
        // The extra byte keeps the buffer from being empty when the output has no rows or columns;
        // the record below leaves it out of the stated size.
        std::vector<uint8_t> o(static_cast<size_t>(oh) * outStride + 1);
        MY_SCALE_IMG_INFO s{h, w, c, static_cast<uint8_t>(r.pick<int>({0, 1, 2})), inStride, h * inStride,
                            oh, ow, outStride, static_cast<uint32_t>(o.size() - 1)};
        myScale(in.data(), o.data(), &s);
        break;
    }
    }
}

}  // namespace

// No state is kept here between calls, so a round can be repeated alone by giving its seed to the
// long run as the first seed.
void fuzzEffectsOnce(uint64_t seed)
{
    Rng r(seed);
    switch (r.range(0, 2)) {
    case 0: engineRound(r); break;
    case 1: geometryRound(r); break;
    default: algorithmRound(r); break;
    }
}
