#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QWidget>

#include <functional>

class AppModel;
class AnalysisDetailPane;
class AnalysisListPane;
class QMessageBox;
class QSplitter;
class Sidebar;
class StatusLogBar;

// The window's content: the sidebar, the history and the selected analysis side by side above the
// status and log bar, and the "Error" alert, shown while the model holds an error message.
class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(AppModel *model, QWidget *parent = nullptr);

    QSplitter *splitter() const { return m_splitter; }
    Sidebar *sidebar() const { return m_sidebar; }
    AnalysisListPane *listPane() const { return m_list; }
    AnalysisDetailPane *detailPane() const { return m_detail; }
    StatusLogBar *statusBar() const { return m_status; }
    // The open error alert, or null.
    QMessageBox *errorAlert() const { return m_alert; }

private:
    void followError();

    AppModel *m_model;
    QSplitter *m_splitter = nullptr;
    Sidebar *m_sidebar = nullptr;
    AnalysisListPane *m_list = nullptr;
    AnalysisDetailPane *m_detail = nullptr;
    StatusLogBar *m_status = nullptr;
    QMessageBox *m_alert = nullptr;
};

// The one main window: "IPA Quorval", at least 980 × 640 and as wide as its columns' minimums side by
// side, 1180 × 760 at first. It takes .ipa files
// dropped on it and has a File menu to open a package, export the selected analysis's report and quit (no
// command opens a second window).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize smallestSize{980, 640};
    static constexpr QSize initialSize{1180, 760};

    explicit MainWindow(AppModel *model, QWidget *parent = nullptr);

    ContentView *content() const { return m_content; }
    // Packages to import (dropped, named on a command line, opened from the menu) are handed here.
    void setImportHandler(std::function<void(const QStringList &paths)> handler);
    // Shows the window and brings it in front of the others (a second start of the application).
    void bringForward();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void openPackage();

    AppModel *m_model;
    ContentView *m_content = nullptr;
    std::function<void(const QStringList &)> m_import;
};

// The packages among dropped or given URLs: local regular files whose name ends in ".ipa".
QStringList ipaPathsOf(const QList<QUrl> &urls);
