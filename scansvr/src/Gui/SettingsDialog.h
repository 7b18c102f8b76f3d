// The FTP settings dialog: port, login, password and root folder.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

private slots:
    // Takes the fields into the settings and accepts; a port outside
    // 1..65535 or an empty user name or password keeps the dialog open.
    void on_btnOK_clicked();
    void on_btnCancel_clicked();
    // Lets the user choose the root folder.
    void on_btnBrowse_clicked();

private:
    // Shows the root folder readably in its field (which only Browse changes) and keeps it as it is.
    void showRootPath(const QString& path);

    Ui::SettingsDialog* ui;
    QString m_strRootPath;
};
