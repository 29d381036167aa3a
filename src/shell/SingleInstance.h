#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One TARN per user. The first process holds a lock in the user's private
// runtime folder and listens on a socket beside it; a later one asks the
// first to show its panel and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `folder` defaults to the user's runtime folder ($XDG_RUNTIME_DIR).
    explicit SingleInstance(QString folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the user's instance. Otherwise the
    // running instance has been asked to show its panel.
    bool claim();

Q_SIGNALS:
    // Another start asked this instance to show its panel.
    void showRequested();

private:
    bool askRunningInstance() const;
    void listen();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
