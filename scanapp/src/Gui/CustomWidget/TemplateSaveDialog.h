// The dialog that names a scan template: checks the name, appends a new template or overwrites a user
// template after a question, within the limit of 15 templates.
#pragma once

#include <QStringList>

#include <memory>

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

namespace kovrel {
class BaseAbility;
}

class QLabel;
class QLineEdit;
class QVBoxLayout;

// Reports its decision by appendTemplateSign or corverTemplateSign; the owner saves.
class TemplateSaveDialog : public BaseDialogWithBtn {
    Q_OBJECT

public:
    TemplateSaveDialog(QString title, QWidget* parent = nullptr);

    // Proposes the profile's current template name and lists the profile's template names.
    void setTemplateName(std::shared_ptr<kovrel::BaseAbility> ability);
    void setTemplateName(QString& name, std::shared_ptr<kovrel::BaseAbility> ability);
    void setTemplateName(QString& name, QStringList names);
    // Only the names; the field keeps its text and Confirm is disabled.
    void setTemplateName(QStringList names);
    // The field's text without white space at either end.
    QString getNewTempName() const;
    int getCorverIndex() const { return m_corverIndex; }

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLabel* tipLabel() const { return m_tipLabel; }
    QSize frameSize() const;
    bool confirmEnabled() const;

signals:
    void corverTemplateSign(int index, QString name);
    void appendTemplateSign(QString name);

public slots:
    void nameTextChanged(QString const& text);
    void onConfirmClicked() override;
    void onCancelClicked() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void propose(const QString& name);

    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_tipLabel = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QString m_name;
    QStringList m_nameList;
    int m_corverIndex = 0;
    bool m_nameExists = false;
    std::shared_ptr<kovrel::BaseAbility> m_ability;
};
