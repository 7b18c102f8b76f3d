// The numbers of the settings panel's controls: each is a column of the settings model.
#pragma once

// Every value but None is bound to one control of the panel; the comments name the control.
enum class WidgetId : int {
    None = 0,
    UnitBox = 1,             // unitBox
    SelectAreaLabel = 2,     // selectAreaLabel
    DelTempBtn = 3,          // delTempBtn
    ScanSourceBox = 4,       // scanSourceBox
    ScanColorModeBox = 5,    // scanColorModeBox
    ScanDpiBox = 6,          // scanDpiBox
    ScanPaperBox = 7,        // scanPaperBox
    OriDirectionBox = 8,     // oriDirectionBox
    FlipDirectionBox = 9,    // flipDirectionBox
    StartXSpinBox = 10,      // startXDSpinBox
    StartYSpinBox = 11,      // startYDSpinBox
    WidthSpinBox = 12,       // widthDSpinBox
    HeightSpinBox = 13,      // heightDSpinBox
    CompTypeBox = 14,        // compTypeBox
    IdScanBox = 15,          // idScanBox
    RawDataBox = 16,         // rawDataBox
    RulerWidget = 17,        // rulerWidget
    DeviceBtn = 18,          // deviceBtn
    NoiseBox = 19,           // noiseBox
    MassConvertBox = 20,     // massConvertBox
    ColorCorrectBox = 21,    // colorCorrectBox
    FilterBox = 22,          // filterBox
    UcrBox = 23,             // ucrBox
    ImageScaleBox = 24,      // imageScaleBox
    InitiativeWidget = 25,   // initiativeWidget
    AdjustBox = 26,          // adjustBox
    GammaSlider = 27,        // gammaSlider
    ContrastSlider = 28,     // contrastSlider
    BrightSlider = 29,       // brightSlider
    ThresholdSlider = 30,    // thresholdSlider
    DescreenBox = 31,        // descreenBox
    FillHoleBox = 32,        // fillHoleBox
    AutoFillWhite = 33,      // autoFillWhite
    SkipBlankPageBox = 34,   // skipBlankPageBox
    RecogTextDirectBox = 35, // recogTextDirectBox
    AutoCropBox = 36,        // autoCropBox
    AutoCorrectBox = 37,     // autoCorrectBox
    ReverseImgBox = 38,      // reverseImgBox
    SideBySideBox = 39,      // sideBySideBox
    WhiteningBox = 40,       // whiteningBox
    WhiteningBtn = 41,       // whiteningBtn
    WhiteningView = 42,      // the panel's edge-whitening dialog
    MultiStreamBox = 43,     // multiStreamBox
    ImgMergeBox = 44,        // imgMergeBox
    MergeSizeBox = 45,       // mergeSizeBox
    ImgSplitBox = 46,        // imgSplitBox
    OrientBox = 47,          // orientBox
    ClipBtn = 48,            // clipBtn
    PreviewScanBtn = 49,     // previewScanBtn
};

// The largest id.
constexpr int WidgetIdLast = 49;
