#pragma once

#include "widgets/ProminentButton.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QLabel;
class QProgressBar;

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

// Asks the user for one .ipa file (other files may be chosen too); empty when the choice is cancelled.
QString chooseIpaFile(QWidget *parent);
