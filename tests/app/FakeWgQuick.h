#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for wg-quick: a shell script that records each run
// ("up <config>") and fails a verb with a message when the test asks.
class FakeWgQuick
{
public:
    FakeWgQuick();

    QString path() const;
    // The root helper's stand-in, which hands its input on to this wg-quick.
    QString helperPath() const;
    // From now on, "wg-quick <verb>" prints the message on stderr and exits 1.
    void failVerb(const QString &verb, const QString &message);
    void succeedVerb(const QString &verb);
    // Every run so far, oldest first, as "<verb> <config path>".
    QStringList runs() const;

private:
    QTemporaryDir m_dir;
};
