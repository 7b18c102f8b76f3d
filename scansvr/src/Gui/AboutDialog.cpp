// The about box: the program's title and version.
#include "Gui/AboutDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "Common/Globals.h"
#include "Common/StringTable.h"

namespace {

constexpr int kTextAbout = 27;
constexpr int kTextVersion = 29;
constexpr int kTextOk = 1;

}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
    // These flags replace the dialog's default ones, so the close button is asked for explicitly.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(GetString(kTextAbout));
    QGridLayout* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(10);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->addWidget(new QLabel(g_strTitle, this), 0, 0, 1, 4);
    layout->addWidget(new QLabel(QStringLiteral("%1%2").arg(GetString(kTextVersion), QLatin1String(KOVREL_SCANSVR_VERSION)), this), 1,
                      0, 1, 4);
    QPushButton* ok = new QPushButton(GetString(kTextOk), this);
    // Column 4 lies right of the labels, which span columns 0 to 3.
    layout->addWidget(ok, 4, 4);
    connect(ok, &QPushButton::clicked, this, &AboutDialog::OnOKBtn);
    // Runs last, so that the size is computed from the finished layout and its texts.
    adjustSize();
}

// Ends the dialog with Accepted and hides it; the title bar's close button gives Rejected.
void AboutDialog::OnOKBtn()
{
    accept();
}
