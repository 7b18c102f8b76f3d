// The modal progress window of long operations: a label, a progress bar and, optionally, a cancel button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class ProgressBar;

class ProgressDlg : public QDialog {
    Q_OBJECT
public:
    // With a cancel button.
    explicit ProgressDlg(QWidget* parent = nullptr);
    ProgressDlg(bool withCancel, QWidget* parent);

    void setRange(int min, int max);
    void setMinimum(int min);
    void setMaximum(int max);
    void setValue(int value);
    void setLabelText(const QString& text);
    void show();
    void hide();

    QString labelText() const;
    ProgressBar* bar() const { return m_pBar; }
    QPushButton* cancelButton() const { return m_pCancelBtn; }

signals:
    void OnBtnCancel_sig();

public slots:
    void OnBtnCancel();

protected:
    // Every close of the window (its close button, escape, close()) counts as a cancel.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build(bool withCancel);

    QLabel* m_pLabel = nullptr;
    ProgressBar* m_pBar = nullptr;
    QPushButton* m_pCancelBtn = nullptr;
};
