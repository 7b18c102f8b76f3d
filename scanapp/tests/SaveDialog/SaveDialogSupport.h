// Test helpers of the save dialog: a private settings file, page rows with BMP files, a record of
// the folders handed to the desktop, and the dialog's own controls by object name.
#pragma once

#include <QList>
#include <QObject>
#include <QStandardItemModel>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "Common/ImageInfo.h"
#include "Gui/SaveImgWidget.h"
#include "PoolGate.h"
#include "testing/TempDir.h"
#include "testing/UrlRecorder.h"

namespace savedlg_test {

// Sets KOVREL_ROOT to a private folder and opens g_Settings on a settings file inside it;
// enters a private mount namespace when the program may. Call from main before QApplication.
void setUpWorld();
// Whether read-only bind mounts can be made (private mount namespace as root).
bool privateMounts();

// Receives the URLs that the desktop would be asked to open (a stand-in xdg-open).
using UrlRecorder = kovrel_testing::UrlRecorder;

// The pool held while a test looks at a queued save job.
using ::PoolGate;

// A page record with its BMP file (width x 40 pixels, 200 dpi) written to path.
kovrel::ImageInfo writePage(const std::string& path, const QString& name, int width);

// Widths of the directories of a TIFF file in order, as tiffinfo reads them.
QList<int> tiffWidths(const std::string& tiff);
// Pages of a PDF file (qpdf --show-npages), -1 when unreadable.
int pdfPages(const std::string& pdf);

// A dialog over a model of `rows` pages (row r named "page<r>", width 40 + 10 r) whose files
// live in a private folder; the folder edit names a private output folder; the settings are
// empty at the start.
class SaveDialogTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    void makeDialog(int rows = 5);
    template <typename T>
    T* child(const char* name) const
    {
        T* widget = m_dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Selects the given rows, in this order.
    void select(std::initializer_list<int> rows);
    // The format drop-down set to a format number.
    void setFormat(int format);
    // The file of a page row.
    std::string pageFile(int row) const;
    std::string outFile(const std::string& name) const { return m_out.file(name); }

    kovrel_testing::TempDir m_pages{"savedlg-pages"};
    kovrel_testing::TempDir m_out{"savedlg-out"};
    QStandardItemModel m_model;
    std::unique_ptr<SaveImgWidget> m_dialog;
    UrlRecorder m_urls;
};

}  // namespace savedlg_test
