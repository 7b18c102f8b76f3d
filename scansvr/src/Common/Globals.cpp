// Program-wide paths, settings and locks of the scan receiver.
#include "Common/Globals.h"

// Holds the one definition of each variable that Globals.h declares extern, so a change of name or
// type has to be made in both places.
QString g_strTitle = QStringLiteral("凯沃扫描工具");
QString g_strLogFileName = QStringLiteral("/KovrelScanServerLog.txt");
QString g_strProcessName = QStringLiteral("kovrel_scansvr");
QString g_strIconName = QStringLiteral(":/res/res/scan.png");
QString g_strHelpDoc = QStringLiteral("");
QString g_strFolderName = QStringLiteral("");
QString g_strtoolname = QStringLiteral("");
QString g_tesseractPath = QStringLiteral("");
QString g_tesseractData = QStringLiteral("");
QString g_strDataPath = QStringLiteral("");
QString g_strWorkPath = QStringLiteral("");
QString g_strUserName = QStringLiteral("");
QString g_strPassword = QStringLiteral("");
QString g_strPort = QStringLiteral("");
QString g_strSavePath = QStringLiteral("");
QString g_strLastPath = QStringLiteral("");
QString g_strRootPath = QStringLiteral("/");
// The hex value is above the qint32 maximum, so the stored number is negative. A const at
// namespace scope is private to its file by default; the extern declaration in the included header
// is what lets other files link to it.
const qint32 g_nConfigVer = static_cast<qint32>(0xDFFFFF01u);
MainWindow* g_pMainWindow = nullptr;

std::atomic<bool> g_bSaveImageCancle{false};
std::atomic<int> g_nImageProcessThreadNum{0};
ProgramTimeLimits g_timeLimits;
std::atomic<int> g_nSaveImgThreadNum{0};

// Neither mutex is recursive: a thread that locks one it already holds deadlocks.
QMutex logfile_mutex;
QMutex processmutex;
