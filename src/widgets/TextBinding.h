#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>

// Keeps a line edit and a text property of `model` (read, write and change signal) equal. The model is
// written on every edit; the edit is written only when the model holds something else, so typing never
// loses the cursor position.
template <typename Model>
void bindText(QLineEdit *edit, Model *model, QString (Model::*read)() const,
              void (Model::*write)(const QString &), void (Model::*changed)())
{
    edit->setText((model->*read)());
    QObject::connect(edit, &QLineEdit::textChanged, model,
                     [model, write](const QString &text) { (model->*write)(text); });
    QObject::connect(model, changed, edit, [edit, model, read] {
        const QString value = (model->*read)();
        if (edit->text() != value)
            edit->setText(value);
    });
}
