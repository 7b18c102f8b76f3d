// The platform facts: what the driver and its image engine know of a device
// family by its platform number, one row per platform in one table
// (PlatformFacts.cpp). Takes a platform number (0 to 255); gives the row of
// named facts that the protocol classes, the transports, discovery and the
// image engine look up instead of testing the number themselves. Platforms
// without a row of their own get the default row: no protocol class, the
// other scanner port, the image engine's usual values.
#pragma once

#include <utility>
#include <vector>

#include "lld_types.h"

// The protocol class that opens a platform's devices.
enum class ScannerClass { None, Plain /* CTScanner */, A3 /* CTScanner_A3 */, M /* CTScanner_M */ };

// The gamma that the image engine's tone step gives black and white
// (none: 1.0; the caller's: its gamma in tenths; fixed: 0.3).
enum class BwGamma { None, Caller, Fixed03 };

// One entry of a model list of the capability record: the models it names
// (by USB product id, or by a part of the model name, letter case ignored)
// and what the record says for them.
struct ModelRule {
    std::vector<std::pair<UINT16, UINT16>> productIds;  // inclusive ranges
    UINT16 vendorId = 0;                                // the vendor the ids need (0: any)
    std::vector<const char*> names;
    UINT8 scanSources = 0;  // 0: as it was
    int feederResSet = -1;  // -1: as it was
    int duplexResSet = -1;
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
    UINT8 scanSources = 0;  // bit 0 flatbed, bit 1 feeder, bit 2 duplex
    UINT8 a3Family = 0;     // byte 23 of the record
    UINT16 maxFlatbedRes = 0;
    UINT16 flatbedResSet = 0;
    UINT16 feederResSet = 0;
    UINT16 duplexResSet = 0;
    bool letterAreas = false;  // letter-wide areas (else A3-wide)
    const ModelList* models = nullptr;
};

// Resolutions at which an A3-class device scans for a requested one that
// it reaches by scaling (0: it scans at the requested resolution).
struct DeviceResolutions {
    UINT16 for75 = 0;
    UINT16 for150 = 0;
    UINT16 for200 = 0;
    UINT16 for1200Flatbed = 0;
};

struct PlatformFacts {
    // ---- protocol class, transports, discovery ------------------------------
    ScannerClass scannerClass = ScannerClass::None;
    // Network scanners listen on the main scanner port (else the other one).
    bool mainScanPort = false;
    // Closing a USB connection sets the interface back to alternate setting 0.
    bool usbAltSettingResetOnClose = true;
    // A network device is named by the model table instead of its own answer.
    bool nameFromModelTable = false;

    // ---- capability record ----------------------------------------------------
    CapabilityFacts capabilities;

    // ---- A3 class: lock, cancel, feeder status, the job's settings ---------------
    // Some models lock with retries over USB and offer the card scan mode.
    bool cardScanModels = false;
    // A cancel is sent at once from the canceller's thread.
    bool sendsCancelItself = false;
    // The feeder is asked with the source in the request (else the device's
    // settings record carries the source).
    bool feederQueryWithSource = false;
    // Before the feeder check of an automatic-source job the device's
    // settings are read (else the check starts from an empty record).
    bool feederCheckReadsSettings = false;
    // A job starts from the device's default settings (else from the
    // settings the device holds).
    bool jobFromDefaultSettings = false;
    // The job's settings go out over an empty record (else over the device's).
    bool jobSettingsFromEmptyRecord = false;
    // A device abort carries a reason that tells the driver status.
    bool abortCarriesReason = false;

    // ---- A3 class: scan parameters -------------------------------------------
    // The device corrects colour itself (by the document type of its settings):
    // page fitting leaves colour correction out.
    bool deviceCorrectsColour = false;
    // Panel-started scans bring pages of the device's own size (and, without
    // a size, take the device's scan window).
    bool pushPagesOfDeviceSize = false;
    // Mixed sizes are refused on the flatbed and the automatic source before
    // anything else (logged as such).
    bool refusesFlatbedMixedSize = false;
    // Mixed sizes stay set for flatbed and automatic-source jobs.
    bool flatbedMixedSize = false;
    // Largest page in hundredths of an inch (0: no limit): any source's
    // width, the length of sources other than the feeder.
    UINT16 maxWidth = 0;
    UINT16 maxLength = 0;
    // The page width is a multiple of 32 pixels.
    bool widthIn32Pixels = false;
    // The scan window is kept within the source's area and at least a
    // tenth of an inch wide and long.
    bool windowWithinArea = false;
    // Device source code of the automatic duplex feeder.
    UINT8 duplexSourceCode = 4;
    // Scan type of black and white.
    UINT8 bwScanType = 1;
    // Media codes 32 to 35 are sent as 0.
    bool dropsMediaCodes32To35 = false;
    // Raw flatbed pages at 1200 dpi get a raw pool of the largest page.
    bool largeRawFlatbedPool = false;
    DeviceResolutions deviceResolutions;

    // ---- 32-byte dialect -----------------------------------------------------
    // The platform has long-page and group-B models (by name or USB id):
    // they change the capability record, the scan window's length and the
    // black-and-white gamma of page fitting.
    bool modelGroups = false;

    // ---- image engine ----------------------------------------------------------
    // Threshold of blank page detection when the page has none of its own.
    UINT8 blankPageThreshold = 220;
    // Threshold of automatic crop.
    UINT8 autoCropThreshold = 240;
    // ID card scan takes the page's threshold (1 to 255, else 230; else
    // always 240).
    bool idCardThresholdFromPage = false;
    // Halftoning uses the matrix whose thresholds stop at 253.
    bool cappedHalftone = false;
    BwGamma bwGamma = BwGamma::None;
};

// The row of a platform number.
const PlatformFacts& platformFacts(UINT8 platform);
