// Program-wide paths, settings and locks of the scan receiver.
#pragma once

#include <QMutex>
#include <QString>

#include <atomic>

class MainWindow;

// Fixed install locations (moved under $KOVREL_ROOT in tests).
#define KOVREL_SCANSVR_HELP_DOC "/opt/apps/com.kovrel.kovrel/files//doc/凯沃扫描工具帮助.pdf"
#define KOVREL_SCANSVR_DATA_ROOT "/opt/apps/com.kovrel.kovrel/files/data"
#define KOVREL_SCANSVR_JPEG_TOOL "/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"
#define KOVREL_SCANSVR_OCR_PROGRAM "/opt/kovrel/com.kovrel.kovrel/share/tesseract"
#define KOVREL_SCANSVR_OCR_DATA "/opt/kovrel/com.kovrel.kovrel/share/tessdata"

// Name of the receiver's own working folder inside the per-user data folder.
#define KOVREL_SCANSVR_WORK_FOLDER "KovrelScanServerWork"

// The receiver's version, written to the debug switch file and shown in the about box.
#define KOVREL_SCANSVR_VERSION "1.0.7"

extern QString g_strTitle;        // title of the main window and of some dialogs
extern QString g_strLogFileName;  // "/KovrelScanServerLog.txt", appended to the data folder
extern QString g_strProcessName;  // name under which instances find each other
extern QString g_strIconName;     // application icon (embedded resource)
extern QString g_strHelpDoc;      // help document
extern QString g_strFolderName;   // parent of the per-user data folders
extern QString g_strtoolname;     // the JPEG tool
extern QString g_tesseractPath;   // the OCR program
extern QString g_tesseractData;   // the OCR language data folder
extern QString g_strDataPath;     // the per-user data folder
extern QString g_strWorkPath;     // the receiver's working files: g_strDataPath + "/" + KOVREL_SCANSVR_WORK_FOLDER
extern QString g_strUserName;     // FTP login name
extern QString g_strPassword;     // FTP password
extern QString g_strPort;         // FTP port, decimal text
extern QString g_strSavePath;     // save folder kept in the configuration
extern QString g_strLastPath;     // folder last used in the file dialog
extern QString g_strRootPath;     // FTP root folder
extern const qint32 g_nConfigVer; // version stamp at the start of "Config.dat"
extern MainWindow* g_pMainWindow; // parent of message boxes, shown on SIGRTMIN+1

// Cancel request of long operations: set by the progress window, read by the
// openers, the page processing threads and the save jobs.
extern std::atomic<bool> g_bSaveImageCancle;
// Page processing threads and save jobs doing their work now (at most four each).
extern std::atomic<int> g_nImageProcessThreadNum;
extern std::atomic<int> g_nSaveImgThreadNum;

// Time bounds in milliseconds of the outside programs run on received files
// and on saving. The program keeps these values; tests shorten them.
struct ProgramTimeLimits {
    int pageCount = 30 * 1000;          // the PDF reader counting a received file's pages
    int pageRender = 60 * 1000;         // Ghostscript rendering one page
    int documentOpen = 10 * 60 * 1000;  // rendering every page of one received PDF
    int merge = 10 * 60 * 1000;         // Ghostscript merging documents
    int jpegTool = 10 * 60 * 1000;      // one run of the JPEG tool
    int ocr = 10 * 60 * 1000;           // one run of the OCR program
};
extern ProgramTimeLimits g_timeLimits;

extern QMutex logfile_mutex;  // serialises appends to the debug log
extern QMutex processmutex;   // completion handling of the browser
