// Asks where and how to save recognised text: a plain text file or a searchable PDF.
#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

class SaveDialog : public QDialog {
    Q_OBJECT
public:
    explicit SaveDialog(QWidget* parent = nullptr);

    // The accepted path; true when plain text was chosen, false for the searchable PDF.
    bool GetSaveInfo(QString& path) const;

private slots:
    // Checks the path, gives it the chosen form's extension and accepts.
    void OnOK();
    void OnCancel();
    // The file dialog in save mode, with the chosen form's type.
    void OnBrowse();

private:
    bool textChosen() const;

    QRadioButton* m_pTxtBtn;
    QRadioButton* m_pPdfBtn;
    QButtonGroup* m_pGroup;
    QLineEdit* m_pPathEdit;
    QPushButton* m_pBrowseBtn;
    QPushButton* m_pCancelBtn;
    QPushButton* m_pOKBtn;
    QString m_strPath;
    bool m_bText = true;
};
