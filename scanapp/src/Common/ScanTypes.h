// Core scan enumerations (source, colour mode, paper, unit, format, status...), resolution and whitening records.
#pragma once

#include <QJsonObject>
#include <QMetaType>

namespace kovrel {

// Scan source. Stored as integers in settings files; values are fixed.
enum class ScanSrc : int {
    Auto = 0,
    Adf = 1,
    AdfDuplex = 2,
    AdfManualDuplex = 3,
    Flatbed = 4,
    Separate = 5,
    SeparateDuplex = 6,
};

enum class ColorMode : int {
    Auto = 0,
    Color = 1,
    Gray = 2,
    BlackWhite = 3,
};

// Length unit of a scan area; one inch is 25.4 mm, pixels depend on the resolution.
enum class PaperUnit : int {
    Millimetre = 0,
    Inch = 1,
    Pixel = 2,
};

enum class ConnectionType : int {
    Usb = 1,
    Network = 2,
};

// Output file format of the save job.
enum class Format : int {
    Bmp = 0,
    Jpeg = 1,
    Png = 2,
    Pdf = 3,
    Tiff = 4,
    Ofd = 5,
    Xps = 6,
    OcrText = 7,
    OcrPdf = 8,
};

// Text direction of the document.
enum class OriDirection : int {
    None = 0,
    Up = 1,
    Down = 2,
    Left = 3,
    Right = 4,
};

// Page-turn direction of a two-sided document.
enum class FlipDirection : int {
    None = 0,
    Top = 1,
    Bottom = 2,
    Left = 3,
    Right = 4,
};

// Paper size. "LongEdge" members are the landscape variant of the size before them.
// Values 59, 60, 62 and 66..253 have no name; 59 occurs through two push-scan paper codes.
enum class PaperType : int {
    A3 = 0,
    A4 = 1,
    A4LongEdge = 2,
    A5 = 3,
    A5LongEdge = 4,
    A6 = 5,
    A6LongEdge = 6,
    IsoB5 = 7,
    IsoB5LongEdge = 8,
    JisB4 = 9,
    JisB5 = 10,
    JisB5LongEdge = 11,
    JisB6 = 12,
    JisB6LongEdge = 13,
    K8 = 14,
    K16 = 15,
    K16LongEdge = 16,
    Big16K = 17,
    Big16KLongEdge = 18,
    K32 = 19,
    K32LongEdge = 20,
    Big32K = 21,
    Big32KLongEdge = 22,
    Car = 23,
    Executive = 24,
    ExecutiveLongEdge = 25,
    Folio = 26,
    Ledger = 27,
    Legal = 28,
    Letter = 29,
    LetterLongEdge = 30,
    Oficio = 31,
    Sra3 = 32,
    Statement = 33,
    StatementLongEdge = 34,
    Tabloid = 35,
    Postcard = 36,
    PostcardLongEdge = 37,
    Photo4x6 = 38,
    Photo4x6LongEdge = 39,
    Photo4x6LongEdgeAlt = 40,
    Quarto = 41,
    QuartoLongEdge = 42,
    EnvMonarch = 43,
    EnvMonarchLongEdge = 44,
    EnvDl = 45,
    EnvDlLongEdge = 46,
    EnvC5 = 47,
    EnvC5LongEdge = 48,
    EnvC6 = 49,
    EnvC6LongEdge = 50,
    Env10 = 51,
    Env10LongEdge = 52,
    EnvLongSize = 53,
    Invoice = 54,
    InvoiceAlt = 55,
    Auto = 56,      // size detected automatically
    Flatbed = 57,   // the whole flatbed
    Manual = 58,    // an area the user draws
    Custom1 = 61,
    Custom2 = 63,
    Custom1Max = 64,  // paper-table key only: largest area of Custom1
    Custom2Max = 65,  // paper-table key only: largest area of Custom2
    Keep = 254,       // keep the page's own size (scaling and merge choices)
};

// Bit that marks every error value of ScanStatus.
constexpr int ERROR_FLAG = 0x80;

// Outcome of a scan or of a driver call. Driver codes n (1..37) appear as 128 + n.
enum class ScanStatus : int {
    Scanning = 2,
    Done = 4,
    Ok = 5,
    PageEnd = 6,
    PageHeader = 7,
    NoData = 8,
    NotConnected = 129,
    ConnectionLost = 130,
    UnknownError = 131,
    ParameterError = 132,
    Busy = 133,
    AdfEmpty = 134,
    AdfJam = 135,
    AdfCoverOpen = 136,
    FlatbedEmpty = 137,
    MultiFeed = 138,
    InternalError = 139,
    CreateFileFailed = 140,
    NoDiskSpace = 141,
    NoMemory = 142,
    CancelledOnDevice = 143,
    Cancelled = 144,
    MutualAuthFailed = 145,
    SecurityAuthFailed = 146,
    IsolatedDevice = 147,
    NullPointer = 148,
    InvalidPath = 149,
    AdfPickFailed = 150,
    EndOfFile = 151,
    WakingUp = 152,
    ManualDuplexWait = 153,
    ManualDuplexEnd = 154,
    TransferStart = 155,
    PageDataEnd = 156,
    ScanEnd = 157,
    NotReady = 158,
    Unsupported = 159,
    ImageProcessFailed = 160,
    AdfMixedUnsupported = 161,
    FlatbedCoverOpen = 162,
    AdfStatusUnsupported = 163,
    JpegCorrupt = 164,
    ScanDisabled = 165,
    NoDevice = 166,  // set by the application only: no device chosen
};

// Whether a status value is an error (its ERROR_FLAG bit is set).
constexpr bool isError(ScanStatus status) { return (static_cast<int>(status) & ERROR_FLAG) != 0; }

// Kind of change to the template list reported by the settings panel.
enum class TempModType : int {
    Selected = 0,
    Appended = 1,
    Removed = 2,
};

// Kind of edge whitening of a page edit.
enum class EdgeEraseType : int {
    Outside = 0,  // whiten everything outside the rectangle
    Inside = 1,   // whiten the rectangle
};

// Device family number of the supported-model table. It has no names per value;
// compare it with plain numbers and build it with kovrel::Platform(n).
enum Platform : int {};

// A scan resolution in dots per inch.
struct Resolution {
    unsigned short x = 0;  // horizontal dpi
    unsigned short y = 0;  // vertical dpi

