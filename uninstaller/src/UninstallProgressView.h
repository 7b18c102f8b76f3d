// The run page: deletes the chosen queues and, when every listed queue was chosen, then purges the package.
#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVector>
#include <QWidget>

class QDialog;
class MessageBox;

namespace Ui {
class UninstallProgressView;
}

class UninstallProgressView : public QWidget {
    Q_OBJECT
public:
    explicit UninstallProgressView(QWidget* parent = nullptr);
    ~UninstallProgressView() override;

    bool getIsCloseWindow() const { return m_closeAllowed; }
    void setIsCloseWindow(bool allowed) { m_closeAllowed = allowed; }

    // Fills the status label with the package name and version that "apt show" gives.
    void getPkgVersion();
    // Whether a queue of that name with a printer URI exists.
    bool isPrinterExist(const QString& name);
    // Runs "dpkg -l" for the package; true when it finished, *installed
    // telling whether anything of the package is still installed.
    bool isdriverexist(bool& installed);

public slots:
    void recvUninstallData(QVector<QString> data, QVector<QString> printerData);
    void readline();
    void hideLayerDialogSlots();

private:
    // Deletes the named queues that exist, moving the bar up to share; on the
    // first queue that stays, shows the failure and returns false.
    bool deleteQueues(const QVector<QString>& names, int share, bool full);
    void onRemovalFinished(int exitCode, QProcess::ExitStatus status);
    void onRemovalError(QProcess::ProcessError error);
    // Shows the error box over the layer, then page 0; closing is allowed again.
    void failRun(const QString& text);
    void showPage(int index);

    Ui::UninstallProgressView* ui;
    bool m_closeAllowed = true;
    int m_outputCount = 0;
    // Where the package removal's progress starts: the queues' share of the bar.
    int m_progressBase = 0;
    QPointer<QProcess> m_process;
    QPointer<MessageBox> m_messageBox;
    QDialog* m_layerDialog = nullptr;
};
