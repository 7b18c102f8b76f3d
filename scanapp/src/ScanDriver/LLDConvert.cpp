// Code tables of the driver adapter and the parameter block conversion.
#include "ScanDriver/LLDConvert.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "ScanDriver/LLDLog.h"

namespace kovrel {
namespace LLD {

namespace {

// Translates between the application's scan settings and the driver's numeric codes, and fills the
// driver's parameter block. The code tables are pair arrays; forward and reversed turn them into
// maps, which each getter builds on its first call and keeps. The getters look values up through
// getMapValue, which logs and throws std::out_of_range for an unlisted key. ScanParamsToLLD uses
// them for source and colour mode, so it can throw as well. scanSpaceNeedMB then estimates the
// space for a scan from the area in a filled block.
std::string demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If it fails, the
    // raw name is returned, so the log message still names a type.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The value of a key, or an ERROR record and std::out_of_range.
template <typename Map>
typename Map::mapped_type getMapValue(const Map& map, const typename Map::key_type& key)
{
    const auto found = map.find(key);
    if (found != map.end())
        return found->second;
    LLD_LOG_ERROR("cannot found mapping value, mapping type is %s, key(%s) is %d.", demangled(typeid(Map).name()).c_str(),
                  demangled(typeid(typename Map::key_type).name()).c_str(), static_cast<int>(key));
    // Thrown rather than returning a default, so an unknown code cannot pass for a valid setting.
    throw std::out_of_range("cannot found mapping value");
}

// Taking the array by reference lets N be deduced, so a table can grow without a separate length.
template <typename K, typename V, std::size_t N>
std::map<K, V> forward(const std::pair<K, V> (&table)[N])
{
    return std::map<K, V>(std::begin(table), std::end(table));
}

// emplace keeps the first entry for a repeated value, so a table used in both directions needs
// unique codes; a later duplicate would be unreachable from the code side.
template <typename K, typename V, std::size_t N>
std::map<V, K> reversed(const std::pair<K, V> (&table)[N])
{
    std::map<V, K> out;
    for (const auto& entry : table)
        out.emplace(entry.second, entry.first);
    return out;
}

using Code = unsigned char;

// Read in both directions: ScanSrc::AdfDuplex gives 2, and 2 gives ScanSrc::AdfDuplex.
const std::pair<ScanSrc, Code> ScanSrcTable[] = {
    {ScanSrc::Auto, 4},    {ScanSrc::Adf, 1},      {ScanSrc::AdfDuplex, 2},      {ScanSrc::AdfManualDuplex, 3},
    {ScanSrc::Flatbed, 0}, {ScanSrc::Separate, 5}, {ScanSrc::SeparateDuplex, 6},
};

const std::pair<ColorMode, Code> ColorModeTable[] = {
    {ColorMode::Auto, 8},
    {ColorMode::Color, 4},
    {ColorMode::Gray, 2},
    {ColorMode::BlackWhite, 0},
};

// Platforms 0..14 have a driver code, the same number; the driver reports 0..15.
const std::pair<Platform, Code> PlatformTable[] = {
    {Platform(0), 0}, {Platform(1), 1},   {Platform(2), 2},   {Platform(3), 3},   {Platform(4), 4},
    {Platform(5), 5}, {Platform(6), 6},   {Platform(7), 7},   {Platform(8), 8},   {Platform(9), 9},
    {Platform(10), 10}, {Platform(11), 11}, {Platform(12), 12}, {Platform(13), 13}, {Platform(14), 14},
};
// Kept separately instead of reversing PlatformTable, because the directions differ: code 15
// yields Platform(15), but getPlatform(Platform(15)) throws.
const std::pair<Code, Platform> PlatformCodeTable[] = {
    {0, Platform(0)},   {1, Platform(1)},   {2, Platform(2)},   {3, Platform(3)},
    {4, Platform(4)},   {5, Platform(5)},   {6, Platform(6)},   {7, Platform(7)},
    {8, Platform(8)},   {9, Platform(9)},   {10, Platform(10)}, {11, Platform(11)},
    {12, Platform(12)}, {13, Platform(13)}, {14, Platform(14)}, {15, Platform(15)},
};

const std::pair<ConnectionType, Code> ConnTypeTable[] = {
    {ConnectionType::Usb, 1},
    {ConnectionType::Network, 2},
};

// Driver status codes: 0, the errors 1..37 (shown as 128 + code), and the four reading states.
const std::pair<Code, ScanStatus> StatusTable[] = {
    {0, ScanStatus::Ok},
    {1, ScanStatus(129)},  {2, ScanStatus(130)},  {3, ScanStatus(131)},  {4, ScanStatus(132)},
    {5, ScanStatus(133)},  {6, ScanStatus(134)},  {7, ScanStatus(135)},  {8, ScanStatus(136)},
    {9, ScanStatus(137)},  {10, ScanStatus(138)}, {11, ScanStatus(139)}, {12, ScanStatus(140)},
    {13, ScanStatus(141)}, {14, ScanStatus(142)}, {15, ScanStatus(143)}, {16, ScanStatus(144)},
    {17, ScanStatus(145)}, {18, ScanStatus(146)}, {19, ScanStatus(147)}, {20, ScanStatus(148)},
    {21, ScanStatus(149)}, {22, ScanStatus(150)}, {23, ScanStatus(151)}, {24, ScanStatus(152)},
    {25, ScanStatus(153)}, {26, ScanStatus(154)}, {27, ScanStatus(155)}, {28, ScanStatus(156)},
    {29, ScanStatus(157)}, {30, ScanStatus(158)}, {31, ScanStatus(159)}, {32, ScanStatus(160)},
    {33, ScanStatus(161)}, {34, ScanStatus(162)}, {35, ScanStatus(163)}, {36, ScanStatus(164)},
    {37, ScanStatus(165)},
    {241, ScanStatus::PageEnd},
    {242, ScanStatus::Done},
    {243, ScanStatus::PageHeader},
    {255, ScanStatus::NoData},
};

// A length in the unit of the parameters as whole pixels at the resolution.
std::int32_t toPixels(double value, PaperUnit unit, unsigned short dpi)
{
    // The casts cut off the fraction towards zero. In the default unit 210 at 300 dpi is 210 * 300
    // / 25.4 = 2480.3, giving 2480; a length in pixels ignores the resolution.
    switch (unit) {
    case PaperUnit::Pixel:
        return static_cast<std::int32_t>(value);
    case PaperUnit::Inch:
        // The two 25.4 factors cancel, leaving value * dpi apart from floating-point rounding.
        return static_cast<std::int32_t>(value * 25.4 * dpi / 25.4);
    default:
        return static_cast<std::int32_t>(value * dpi / 25.4);
    }
}

}  // namespace

unsigned char getScanSrc(ScanSrc source)
{
    LLD_LOG_INFO("ScanSrc: %d", static_cast<int>(source));
    static const auto map = forward(ScanSrcTable);
    return getMapValue(map, source);
}

// The overloads differ by argument type alone: an unsigned char selects decoding, a ScanSrc
// selects encoding.
ScanSrc getScanSrc(unsigned char code)
{
    LLD_LOG_INFO("UINT8: %d", code);
    static const auto map = reversed(ScanSrcTable);
    return getMapValue(map, code);
}

unsigned char getColorMode(ColorMode mode)
{
    LLD_LOG_INFO("ColorMode: %d", static_cast<int>(mode));
    static const auto map = forward(ColorModeTable);
    return getMapValue(map, mode);
}

ColorMode getColorMode(unsigned char code)
{
    LLD_LOG_INFO("UINT8: %d", code);
    static const auto map = reversed(ColorModeTable);
    return getMapValue(map, code);
}

unsigned char getPlatform(Platform platform)
{
    LLD_LOG_INFO("Platform: %d", static_cast<int>(platform));
    static const auto map = forward(PlatformTable);
    return getMapValue(map, platform);
}

Platform getPlatform(unsigned char code)
{
    LLD_LOG_INFO("UINT8: %d", code);
    static const auto map = forward(PlatformCodeTable);
    return getMapValue(map, code);
}

unsigned char getConnType(ConnectionType type)
{
    LLD_LOG_INFO("ConnectionType: %d", static_cast<int>(type));
    static const auto map = forward(ConnTypeTable);
    return getMapValue(map, type);
}

ConnectionType getConnType(unsigned char code)
{
    LLD_LOG_INFO("UINT8: %d", code);
    static const auto map = reversed(ConnTypeTable);
    return getMapValue(map, code);
}

// Codes outside the table, such as 38 or 240, throw instead of mapping to a general error, so
// callers must expect the exception. Code 5 becomes ScanStatus(133).
ScanStatus getStatus(unsigned char code)
{
    // Zero is the normal status and is not logged.
    if (code != 0)
        LLD_LOG_INFO("UINT8: %d", code);
    static const auto map = forward(StatusTable);
    return getMapValue(map, code);
}

ScanParameter ScanParamsToLLD(const ScanParams& params)
{
    ScanParameter block;
    // Fields not assigned below reach the driver as zero, including the elements of Contrast and
    // Brightness after the first.
    std::memset(&block, 0, sizeof block);
    const ImgProcParams& img = params.imgProc;
    const unsigned short dpiX = params.resolution.x;
    const unsigned short dpiY = params.resolution.y;

    // A copy is scaled, so the caller's parameters keep their margins.
    WhiteningData margins = img.whiteningData;
    margins *= 100;

    block.scanSrc = getScanSrc(params.source);
    block.colorMode = getColorMode(params.colorMode);
    block.ScanDataType = params.rawData ? 1 : 0;
    block.resX = dpiX;
    block.resY = dpiY;
    // Coordinates are computed as signed numbers and stored with the same bits: -5 is held as
    // 4294967291 and reads as -5 again when cast back, as scanSpaceNeedMB does with the area.
    block.startX = static_cast<UINT32>(toPixels(params.x, params.unit, dpiX));
    block.startY = static_cast<UINT32>(toPixels(params.y, params.unit, dpiY));
    block.Width = static_cast<UINT32>(toPixels(params.width, params.unit, dpiX));
    block.Height = static_cast<UINT32>(toPixels(params.height, params.unit, dpiY));
    // Keeps the low byte and reads it as signed: -10 is masked to 246 and stored as -10, whereas
    // 200 would become -56. Values must therefore lie in -128..127.
    block.Contrast[0] = static_cast<int8_t>(img.contrast & 0xFF);
    block.Brightness[0] = static_cast<int8_t>(img.brightness & 0xFF);
    block.Threshold = static_cast<UINT8>(img.threshold & 0xFF);
    block.Gamma = static_cast<UINT8>(img.gamma & 0xFF);
    block.FillHole = img.fillHoles ? 1 : 0;
    block.MultiFeed = params.multiFeed ? 1 : 0;
    // idScan takes precedence: the value is 2 even when autoCut is also set, 1 for autoCut alone
    // and 0 for neither.
    block.AutoSize = params.idScan ? 2 : (img.autoCut ? 1 : 0);
    block.AutoDeskew = img.autoDeskew ? 1 : 0;
    block.ColorCorrection = static_cast<UINT8>(img.colorCorrection & 0xFF);
    block.Denoise = static_cast<UINT8>(img.noiseSize & 0xFF);
    block.DetectionBlankPage = img.detectBlankPage ? 1 : 0;
    // The scaled margin loses its fraction and passes through a signed 16-bit value, so -1 is
    // stored as 65535.
    block.EdgeEraseLeft = static_cast<UINT16>(static_cast<int16_t>(static_cast<int>(margins.leftMargin)));
    block.EdgeEraseTop = static_cast<UINT16>(static_cast<int16_t>(static_cast<int>(margins.topMargin)));
    block.EdgeEraseRight = static_cast<UINT16>(static_cast<int16_t>(static_cast<int>(margins.rightMargin)));
    block.EdgeEraseBottom = static_cast<UINT16>(static_cast<int16_t>(static_cast<int>(margins.bottomMargin)));
    block.MixedSize = params.mixedSize ? 1 : 0;
    // Fixed for every job; the caller's noiseSize travels in Denoise above.
    block.NoiseSize = 200;
    block.ImageMerge = params.pushMerge ? 1 : 0;
    block.SideBySide = img.sideBySide ? 1 : 0;
    block.PushScanFlag = params.pushScan ? 1 : 0;
    block.ImageOpposite = img.reverseColor ? 1 : 0;
    block.RemoveBackGround = static_cast<UINT8>(img.wipeColorType & 0xFF);
    block.PageFlipMode = static_cast<UINT8>(static_cast<int>(params.flipDirec) & 0xFF);
    // Keeps the low 16 bits as a signed number, so values above 32767 would turn negative.
    block.ImageScaleRate = static_cast<int16_t>(img.imageScale & 0xFFFF);
    block.DocumentOrientation = static_cast<UINT8>(static_cast<int>(params.oriDirec) & 0xFF);
    return block;
}

std::uint64_t scanSpaceNeedMB(const ScanParameter& block)
{
    // The area fields hold signed pixel counts; a negative one needs nothing.
    const auto width = static_cast<std::int32_t>(block.Width);
    const auto height = static_cast<std::int32_t>(block.Height);
    // Both factors are widened before multiplying, as a large area would overflow 32 bits. Even
    // two maximum int32 sides times 3 still fit into 64 bits.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width > 0 ? width : 0) * static_cast<std::uint64_t>(height > 0 ? height : 0);
    // Counts three bytes a pixel whatever the colour mode, in whole units of 1048576 bytes, plus a
    // reserve of 200. An area of 2480 x 3508 is 26099520 bytes, which gives 24 + 200 = 224; an
    // empty area gives 200.
    return ((pixels * 3) >> 20) + 200;
}

}  // namespace LLD
}  // namespace kovrel
