// The run page: deletes the chosen queues or, when every listed queue was chosen, purges the package and then deletes them.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

class QDialog;
class MessageBox;

namespace kovrel {
class ProgramWatch;
}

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

signals:
    // A run failed and page 0 shows again: what it lists may have changed.
    void runFailed();

public slots:
    void recvUninstallData(QVector<QString> data, QVector<QString> printerData);
    void readline();
    void hideLayerDialogSlots();

private:
    // Deletes the named queues that exist, moving the bar up to share; on the
    // first queue that stays, shows the failure and returns false.
    bool deleteQueues(const QVector<QString>& names, int share, bool full);
    // The end of the package removal: its wait status (-1: it could not be waited for).
    void onRemovalFinished(int status);
    // Shows the error box over the layer, then page 0; closing is allowed again and runFailed goes out.
    void failRun(const QString& text);
    void showPage(int index);

    Ui::UninstallProgressView* ui;
    bool m_closeAllowed = true;
    int m_outputCount = 0;
    // The queues a full run deletes once the package is gone.
    QVector<QString> m_chosen;
    // The package removal while it runs, and what it wrote that is not a whole line yet.
    QPointer<kovrel::ProgramWatch> m_removal;
    QByteArray m_removalOutput;
    QPointer<MessageBox> m_messageBox;
    QDialog* m_layerDialog = nullptr;
};
