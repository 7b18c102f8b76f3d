// Asks where and how to save recognised text: a plain text file or a searchable PDF.
#include "Gui/SaveDialog.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Document/SaveNames.h"
#include "Gui/FileDialog.h"

namespace {

// Lets the user pick a form and a path, and keeps the answer only once it passes the checks.
// Browse merely fills the path field; OK judges what stands there, stores the final path and form
// in m_strPath and m_bText, and closes the dialog. GetSaveInfo hands out these stored values, so
// it belongs after an accepted run: until a first OK passes, the path is empty and the form is
// text.
constexpr int kTextTitle = 102;
constexpr int kTextEmptyPath = 53;
constexpr int kTextBadName = 54;

}  // namespace

SaveDialog::SaveDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(GetString(kTextTitle));
    QFont small = font();
    small.setPointSize(9);
    setFont(small);
    resize(450, 285);

    m_pTxtBtn = new QRadioButton(QStringLiteral("TXT"), this);
    m_pTxtBtn->setObjectName(QStringLiteral("txt"));
    m_pTxtBtn->setGeometry(20, 20, 120, 30);
    m_pTxtBtn->setChecked(true);
    m_pPdfBtn = new QRadioButton(QStringLiteral("双层可搜索PDF"), this);
    m_pPdfBtn->setObjectName(QStringLiteral("pdf"));
    m_pPdfBtn->setGeometry(20, 60, 161, 30);
    m_pGroup = new QButtonGroup(this);
    m_pGroup->addButton(m_pTxtBtn, 0);
    m_pGroup->addButton(m_pPdfBtn, 1);
    QLabel* label = new QLabel(QStringLiteral("文件名称："), this);
    label->setGeometry(20, 110, 72, 24);
    m_pPathEdit = new QLineEdit(this);
    m_pPathEdit->setObjectName(QStringLiteral("path"));
    m_pPathEdit->setGeometry(20, 140, 411, 32);
    m_pBrowseBtn = new QPushButton(QStringLiteral("浏览..."), this);
    m_pBrowseBtn->setObjectName(QStringLiteral("browse"));
    m_pBrowseBtn->setGeometry(350, 190, 80, 32);
    m_pCancelBtn = new QPushButton(QStringLiteral("取消"), this);
    m_pCancelBtn->setObjectName(QStringLiteral("cancel"));
    m_pCancelBtn->setGeometry(350, 240, 80, 30);
    m_pOKBtn = new QPushButton(QStringLiteral("确定"), this);
    m_pOKBtn->setObjectName(QStringLiteral("ok"));
    m_pOKBtn->setGeometry(250, 240, 80, 30);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus. Switched off on all three, Enter in the path field goes to OK.
    m_pBrowseBtn->setAutoDefault(false);
    m_pCancelBtn->setAutoDefault(false);
    m_pOKBtn->setAutoDefault(false);
    m_pOKBtn->setDefault(true);
    connect(m_pOKBtn, &QPushButton::clicked, this, &SaveDialog::OnOK);
    connect(m_pCancelBtn, &QPushButton::clicked, this, &SaveDialog::OnCancel);
    connect(m_pBrowseBtn, &QPushButton::clicked, this, &SaveDialog::OnBrowse);
}

bool SaveDialog::GetSaveInfo(QString& path) const
{
    path = m_strPath;
    return m_bText;
}

// Reads the buttons as they stand now, while GetSaveInfo reports the choice stored at the last
// accepted OK.
bool SaveDialog::textChosen() const
{
    return m_pTxtBtn->isChecked();
}

void SaveDialog::OnOK()
{
    const QString path = m_pPathEdit->text();
    // "/home/a/notes" gives slash 7 and the name "notes"; "/home/a/" leaves the name empty; a bare
    // "notes" gives slash -1 and is refused for lacking a folder.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // A path with a folder and a file name is needed.
    if (path.isEmpty() || slash < 0 || name.isEmpty()) {
        XMessageBox(GetString(kTextEmptyPath), 0, 0);
        return;
    }
    if (!FileDialog::IsLegalName(name)) {
        XMessageBox(GetString(kTextBadName), 0, 0);
        return;
    }
    // Named as every save names its file.
    m_strPath = savedName(path, textChosen() ? QStringLiteral("TXT") : QStringLiteral("PDF"));
    // Stored along with the path, so the two still agree if the buttons change later.
    m_bText = textChosen();
    accept();
}

void SaveDialog::OnCancel()
{
    reject();
}

void SaveDialog::OnBrowse()
{
    FileDialog dialog(this);
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(textChosen() ? QStringLiteral("TXT files(*.txt)") : QStringLiteral("PDF files(*.pdf)"));
    if (dialog.show() != 1)
        return;
    QString chosen;
    dialog.selectfile(chosen);
    // Nothing is checked here: OK checks a browsed path just as it does a typed one.
    if (!chosen.isEmpty())
        m_pPathEdit->setText(chosen);
}
