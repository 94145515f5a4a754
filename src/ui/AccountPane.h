#pragma once

#include "widgets/QuorvalCard.h"
#include "widgets/IconField.h"
#include "widgets/ProminentButton.h"

#include <QPushButton>

class AppModel;
class QLabel;

// The account card: the sign-in form while signed out, the account with "Sign out" while signed in.
class AccountPane : public QuorvalCard {
    Q_OBJECT

public:
    explicit AccountPane(AppModel *model, QWidget *parent = nullptr);

    // Signed in.
    QWidget *accountRow() const { return m_account; }
    QLabel *initialsLabel() const { return m_initials; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *emailLabel() const { return m_accountEmail; }
    QPushButton *signOutButton() const { return m_signOut; }

    // Signed out.
    QWidget *signInForm() const { return m_form; }
    IconField *emailField() const { return m_email; }
    IconField *passwordField() const { return m_password; }
    IconField *codeField() const { return m_code; }
    ProminentButton *signInButton() const { return m_signIn; }

private:
    void refresh();

    AppModel *m_model;
    QWidget *m_account = nullptr;
    QLabel *m_initials = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_accountEmail = nullptr;
    QPushButton *m_signOut = nullptr;
    QWidget *m_form = nullptr;
    IconField *m_email = nullptr;
    IconField *m_password = nullptr;
    IconField *m_code = nullptr;
    ProminentButton *m_signIn = nullptr;
};
