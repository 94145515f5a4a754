#pragma once

#include "store/StoreApp.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

class AppModel;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class RemoteIcons;
class ResultIconSquare;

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
    ResultIconSquare *m_icon;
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
    QToolButton *searchButton() const { return m_searchButton; }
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
    QToolButton *m_searchButton;
    QLabel *m_count;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_empty;
    QList<SearchResultRow *> m_rows;
    RemoteIcons *m_icons;
};
