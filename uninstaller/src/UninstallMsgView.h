// The queue page: lists the maker's queues, lets the user choose, and refuses to go on while a chosen queue prints or a scan runs.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class QCheckBox;
class QDialog;
class MessageBox;

namespace Ui {
class UninstallMsgView;
}

class UninstallMsgView : public QWidget {
    Q_OBJECT
public:
    explicit UninstallMsgView(QWidget* parent = nullptr);
    ~UninstallMsgView() override;

    // True when no chosen queue has an active job (pending, held or
    // processing, of any user). A job count that CUPS cannot give counts as
    // a job: the run must not go on unchecked.
    bool isPrinterAvailable(const QVector<QString>& names);
    // True when neither scan lock file exists.
    bool isScanAvailable();

    const QVector<QString>& listedNames() const { return m_printerData; }

signals:
    void sendUninstallData(QVector<QString> data, QVector<QString> printerData);

public slots:
    // Lists the maker's queues again (after a failed run); queues the user left unchosen stay so.
    void readQueues();
    void on_uninstall_btn_clicked();
    void hideLayerDialogSlots();
    void updateListViewCurrentIndex(int delta);

private:
    void roundingControls();
    void loadLocale();
    void setUpTable();
    // One row per listed name, checked unless the name is in unchosen.
    void fillRows(const QSet<QString>& unchosen);
    void onSelectAllClicked(bool checked);
    void onRowStateChanged();
    void updateScrollBarVisibility();
    void onScrollBarValueChanged(int value);
    void setUninstallEnabled(bool enabled);
    void showRefusal(const QString& text);

    Ui::UninstallMsgView* ui;
    QVector<QString> m_printerData;
    QVector<QCheckBox*> m_rowBoxes;
    QCheckBox* m_selectAll = nullptr;
    QPointer<MessageBox> m_messageBox;
    QDialog* m_layerDialog = nullptr;
};

// The jobs check over given destination names: for every destination and,
// inside, every chosen name equal to it, asks jobsOf(name); stops at the
// first count above 0. Returns that count, 0 when there is none, or -1 when
// a count could not be had.
int activeJobsOfChosen(const QVector<QString>& destinations, const QVector<QString>& names,
                       const std::function<int(const QString&)>& jobsOf);
