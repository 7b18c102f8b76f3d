// Records that cross the lld_ interface; their layouts are fixed byte for byte.
#pragma once

#include <cstddef>

#include "lld_types.h"

// One found device (608 bytes).
struct tagDevice {
    char name[64];      // model name, NUL-terminated
    char address[256];  // "usb:%03d:%03d", "usbs:<serial>" or an IP address text
    UINT16 vid;
    UINT16 pid;
    UINT8 connection;  // 1 USB, 2 network
    UINT8 ability;     // capability byte of the model table
    UINT8 platform;    // platform number: chooses the protocol class
    UINT8 reserved[281];
};
static_assert(sizeof(tagDevice) == 608, "tagDevice is 608 bytes");
static_assert(offsetof(tagDevice, address) == 64, "tagDevice layout");
static_assert(offsetof(tagDevice, vid) == 320, "tagDevice layout");
static_assert(offsetof(tagDevice, pid) == 322, "tagDevice layout");
static_assert(offsetof(tagDevice, connection) == 324, "tagDevice layout");
static_assert(offsetof(tagDevice, ability) == 325, "tagDevice layout");
static_assert(offsetof(tagDevice, platform) == 326, "tagDevice layout");

// Connection codes of tagDevice::connection.
enum : UINT8 { LLD_CONNECTION_USB = 1, LLD_CONNECTION_NET = 2 };

// The page record of the page pools (128 bytes, host byte order).
struct TagPageInfo {
    UINT8 DataType;      // 0 raw pixels, 1 JPEG data
    UINT8 ColorMode;     // 4 colour, 2 grey, 0 black and white
    UINT8 BitsPerPixel;  // 1, 8 or 24
    UINT8 reserved3[15];
    UINT16 Resolution;
    UINT32 ImageBytesPerLine;
    UINT32 ImageWidth;
    UINT32 ImageHeight;
    UINT8 reserved32[5];
    UINT8 isBlankPage;
    UINT8 isDADFBackSide;
    UINT8 isAutoSrcADF;  // 1 flatbed, 2 feeder (automatic source)
    UINT8 reserved40[88];
};
static_assert(sizeof(TagPageInfo) == 128, "TagPageInfo is 128 bytes");
static_assert(offsetof(TagPageInfo, Resolution) == 18, "TagPageInfo layout");
static_assert(offsetof(TagPageInfo, ImageBytesPerLine) == 20, "TagPageInfo layout");
static_assert(offsetof(TagPageInfo, ImageWidth) == 24, "TagPageInfo layout");
static_assert(offsetof(TagPageInfo, ImageHeight) == 28, "TagPageInfo layout");
static_assert(offsetof(TagPageInfo, isBlankPage) == 37, "TagPageInfo layout");
static_assert(offsetof(TagPageInfo, isAutoSrcADF) == 39, "TagPageInfo layout");

// The scan parameters handed to lld_set_scan_param (1108 bytes, copied whole).
struct tagScanParameter {
    UINT8 scanSrc;       // 0 flatbed, 1 feeder, 2 duplex, 3 manual duplex, 4 auto, 5/6 separate
    UINT8 colorMode;     // 0 black and white, 2 grey, 4 colour, 8 automatic colour
    UINT8 BitsPerPixel;  // output only
    UINT8 ScanDataType;  // 1 raw data from the device, 0 compressed
    UINT16 resX;
    UINT16 resY;
    UINT32 PaperSize;
    UINT32 startX;
    UINT32 startY;
    UINT32 Width;
    UINT32 Height;
    int8_t Contrast[4];
    int8_t Brightness[4];
    UINT8 Threshold;
    UINT8 Gamma;
    UINT8 FillHole;
    UINT8 MultiFeed;
    UINT8 AutoSize;  // 0 off, 1 automatic crop, 2 identity card
    UINT8 AutoDeskew;
    UINT8 ColorCorrection;
    UINT8 Halftone;
    UINT8 ColorCurse[4];
    UINT8 iDescreen;
    UINT8 Denoise;
    UINT8 iFade;
    UINT8 DetectionBlankPage;
    UINT16 EdgeEraseLeft;
    UINT16 EdgeEraseTop;
    UINT16 EdgeEraseRight;
    UINT16 EdgeEraseBottom;
    UINT8 MixedSize;
    UINT8 NoiseSize;
    UINT8 reserved62;
    UINT8 ImageMerge;
    UINT8 SideBySide;
    UINT8 PushScanFlag;
    UINT8 ImageOpposite;
    UINT8 BWMarker;
    UINT8 RemoveBackGround;  // 0 off, 1 automatic, 2 one colour, 3 channels
    UINT8 BackGround[3];
    UINT8 reserved72;
    UINT8 PageFlipMode;
    int16_t ImageScaleRate;
    UINT8 DocumentOrientation;
    UINT8 ImageRotateVal;
    UINT8 reserved[1030];
};
typedef tagScanParameter ScanParameter;
static_assert(sizeof(tagScanParameter) == 1108, "tagScanParameter is 1108 bytes");
static_assert(offsetof(tagScanParameter, Contrast) == 28, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, Threshold) == 36, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, ColorCurse) == 44, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, EdgeEraseLeft) == 52, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, NoiseSize) == 61, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, ImageOpposite) == 66, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, ImageScaleRate) == 74, "tagScanParameter layout");
static_assert(offsetof(tagScanParameter, ImageRotateVal) == 77, "tagScanParameter layout");

