// Viewer of the scan record log: every upload batch as a block of text, which can be saved to a text file.
#pragma once

#include <QDialog>
#include <QList>

#include "Common/ScanLog.h"

class QTextEdit;

class LogDialog : public QDialog {
    Q_OBJECT
public:
    // A top-level modal window whatever the parent.
    explicit LogDialog(QWidget* parent = nullptr);

    // Reads the record log of the data folder; false when it cannot be read.
    bool LoadScanLog();
    // info into the upper box, the records' blocks into the lower one.
    void UpdateLogInfo(const QString& info);

    QString infoText() const;
    QString recordsText() const;

private slots:
    void on_Cancel_Clicked();
    // Writes the lower box's text to a file chosen in the file dialog.
    void on_Save_Clicked();

private:
    QTextEdit* m_pInfo;
    QTextEdit* m_pRecords;
    QList<_tag_TLogInfo> m_listRecords;
};
