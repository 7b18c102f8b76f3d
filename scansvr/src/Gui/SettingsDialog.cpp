// The FTP settings dialog: port, login, password and root folder.
#include "Gui/SettingsDialog.h"

#include <QIntValidator>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Gui/FileDialog.h"
#include "ui_SettingsDialog.h"

namespace {

// Ports a user may type; the OK button takes any port 1..65535 that stands in the field.
constexpr int kFirstTypedPort = 1024;
constexpr int kLastPort = 65535;
constexpr int kTextSettings = 35;
// What the dialog says when the login is not complete.
const char* const kNoUserName = "用户名不能为空！";
const char* const kNoPassword = "密码不能为空！";
const char* const kNoLogin = "用户名和密码不能为空！";

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);
    setWindowTitle(GetString(kTextSettings));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->lineEditPort->setValidator(new QIntValidator(kFirstTypedPort, kLastPort, this));
    ui->lineEditPort->setText(g_strPort);
    ui->lineEditUserName->setText(g_strUserName);
    ui->lineEditPassword->setText(g_strPassword);
    showRootPath(g_strRootPath);
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::on_btnOK_clicked()
{
    bool isNumber = false;
    const int port = ui->lineEditPort->text().toInt(&isNumber);
    if (!isNumber || port < 1 || port > kLastPort)
        return;
    // An empty login would open the server to anyone: the dialog says what is missing and stays.
    const bool noUser = ui->lineEditUserName->text().isEmpty();
    const bool noPassword = ui->lineEditPassword->text().isEmpty();
    if (noUser || noPassword) {
        ui->labelMessage->setText(QString::fromUtf8(noUser && noPassword ? kNoLogin : noUser ? kNoUserName : kNoPassword));
        (noUser ? ui->lineEditUserName : ui->lineEditPassword)->setFocus();
        return;
    }
    ui->labelMessage->clear();
    g_strPort = ui->lineEditPort->text();
    g_strUserName = ui->lineEditUserName->text();
    g_strPassword = ui->lineEditPassword->text();
    g_strRootPath = m_strRootPath;
    accept();
}

void SettingsDialog::on_btnCancel_clicked()
{
    reject();
}

void SettingsDialog::on_btnBrowse_clicked()
{
    FileDialog dialog(this);
    dialog.setMode(FileDialog::FolderMode, false, QString());
    if (dialog.show() != 1)
        return;
    QString folder;
    dialog.selectfile(folder);
    if (!folder.isEmpty())
        showRootPath(folder);
}

void SettingsDialog::showRootPath(const QString& path)
{
    m_strRootPath = path;
    ui->lineEditRootPath->setText(readableName(path));
}
