#pragma once

#include "widgets/Theme.h"

#include "store/StoreApp.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class RemoteIcons;
class QScrollArea;
class QScrollBar;
class QTimer;
class QToolButton;
class QVBoxLayout;

// Drawn pieces that only this file's views use; defined in Sidebar.cpp.
class SidebarResultIcon;
class SidebarShadow;

// The left column's views. Each view that takes the model follows its change signals and starts its
// operations; none keeps state of its own beyond what is on screen.

// A rounded card on a translucent-looking fill with a faint inner border; content goes into
// contentLayout(), padded 14.
class QuorvalCard : public RoundedSurface {
    Q_OBJECT

public:
    explicit QuorvalCard(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_content; }

private:
    QVBoxLayout *m_content;
};

// The column's top: the application icon, its name and tagline, with a divider along the bottom.
class SidebarHeader : public QWidget {
    Q_OBJECT

public:
    explicit SidebarHeader(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A filled push button in the accent colour with an optional symbol before its text and, while busy, a
// small spinner. Used for the main action of a group.
class ProminentButton : public QPushButton {
    Q_OBJECT

public:
    // `padding` is the space above and below the label.
    explicit ProminentButton(const QString &text, int padding, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int symbolSide() const;

    int m_padding;
    QString m_symbol;
    bool m_busy = false;
    int m_spinnerAngle = 0;
    QTimer *m_spinner;
};

// One input row: a symbol, then a borderless line edit with a placeholder, on a faint rounded fill.
class IconField : public RoundedSurface {
    Q_OBJECT

public:
    // What the field holds, for the input method (no completion or capitals in addresses and codes).
    enum class ContentType { none, userName, password, oneTimeCode };

    IconField(const QString &symbol, const QString &title, bool secret, ContentType contentType,
              QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }

    // Keeps the field and a text field of the model equal in both directions.
    void bind(AppModel *model, QString (AppModel::*read)() const, void (AppModel::*write)(const QString &),
              void (AppModel::*changed)());

private:
    QLineEdit *m_edit;
};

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

// One search result: icon, name, bundle id (and size), price badge. A button: clicking it, or Space or
// Return while it has focus, emits clicked(). Highlighted in the accent colour while selected.
class SearchResultRow : public QAbstractButton {
    Q_OBJECT

public:
    // `icons` fetches the app's icon; without it the letter placeholder stays.
    SearchResultRow(const StoreApp &app, RemoteIcons *icons, bool selected = false,
                    QWidget *parent = nullptr);

    const StoreApp &app() const { return m_app; }
    void setApp(const StoreApp &app);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QLabel *nameLabel() const { return m_name; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *priceLabel() const { return m_price; }
    // Whether the app's icon has arrived (else the letter placeholder shows).
    bool hasIconImage() const;

signals:
    // An icon request has been answered, with an image or without.
    void iconLoadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();
    void loadIcon();

    StoreApp m_app;
    bool m_selected;
    quint64 m_generation = 0;
    QPointer<RemoteIcons> m_icons;
    SidebarResultIcon *m_icon;
    QLabel *m_name;
    QLabel *m_subtitle;
    QLabel *m_price;
};

// The search field with its clear and go buttons, the number of results and one row per result.
class SearchPane : public QWidget {
    Q_OBJECT

public:
    explicit SearchPane(AppModel *model, QWidget *parent = nullptr);

    QLineEdit *queryField() const { return m_query; }
    QToolButton *clearButton() const { return m_clear; }
    QToolButton *searchButton() const { return m_go; }
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyLabel() const { return m_empty; }
    const QList<SearchResultRow *> &rows() const { return m_rows; }

private:
    void rebuildRows();
    void refreshSelection();
    void refresh();

    AppModel *m_model;
    QLineEdit *m_query;
    QToolButton *m_clear;
    QToolButton *m_go;
    QLabel *m_count;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_empty;
    QList<SearchResultRow *> m_rows;
    RemoteIcons *m_icons;
};

// A download's progress bar (determinate when the size is known) and its label.
class DownloadProgressView : public QWidget {
    Q_OBJECT

public:
    explicit DownloadProgressView(QWidget *parent = nullptr);

    void setProgress(qint64 done, std::optional<qint64> total);

    QProgressBar *bar() const { return m_bar; }
    QLabel *label() const { return m_label; }

    // The bar's range when determinate.
    static constexpr int steps = 1000;

private:
    QProgressBar *m_bar;
    QLabel *m_label;
};

// The bottom of the column: "Analyze" (Ctrl+D), the download progress while a download runs, "Open
// local IPA…" and a hint.
class SearchActions : public QWidget {
    Q_OBJECT

public:
    explicit SearchActions(AppModel *model, QWidget *parent = nullptr);

    ProminentButton *analyzeButton() const { return m_analyze; }
    QPushButton *openButton() const { return m_open; }
    DownloadProgressView *progressView() const { return m_progress; }
    QLabel *hintLabel() const { return m_hint; }

    // Asks for one IPA and imports it; a cancelled choice (an empty path) does nothing.
    void chooseFile();
    // Replaces the file dialog (tests): returns the chosen path, or an empty string when cancelled.
    void setFileChooser(std::function<QString()> choose);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppModel *m_model;
    std::function<QString()> m_choose;
    bool m_choosing = false;
    ProminentButton *m_analyze;
    DownloadProgressView *m_progress;
    QPushButton *m_open;
    QLabel *m_hint;
};

// The whole left column: header, account and search scroll; the actions stay pinned below.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    explicit Sidebar(AppModel *model, QWidget *parent = nullptr);

    SidebarHeader *header() const { return m_header; }
    AccountPane *accountPane() const { return m_account; }
    SearchPane *searchPane() const { return m_search; }
    SearchActions *actions() const { return m_actions; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The scroll bar shown over the right edge while the content is taller than the column.
    QScrollBar *scrollBar() const { return m_scrollBar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeShadow();
    void placeScrollBar();

    QScrollArea *m_scroll;
    QScrollBar *m_scrollBar;
    SidebarHeader *m_header;
    AccountPane *m_account;
    SearchPane *m_search;
    SearchActions *m_actions;
    SidebarShadow *m_shadow;
};

// Asks the user for one .ipa file (other files may be chosen too); empty when the choice is cancelled.
QString chooseIpaFile(QWidget *parent);
