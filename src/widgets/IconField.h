#pragma once

#include "widgets/TextBinding.h"
#include "widgets/Theme.h"

class QLineEdit;

// One input row: a symbol, then a borderless line edit with a placeholder, on a faint rounded fill.
class IconField : public RoundedSurface {
    Q_OBJECT

public:
    // What the field holds, for the input method (no completion or capitals in addresses and codes).
    enum class ContentType { none, userName, password, oneTimeCode };

    IconField(const QString &symbol, const QString &title, bool secret, ContentType contentType,
              QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }

    // Keeps the field and a text property of `model` equal in both directions.
    template <typename Model>
    void bind(Model *model, QString (Model::*read)() const, void (Model::*write)(const QString &),
              void (Model::*changed)())
    {
        bindText(m_edit, model, read, write, changed);
    }

private:
    QLineEdit *m_edit;
};