    constexpr Resolution() = default;
    constexpr Resolution(unsigned short xy) : x(xy), y(xy) {}
    constexpr Resolution(unsigned short xRes, unsigned short yRes) : x(xRes), y(yRes) {}

    // Reads "XRes" and "YRes" (integers, default 0, low 16 bits kept).
    Resolution& operator=(const QJsonObject& json);
    // {"XRes": x, "YRes": y}
    QJsonObject toJson() const;
};

// Resolutions are ordered by the length of the (x, y) vector; 300x600 and 600x300 are equivalent.
bool operator<(const Resolution& a, const Resolution& b);
// Member-wise equality (both x and y).
constexpr bool operator==(const Resolution& a, const Resolution& b) { return a.x == b.x && a.y == b.y; }
constexpr bool operator!=(const Resolution& a, const Resolution& b) { return !(a == b); }

// Named resolutions; internal linkage, so every module holds its own copy with these values.
constexpr Resolution DPI_75(75, 75);
constexpr Resolution DPI_150(150, 150);
constexpr Resolution DPI_200(200, 200);
constexpr Resolution DPI_300(300, 300);
constexpr Resolution DPI_400(400, 400);
constexpr Resolution DPI_600(600, 600);
constexpr Resolution DPI_1200(1200, 1200);

// The four margins of edge whitening, in millimetres.
struct WhiteningData {
    double topMargin = 0;
    double bottomMargin = 0;
    double leftMargin = 0;
    double rightMargin = 0;

    WhiteningData& operator*=(double factor);
    // Reads "topMargin", "rightMargin", "bottomMargin", "leftMargin" (numbers, default 0).
    WhiteningData& operator=(const QJsonObject& json);
    QJsonObject toJson() const;
};

// Exact comparison of all four margins.
bool operator==(const WhiteningData& a, const WhiteningData& b);
inline bool operator!=(const WhiteningData& a, const WhiteningData& b) { return !(a == b); }

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::ScanSrc)
Q_DECLARE_METATYPE(kovrel::ColorMode)
Q_DECLARE_METATYPE(kovrel::PaperType)
Q_DECLARE_METATYPE(kovrel::PaperUnit)
Q_DECLARE_METATYPE(kovrel::ConnectionType)
Q_DECLARE_METATYPE(kovrel::OriDirection)
Q_DECLARE_METATYPE(kovrel::FlipDirection)
Q_DECLARE_METATYPE(kovrel::ScanStatus)
Q_DECLARE_METATYPE(kovrel::TempModType)
Q_DECLARE_METATYPE(kovrel::Resolution)
Q_DECLARE_METATYPE(kovrel::WhiteningData)
