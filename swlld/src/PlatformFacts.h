// The platform facts: what the driver and its image engine know of a device
// family by its platform number, one row per platform in one table
// (PlatformFacts.cpp). Takes a platform number (0 to 255); gives the row of
// named facts that the protocol classes, the transports, discovery and the
// image engine look up instead of testing the number themselves. Platforms
// without a row of their own get the default row: no protocol class, the
// other scanner port, the image engine's usual values.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "lld_types.h"

// The protocol class that opens a platform's devices.
enum class ScannerClass { None, Plain /* CTScanner */, A3 /* CTScanner_A3 */, M /* CTScanner_M */ };

// What a platform does or has (PlatformFacts::has).
enum class Fact : unsigned {
    // ---- transports and discovery
    // Network scanners listen on the main scanner port (else the other one).
    MainScanPort,
    // Closing a USB connection leaves the interface's alternate setting as
    // it is (else it goes back to setting 0).
    KeepsUsbAltSettingOnClose,
    // A network device is named by the model table instead of its own answer.
    NameFromModelTable,

    // ---- A3 class: lock, cancel, feeder status, the job's settings
    // Some models lock with retries over USB and offer the card scan mode.
    CardScanModels,
    // A cancel is sent at once from the canceller's thread.
    SendsCancelItself,
    // The feeder is asked with the source in the request (else the device's
    // settings record carries the source).
    FeederQueryWithSource,
    // Before the feeder check of an automatic-source job the device's
    // settings are read (else the check starts from an empty record).
    FeederCheckReadsSettings,
    // A job starts from the device's default settings (else from the
    // settings the device holds).
    JobFromDefaultSettings,
    // The job's settings go out over an empty record (else over the device's).
    JobSettingsFromEmptyRecord,
    // A device abort carries a reason that tells the driver status.
    AbortCarriesReason,

    // ---- A3 class: scan parameters
    // The device corrects colour itself (by the document type of its
    // settings): page fitting leaves colour correction out.
    DeviceCorrectsColour,
    // Panel-started scans bring pages of the device's own size (and,
    // without a size, take the device's scan window).
    PushPagesOfDeviceSize,
    // Mixed sizes are refused on the flatbed and the automatic source before
    // anything else (logged as such).
    RefusesFlatbedMixedSize,
    // Mixed sizes stay set for flatbed and automatic-source jobs.
    FlatbedMixedSize,
    // The page width is a multiple of 32 pixels.
    WidthIn32Pixels,
    // The scan window is kept within the source's area and at least a tenth
    // of an inch wide and long.
    WindowWithinArea,
    // Media codes 32 to 35 are sent as 0.
    DropsMediaCodes32To35,
    // Raw flatbed pages at 1200 dpi get a raw pool of the largest page.
    LargeRawFlatbedPool,

    // ---- 32-byte dialect
    // The platform has long-page and group-B models (by name or USB id):
    // they change the capability record, the scan window's length and the
    // black-and-white gamma of page fitting.
    ModelGroups,

    // ---- image engine
    // ID card scan takes the page's threshold (1 to 255, else 230; else
    // always 240).
    IdCardThresholdFromPage,
    // Halftoning uses the matrix whose thresholds stop at 253.
    CappedHalftone,
};

// The gamma that the image engine's tone step gives black and white
// (none: 1.0; the caller's: its gamma in tenths; fixed: 0.3).
enum class BwGamma { None, Caller, Fixed03 };

// One entry of a model list of the capability record: the models it names
// (by USB product id, or by a part of the model name, letter case ignored)
// and what the record says for them.
struct ModelRule {
    std::vector<std::pair<UINT16, UINT16>> productIds;  // inclusive ranges
    UINT16 vendorId;                                    // the vendor the ids need (0: any)
    std::vector<const char*> names;
    UINT8 scanSources;  // 0: as it was
    int feederResSet;   // -1: as it was
    int duplexResSet;
};

// The models of a platform whose capability record differs from the row's:
// the first rule that names the model applies; a model none names gets the
// rule for its connection.
struct ModelList {
    std::vector<ModelRule> rules;
    ModelRule otherUsbModels;
    ModelRule otherNetworkModels;
};

// The parts of the capability record that differ by platform.
struct CapabilityFacts {
    UINT8 scanSources;  // bit 0 flatbed, bit 1 feeder, bit 2 duplex
    UINT8 a3Family;     // byte 23 of the record
    UINT16 maxFlatbedRes;
    UINT16 flatbedResSet;
    UINT16 feederResSet;
    UINT16 duplexResSet;
    bool letterAreas;  // letter-wide areas (else A3-wide)
    const ModelList* models;
};

// The largest page of an A3-class platform in hundredths of an inch: the
// width of any source, the length of sources other than the feeder (0: no limit).
struct PageLimits {
    UINT16 width;
    UINT16 length;
};

// Resolutions at which an A3-class device scans for a requested one that
// it reaches by scaling (0: it scans at the requested resolution).
struct DeviceResolutions {
    UINT16 for75;
    UINT16 for150;
    UINT16 for200;
    UINT16 for1200Flatbed;
};

struct PlatformFacts {
    bool has(Fact fact) const { return (facts >> static_cast<unsigned>(fact)) & 1u; }

    // The protocol class that opens the platform's devices.
    ScannerClass scannerClass;
    // The facts the platform has, one bit each.
    UINT64 facts;
    CapabilityFacts capabilities;
    // A3 class: the page and the settings record.
    PageLimits largestPage;
    DeviceResolutions deviceResolutions;
    UINT8 duplexSourceCode;  // device source code of the automatic duplex feeder
    UINT8 bwScanType;        // scan type of black and white
    // Image engine: thresholds of blank page detection (when the page has
    // none of its own) and of automatic crop; the black-and-white gamma.
    UINT8 blankPageThreshold;
    UINT8 autoCropThreshold;
    BwGamma bwGamma;
};

// The row of a platform number.
const PlatformFacts& platformFacts(UINT8 platform);
