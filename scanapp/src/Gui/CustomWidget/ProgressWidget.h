// The scan and save progress dialog: a state text, a page count and a bar; its only action asks to cancel.
#pragma once

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class ProgressBar;
class QLabel;

enum ProgressWidgetType {
    ScanProgress = 0,
    SaveProgress = 1,
};

// The cancel button, the close button and Escape emit cancel_sig; the dialog stays open and
// its owner ends the work and hides it.
class ProgressWidget : public BaseDialogWithBtn {
    Q_OBJECT

public:
    ProgressWidget(QString title, QWidget* parent = nullptr);

    // The save kind stops the state text following the bar.
    void setWidgetType(ProgressWidgetType type);
    ProgressWidgetType widgetType() const { return m_type; }
    void setRange(int min, int max);
    void setValue(int value);
    // Scan: shows the scanned pages. Save: the bar runs 0 .. pages + 1 and starts at page 1.
    void setPages(int pages);
    void hideCurPageLabel();
    void showCurPageLabel();

    QLabel* stateLabel() const { return m_stateLabel; }
    QLabel* pageLabel() const { return m_pageLabel; }
    ProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* cancelButton() const { return m_cancelBtn; }
    QPushButton* closeButton() const { return m_closeBtn; }

signals:
    void cancel_sig();

public slots:
    void onCancelClicked() override;
    void onCloseClicked() override;
    void onValueChanged(int value);
    void onCurrSavePage(int page);

private:
    QLabel* m_stateLabel = nullptr;
    QLabel* m_pageLabel = nullptr;
    ProgressBar* m_progressBar = nullptr;
    // Pages of the current run; while negative the save page does not move the bar.
    int m_pages = 0;
    ProgressWidgetType m_type = ScanProgress;
};
