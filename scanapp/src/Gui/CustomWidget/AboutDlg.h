// The About dialog: three lines of product information and one confirm button.
#pragma once

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class QLabel;

class AboutDlg : public BaseDialogWithBtn {
    Q_OBJECT

public:
    AboutDlg(QString title, QWidget* parent = nullptr);

    void setInfomation(QString first, QString second, QString third);

    QLabel* firstLabel() const { return m_firstLabel; }
    QLabel* secondLabel() const { return m_secondLabel; }
    QLabel* thirdLabel() const { return m_thirdLabel; }

private:
    QLabel* m_firstLabel = nullptr;
    QLabel* m_secondLabel = nullptr;
    QLabel* m_thirdLabel = nullptr;
};
