// The device chooser "选择扫描仪" of the scanner application and the launcher: a list of the devices a
// search found (automatic mode) or a supported model with a typed IPv4 or IPv6 address (manual mode), on
// the panel with Cancel and Confirm, 396 x 600 with its shadow, frameless and application-modal.
// This class holds the one form (DeviceChooser.ui, Ui_DeviceChooser) and what both choosers do alike:
// the look, the two modes, the rows with their radio buttons kept in step with the current row,
// clearing, the searching state, the address checks and validators, the checks of confirm and putting
// a stored choice back. Each program's chooser (SelectScanner, Navigation) is a face over it with its
// own device records, search, settings keys and what confirm and cancel do.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

#include "widgets/CurrentDevInfo.h"
#include "widgets/FramelessDialog.h"

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class Ui_DeviceChooser;

namespace kovrel::widgets {

class DeviceChooser : public FramelessDialog {
    Q_OBJECT

public:
    ~DeviceChooser() override;

    // Why an IPv4 text cannot be a device's address ("IPV4地址第一组不可以为127" for a first group 127,
    // "...为0" for a first group 0, "IPV4地址最后一组不可以为0" for a last group 0), or an empty text.
    static QString ipv4Objection(const QString& text);
    // Whole-text matches of the address patterns (a validator over the pattern finds the text
    // acceptable); 0.0.0.0, 255.255.255.255 and the all-zero and all-ffff IPv6 texts are refused.
    static bool isIpv4Address(const QString& text);
    static bool isIpv6Address(const QString& text);
    static bool isIpAddress(const QString& text);
    // Clears an address field and gives it a validator (owned by owner) for IPv4 (true) or IPv6 addresses.
    static void setIpValidator(QLineEdit* edit, bool ipv4, QObject* owner);
    // The look of the found-devices list.
    static void styleDeviceList(QListWidget* list);

    // The form's address field with the IPv4 (true) or IPv6 validator.
    void changeIpValidate(bool ipv4);

public slots:
    // Id 0 (automatic) enables the list part and disables the manual part; any other id the reverse.
    void onSearchRbtnGrClicked(int id);
    // A checked row button makes its row current.
    void onDevBtnGrToggled(int id, bool checked);
    // Empties the list and disables the clear button; the stored list stays.
    void onClearBtnclicked();

protected:
    // Sets the form up on the panel's content widget, whose object name becomes formName. The form
    // object is the face's (Ui_SelectScanner, Ui_Navigation extend Ui_DeviceChooser); it must outlive
    // the chooser's use of it. modeStyle: the style of the two mode buttons.
    DeviceChooser(Ui_DeviceChooser* form, const char* formName, const QString& modeStyle, QWidget* parent);

    // Shows a message over the chooser (the face's message box).
    virtual void tell(const QString& text) = 0;

    // Empties the rows and the row buttons' group.
    void clearRows();
    // Appends a row: its radio button shows the name, its second line the address, the item holds data
    // in Qt::UserRole; the radio button's id in the group is the row.
    void addRow(const QString& name, const QString& address, const QVariant& data);
    // Checks the radio button of a row (a negative row: nothing).
    void checkRowButton(int row);
    // The searching state: the form disabled (the panel's buttons stay) and the searching text shown.
    void showSearching(bool show);

    // Manual mode's typed address: an IPv4 text is first checked for an objection (told), then the
    // address must match its pattern, else "输入的IP地址不正确" is told. Whether the address can be used.
    bool acceptTypedAddress(const QString& address);
    // Automatic mode's current row, or null after telling "请先选择扫描仪".
    QListWidgetItem* chosenRow();
    // Puts a stored choice back after the face has chosen the search type: automatic mode with the given
    // row current, IPv4, the first model and an empty address; or manual mode with the stored IP version,
    // model and address and row 0 current.
    void restoreChoice(const CurrentDevInfo& choice, int automaticRow);

    QButtonGroup* m_searchModeGroup;
    std::shared_ptr<QButtonGroup> m_devBtnGroup;

private:
    Ui_DeviceChooser* m_form;
};

}  // namespace kovrel::widgets
