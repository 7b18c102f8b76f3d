// Install and per-user data paths of the scanner application and its settings store g_Settings.
#pragma once

#include <QSettings>
#include <QString>

// Empty until ConfigurePath / CreateDataPath fill them at start-up; fixed afterwards.
extern QString g_DataPath;         // per-user data folder
extern QString g_HelpDocPath;      // help document
extern QString g_OcrDataPath;      // OCR language data folder
extern QString g_OcrProcPath;      // OCR program
extern QString g_confPath;         // settings file
extern QString g_DebugConfigFile;  // g_DataPath + "/scanapp.conf"
// The application's settings (INI file in the per-user data folder); never deleted.
extern QSettings* g_Settings;

// Fixed install locations (moved under $KOVREL_ROOT in tests).
#define KOVREL_DATA_ROOT "/opt/apps/com.kovrel.kovrel/files/data"
#define KOVREL_OCR_PROGRAM "/opt/kovrel/com.kovrel.kovrel/bin/tesseract"
#define KOVREL_OCR_DATA "/opt/kovrel/com.kovrel.kovrel/share/tessdata"
#define KOVREL_HELP_DOC "/opt/apps/com.kovrel.kovrel/files/doc/manual_new.pdf"

// Settings file of the scanner application in the per-user data folder.
#define KOVREL_SCANAPP_SETTINGS_FILE "kovrel_scanapp.conf"

// Sets the path globals and opens g_Settings (the program's own settings
// file in the per-user data folder). Needs the QApplication and the logger.
void ConfigurePath(const QString& settingsFileName = QStringLiteral(KOVREL_SCANAPP_SETTINGS_FILE));
// Makes sure g_DataPath exists (mode 0700), falling back to ~/.com.kovrel.scanapp; sets g_DebugConfigFile.
void CreateDataPath();
