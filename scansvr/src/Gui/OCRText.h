// Panel under the page view that shows the recognised text of a file, with save, clear and close buttons.
#pragma once

#include <QByteArray>
#include <QTextEdit>

class QPushButton;

class OCRText : public QTextEdit {
    Q_OBJECT
public:
    explicit OCRText(QWidget* parent = nullptr);

    // Replaces the text by data decoded as UTF-8 up to its first NUL byte.
    void UpdateText(const QByteArray& data);
    // The text shown.
    QString text() const;

signals:
    void SaveBtnClicked_sig();

private slots:
    void OnSaveBtn();
    void OnClearBtn();
    void OnCloseBtn();

protected:
    // A white area with a grey outline behind the inner text.
    void paintEvent(QPaintEvent* event) override;

private:
    QTextEdit* m_pText;
    QPushButton* m_pSaveBtn;
    QPushButton* m_pClearBtn;
    QPushButton* m_pCloseBtn;
};
