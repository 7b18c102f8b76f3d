// Browser of received files: the calls that the FTP reception makes on it.
#include "Gui/FileListWidget.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

FileListWidget::FileListWidget(QWidget* parent)
    : QWidget(parent)
    , m_pDirLabel(new QLabel(this))
    , m_pList(new QListWidget(this))
{
    setObjectName(QStringLiteral("FileListWidget"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pDirLabel);
    layout->addWidget(m_pList);
}

void FileListWidget::SetCurrentDir(const QString& dir, bool)
{
    m_strCurrentDir = dir;
    m_pDirLabel->setText(dir);
}

void FileListWidget::AddtoList(const QString& path, bool, bool, bool, int)
{
    m_pList->addItem(path);
    m_pList->setCurrentRow(m_pList->count() - 1);
}

void FileListWidget::OutputToLog(bool)
{
}
