#pragma once

#include <QDBusConnection>
#include <QObject>

// Says when the machine has just woken from sleep, from logind's
// PrepareForSleep(false) on the system bus, so the tunnel's health is checked
// at once instead of at the next poll. Only logind's own connection is
// believed: any other peer on the bus can send a signal of the same name.
// Without a bus it stays silent and says why through unavailableNote.
class ResumeWatch : public QObject
{
    Q_OBJECT

public:
    explicit ResumeWatch(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // Whether the bus took the subscription.
    bool isListening() const { return m_listening; }
    // What a user is told when it is not listening, with what to do about it.
    static QString unavailableNote();

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void onPrepareForSleep(bool starting);

private:
    bool m_listening = false;
};
