// Browser of received files: the calls that the FTP reception makes on it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;

// Until the full browser arrives this frame shows the root folder and the
// files handed to it, one row each.
class FileListWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileListWidget(QWidget* parent = nullptr);

    // Shows the folder dir (full: the root folder of the received files).
    void SetCurrentDir(const QString& dir, bool full);
    // Takes a file that has arrived (or, with other flags, one chosen to open).
    void AddtoList(const QString& path, bool, bool, bool, int);
    // Writes the batch's record to the scan log (false: a failed batch).
    void OutputToLog(bool result);

    // Expected number of files of the batch that has ended.
    int m_nBatchFileCount = 0;
    // Whether the FTP client has ended the batch.
    bool m_bBatchEnded = false;

    QString currentDir() const { return m_strCurrentDir; }
    QListWidget* list() const { return m_pList; }

private:
    QString m_strCurrentDir;
    QLabel* m_pDirLabel;
    QListWidget* m_pList;
};
