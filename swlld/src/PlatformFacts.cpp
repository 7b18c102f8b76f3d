// The platform facts table: one row per device family the driver knows.
#include "PlatformFacts.h"

#include <array>

namespace {

// ---- model lists of the capability record ------------------------------------------

// The A3 class's flatbed-only models (platforms 11 and 13).
const ModelList kA3FlatbedOnlyModels = {
    {{{{0x6300, 0x6300}, {0x6303, 0x6303}}, 0x7D5C, {"RV318QN", "QE517N"}, 1, -1, -1}},
    {},
    {},
};

// Platform 14: flatbed-only models, models with a duplex feeder, and the
// rest (feeder, no duplex).
const ModelList kPlatform14Models = {
    {
        {{{0xA447, 0xA448}, {0xA44B, 0xA44C}, {0xA459, 0xA45A}, {0xA45D, 0xA45D}, {0xA4DE, 0xA4DE}, {0xA462, 0xA463},
          {0xA466, 0xA467}, {0xA46B, 0xA46C}, {0xA46F, 0xA470}},
         0,
         {"RV7031Q", "RV7031ZQ", "RV7046Q", "RV7046ZQ", "RV7052Q", "RV7052ZQ", "RV7089Q", "RV7089ZQ"},
         1,
         -1,
         -1},
        {{{0xA47F, 0xA480}, {0xA483, 0xA483}, {0xA488, 0xA489}, {0xA48C, 0xA48C}},
         0,
         {"RV6140LQN PLUS", "RV6140LQW PLUS", "RV6149LQW PLUS", "RV6167LQN PLUS", "RV6167LQW PLUS", "RV6194LQN"},
         7,
         -1,
         149},
    },
    {{}, 0, {}, 3, -1, -1},
    {{}, 0, {}, 3, -1, 0},
};

// Platform 15: the flatbed-only models among its feeder models.
const ModelList kPlatform15Models = {
    {
        {{}, 0, {"QE3614L", "QE3628L", "QE3637L"}, 3, -1, -1},
        {{{0xF96, 0xF96}, {0xF98, 0xF99}, {0xF9B, 0xF9B}, {0xFA5, 0xFA6}}, 0, {"QE3614", "QE3628", "QE3637"}, 1, 0, -1},
    },
    {},
    {},
};

// Platforms 1 and 16: flatbed-only models and models with a duplex feeder.
const ModelList kSheetFeederModels = {
    {
        {{{0xF75, 0xF77}, {0xF88, 0xF8A}}, 0, {"QE8316Q", "QE8324Q"}, 1, -1, -1},
        {{{0xED4, 0xED5}, {0xF34, 0xF39}, {0xFA9, 0xFAB}}, 0, {"QE8407LQ", "QE8415LQW", "W916", "W9152ZQ"}, 7, -1, 21},
    },
    {},
    {},
};

// ---- family rows --------------------------------------------------------------------

// A platform of the 32-byte dialect served by CTScanner_M.
PlatformFacts packetRowM()
{
    PlatformFacts f;
    f.scannerClass = ScannerClass::M;
    f.mainScanPort = true;
    f.capabilities = {3, 0, 1200, 405, 149, 0, true, nullptr};
    return f;
}

// A platform of the 12-byte dialect (CTScanner_A3).
PlatformFacts a3Row()
{
    PlatformFacts f;
    f.scannerClass = ScannerClass::A3;
    f.mainScanPort = true;
    f.cappedHalftone = true;
    return f;
}

std::array<PlatformFacts, 256> buildTable()
{
    std::array<PlatformFacts, 256> t{};

    // Platforms that discovery knows but no protocol class serves.
    t[4].usbAltSettingResetOnClose = false;
    t[5].usbAltSettingResetOnClose = false;
    t[8].mainScanPort = true;
    t[18].nameFromModelTable = true;
    t[19].nameFromModelTable = true;

    // Platform 7: CTScanner, the plain 32-byte class; fixed capabilities.
    PlatformFacts& p7 = t[7];
    p7.scannerClass = ScannerClass::Plain;
    p7.mainScanPort = true;
    p7.capabilities = {7, 0, 1200, 413, 157, 157, true, nullptr};

    // Platforms 1, 9, 10, 12, 16: CTScanner_M.
    t[1] = packetRowM();
    t[1].capabilities.models = &kSheetFeederModels;
    t[9] = packetRowM();
    t[12] = packetRowM();
    t[16] = packetRowM();
    t[16].capabilities.models = &kSheetFeederModels;
    t[16].bwGamma = BwGamma::Fixed03;
    PlatformFacts& p10 = t[10];
    p10 = packetRowM();
    p10.capabilities.scanSources = 7;
    p10.capabilities.duplexResSet = 21;
    p10.modelGroups = true;
    p10.blankPageThreshold = 200;
    p10.autoCropThreshold = 210;
    p10.idCardThresholdFromPage = true;
    p10.bwGamma = BwGamma::Caller;

    // Platform 11: A3 flatbed family.
    PlatformFacts& p11 = t[11];
    p11 = a3Row();
    p11.capabilities = {7, 1, 600, 152, 152, 152, false, &kA3FlatbedOnlyModels};
    p11.feederQueryWithSource = true;
    p11.jobFromDefaultSettings = true;
    p11.refusesFlatbedMixedSize = true;
    p11.maxWidth = 1170;
    p11.maxLength = 1700;
    p11.duplexSourceCode = 6;
    p11.dropsMediaCodes32To35 = true;
    p11.deviceResolutions = {300, 300, 0, 600};

    // Platform 13: A3 flatbed with a feeder; the device corrects colour and
    // sizes panel-started pages itself.
    PlatformFacts& p13 = t[13];
    p13 = a3Row();
    p13.capabilities = {7, 1, 1200, 412, 156, 156, false, &kA3FlatbedOnlyModels};
    p13.feederCheckReadsSettings = true;
    p13.deviceCorrectsColour = true;
    p13.pushPagesOfDeviceSize = true;
    p13.flatbedMixedSize = true;
    p13.maxWidth = 1170;
    p13.maxLength = 1700;
    p13.bwScanType = 0;
    p13.largeRawFlatbedPool = true;
    p13.deviceResolutions = {150, 0, 0, 0};

    // Platform 14: letter-wide document feeders, some with a card scan mode.
    PlatformFacts& p14 = t[14];
    p14 = a3Row();
    p14.capabilities = {7, 0, 1200, 405, 149, 152, true, &kPlatform14Models};
    p14.cardScanModels = true;
    p14.jobSettingsFromEmptyRecord = true;
    p14.abortCarriesReason = true;
    p14.maxWidth = 850;
    p14.maxLength = 1169;
    p14.widthIn32Pixels = true;
    p14.windowWithinArea = true;
    p14.deviceResolutions = {0, 0, 300, 0};

    // Platform 15: letter-wide document feeders.
    PlatformFacts& p15 = t[15];
    p15 = a3Row();
    p15.capabilities = {3, 0, 1200, 413, 157, 0, true, &kPlatform15Models};
    p15.sendsCancelItself = true;
    p15.feederQueryWithSource = true;
    p15.jobFromDefaultSettings = true;
    p15.refusesFlatbedMixedSize = true;
    p15.maxWidth = 850;
    p15.maxLength = 1169;
    p15.windowWithinArea = true;
    return t;
}

}  // namespace

const PlatformFacts& platformFacts(UINT8 platform)
{
    static const std::array<PlatformFacts, 256> table = buildTable();
    return table[platform];
}
