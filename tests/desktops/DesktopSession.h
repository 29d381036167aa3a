#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <vector>

// What the desktops a test starts have in common: a throw-away folder with
// the home and runtime folder in it, the processes started there (ended in
// reverse when the desktop goes), the test's own connection to the
// desktop's session bus, and the app started onto the desktop.
class DesktopSession
{
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;

    virtual ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Empty on success, else why the desktop could not be made.
    virtual QString start() = 0;
    virtual bool startApp(const QString &apiBase) = 0;
    // What the app printed since the last call.
    QString appOutput();

protected:
    DesktopSession(QString busName, QProcess::ProcessChannelMode channels);

    // The programs of the list not found on PATH.
    static QStringList missingOf(std::initializer_list<const char *> programs);
    static bool writeFile(const QString &path, const QByteArray &text);

    // The system's programs, and the home and runtime folder in the scratch folder.
    QProcessEnvironment baseEnvironment() const;
    // How a program is run on this desktop (as another user, say).
    virtual QStringList command(const QString &program, const QStringList &arguments) const;
    // Started in the scratch folder and kept until the desktop goes; null if it did not start.
    QProcess *launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    // Runs a program to its end with the desktop's environment; whether it succeeded.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const;
    virtual QProcessEnvironment environment() const = 0;
    // gnome-keyring's Secret Service, unlocked with a password of its own.
    QProcess *startKeyring();

    const QString m_busName;
    QTemporaryDir m_scratch;
    QProcess *m_app = nullptr;

private:
    const QProcess::ProcessChannelMode m_channels;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