// The device capabilities (672 bytes), filled by GetDeviceAbility.
struct tagScannerAbility {
    char ModelName[20];
    UINT8 ScanSources;  // bit 0 flatbed, bit 1 feeder, bit 2 feeder duplex
    UINT8 Platform;
    UINT8 Always1;
    UINT8 A3Family;
    UINT8 Zero24;
    UINT8 Zero25;
    UINT8 Always7;
    UINT8 Always3;
    UINT8 Zero28[8];
    UINT16 MaxFlatbedRes;
    UINT16 MaxFeederRes;
    UINT16 FlatbedResSet;
    UINT16 FeederResSet;
    UINT16 DuplexResSet;
    UINT16 Const46;
    UINT16 Const48;
    UINT16 Const50;
    UINT16 Const52;
    UINT8 Zero54[18];
    UINT32 FlatbedMaxWidth;
    UINT32 FlatbedMaxLength;
    UINT32 FeederMaxWidth;
    UINT32 FeederMaxLength;
    UINT8 Zero88[584];
};
typedef tagScannerAbility ScannerAbility;
static_assert(sizeof(tagScannerAbility) == 672, "tagScannerAbility is 672 bytes");
static_assert(offsetof(tagScannerAbility, MaxFlatbedRes) == 36, "tagScannerAbility layout");
static_assert(offsetof(tagScannerAbility, FlatbedMaxWidth) == 72, "tagScannerAbility layout");

// The device clock.
struct deviceTime {
    UINT16 year;
    UINT8 month;
    UINT8 day;
    UINT8 hour;
    UINT8 minute;
    UINT8 second;
};

// Parameters of lld_imgdata_process.
struct tagImgDataParameter {
    UINT32 flags;  // 0x2 threshold, 0x4 gamma, 0x8 brightness, 0x10 contrast, 0x20 auto threshold,
                   // 0x40 colour curve, 0x80 descreen, 0x200 fading
    UINT32 bytesPerLine;
    UINT32 width;
    UINT32 unused12;
    UINT32 height;
    UINT32 firstRow;
    UINT8 unused24[8];
    UINT16 resolution;
    UINT16 gamma;
    UINT8 colorType;  // 0 black and white, 2 grey, other colour
    UINT8 mode;
    UINT8 second;
    UINT8 threshold;
    int8_t contrast[4];
    int8_t brightness[4];
    UINT8 curve[4];
    UINT8 descreen;
    UINT8 unused53;
    UINT8 fading;
};
static_assert(offsetof(tagImgDataParameter, resolution) == 32, "tagImgDataParameter layout");
static_assert(offsetof(tagImgDataParameter, contrast) == 40, "tagImgDataParameter layout");
static_assert(offsetof(tagImgDataParameter, fading) == 54, "tagImgDataParameter layout");

// Notifications of the scan callback.
enum EscanNotification { e_NotifyStartMannalDuplexWait = 0, e_NotifyEndMannalDuplexWait = 1 };

typedef UINT32 (*pScanCallBackFun)(void* context, EscanNotification notification, UINT32 value, void* data);
