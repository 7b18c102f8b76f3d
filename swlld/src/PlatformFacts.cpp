// The platform facts table: one row per device family the driver knows.
#include "PlatformFacts.h"

#include <array>

namespace {

// ---- model lists of the capability record ------------------------------------------

const ModelRule kNoRule = {{}, 0, {}, 0, -1, -1};

// The A3 class's flatbed-only models (platforms 11 and 13).
const ModelList kA3FlatbedOnlyModels = {
    {{{{0x6300, 0x6300}, {0x6303, 0x6303}}, 0x7D5C, {"RV318QN", "QE517N"}, 1, -1, -1}},
    kNoRule,
    kNoRule,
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
    kNoRule,
    kNoRule,
};

// Platforms 1 and 16: flatbed-only models and models with a duplex feeder.
const ModelList kSheetFeederModels = {
    {
        {{{0xF75, 0xF77}, {0xF88, 0xF8A}}, 0, {"QE8316Q", "QE8324Q"}, 1, -1, -1},
        {{{0xED4, 0xED5}, {0xF34, 0xF39}, {0xFA9, 0xFAB}}, 0, {"QE8407LQ", "QE8415LQW", "W916", "W9152ZQ"}, 7, -1, 21},
    },
    kNoRule,
    kNoRule,
};

// ---- rows -----------------------------------------------------------------------

void addFacts(PlatformFacts& f, std::initializer_list<Fact> facts)
{
    for (Fact fact : facts)
        f.facts |= UINT64{1} << static_cast<unsigned>(fact);
}

// A row of the class with the facts named; the numbers of the default row.
PlatformFacts row(ScannerClass scannerClass, std::initializer_list<Fact> facts)
{
    PlatformFacts f{};
    f.scannerClass = scannerClass;
    addFacts(f, facts);
    f.duplexSourceCode = 4;
    f.bwScanType = 1;
    f.blankPageThreshold = 220;
    f.autoCropThreshold = 240;
    return f;
}

// A row of the A3 class: capabilities, largest page, device resolutions and
// its facts beside those of every A3 platform.
PlatformFacts a3Row(const CapabilityFacts& capabilities, PageLimits largestPage, DeviceResolutions resolutions,
                    std::initializer_list<Fact> facts)
{
    PlatformFacts f = row(ScannerClass::A3, {Fact::MainScanPort, Fact::CappedHalftone});
    addFacts(f, facts);
    f.capabilities = capabilities;
    f.largestPage = largestPage;
    f.deviceResolutions = resolutions;
    return f;
}

std::array<PlatformFacts, 256> buildTable()
{
    std::array<PlatformFacts, 256> t;
    t.fill(row(ScannerClass::None, {}));

    // Platforms that discovery knows but no protocol class serves.
    t[4] = row(ScannerClass::None, {Fact::KeepsUsbAltSettingOnClose});
    t[5] = row(ScannerClass::None, {Fact::KeepsUsbAltSettingOnClose});
    t[8] = row(ScannerClass::None, {Fact::MainScanPort});
    t[18] = row(ScannerClass::None, {Fact::NameFromModelTable});
    t[19] = row(ScannerClass::None, {Fact::NameFromModelTable});

    // Platform 7: CTScanner, the plain 32-byte class; fixed capabilities.
    t[7] = row(ScannerClass::Plain, {Fact::MainScanPort});
    t[7].capabilities = {7, 0, 1200, 413, 157, 157, true, nullptr};

    // Platforms 1, 9, 10, 12, 16: CTScanner_M. Platform 10 has model groups
    // and its own black-and-white thresholds; 16 a fixed black-and-white gamma.
    const CapabilityFacts sheetFeeder = {3, 0, 1200, 405, 149, 0, true, nullptr};
    for (UINT8 p : {1, 9, 12, 16}) {
        t[p] = row(ScannerClass::M, {Fact::MainScanPort});
        t[p].capabilities = sheetFeeder;
    }
    t[1].capabilities.models = &kSheetFeederModels;
    t[16].capabilities.models = &kSheetFeederModels;
    t[16].bwGamma = BwGamma::Fixed03;
    PlatformFacts& p10 = t[10];
    p10 = row(ScannerClass::M, {Fact::MainScanPort, Fact::ModelGroups, Fact::IdCardThresholdFromPage});
    p10.capabilities = {7, 0, 1200, 405, 149, 21, true, nullptr};
    p10.blankPageThreshold = 200;
    p10.autoCropThreshold = 210;
    p10.bwGamma = BwGamma::Caller;

    // Platform 11: A3 flatbed family.
    t[11] = a3Row({7, 1, 600, 152, 152, 152, false, &kA3FlatbedOnlyModels}, {1170, 1700}, {300, 300, 0, 600},
                  {Fact::FeederQueryWithSource, Fact::JobFromDefaultSettings, Fact::RefusesFlatbedMixedSize,
                   Fact::DropsMediaCodes32To35});
    t[11].duplexSourceCode = 6;

    // Platform 13: A3 flatbed with a feeder; the device corrects colour and
    // sizes panel-started pages itself.
    t[13] = a3Row({7, 1, 1200, 412, 156, 156, false, &kA3FlatbedOnlyModels}, {1170, 1700}, {150, 0, 0, 0},
                  {Fact::FeederCheckReadsSettings, Fact::DeviceCorrectsColour, Fact::PushPagesOfDeviceSize,
                   Fact::FlatbedMixedSize, Fact::LargeRawFlatbedPool});
    t[13].bwScanType = 0;

    // Platform 14: letter-wide document feeders, some with a card scan mode.
    t[14] = a3Row({7, 0, 1200, 405, 149, 152, true, &kPlatform14Models}, {850, 1169}, {0, 0, 300, 0},
                  {Fact::CardScanModels, Fact::JobSettingsFromEmptyRecord, Fact::AbortCarriesReason,
                   Fact::WidthIn32Pixels, Fact::WindowWithinArea});

    // Platform 15: letter-wide document feeders.
    t[15] = a3Row({3, 0, 1200, 413, 157, 0, true, &kPlatform15Models}, {850, 1169}, {0, 0, 0, 0},
                  {Fact::SendsCancelItself, Fact::FeederQueryWithSource, Fact::JobFromDefaultSettings,
                   Fact::RefusesFlatbedMixedSize, Fact::WindowWithinArea});
    return t;
}

}  // namespace

const PlatformFacts& platformFacts(UINT8 platform)
{
    static const std::array<PlatformFacts, 256> table = buildTable();
    return table[platform];
}
