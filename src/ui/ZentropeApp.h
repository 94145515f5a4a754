#pragma once

#include <QObject>
#include <QPalette>
#include <QStringList>

#include <memory>

class AppModel;
class MainWindow;
class NotificationSound;
class QLocalServer;
struct AppServices;

// The application: the services it hands down (the download tool's runner, the icon store, the sound),
// one model for the whole run, one main window, and one running copy per user and support folder. A
// second start hands its packages to the first copy, which comes forward, and ends.
class ZentropeApp : public QObject {
    Q_OBJECT

public:
    ZentropeApp();
    ~ZentropeApp() override;

    // Sets the application's names, icon, style and palette; call once, right after QApplication exists.
    static void configure();
    // The palette of a dark desktop, from the same style.
    static QPalette darkPalette();
    // The address at which the running copy listens (a socket in the user's private runtime folder).
    static QString instanceAddress();
    // Hands `paths` to a running copy; false when none answers.
    static bool handOver(const QStringList &paths);

    // Starts listening for later starts; false when another copy already listens.
    bool listen();
    AppModel *model() const { return m_model.get(); }
    MainWindow *window() const { return m_window.get(); }
    NotificationSound *sound() const { return m_sound.get(); }

    // Hands packages to the model's import queue: one after another, each when no operation runs.
    void enqueueImports(const QStringList &paths);
    // The packages still waiting in that queue.
    QStringList pendingImports() const;

    // The whole run: arguments, the hand-over to a running copy, the window and the event loop.
    static int run(int argc, char **argv);

private:
    void receive();

    // Made first and gone last: the model and the window use them.
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<NotificationSound> m_sound;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MainWindow> m_window;
    QLocalServer *m_server = nullptr;
};
