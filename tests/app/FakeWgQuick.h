#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for wg-quick: a shell script that records each run
// ("up <config>") and fails a verb with a message when the test asks; and
// one for the root helper, which keeps the machine (our tunnel, the block,
// other WireGuard interfaces) in files and reports it after every verb.
class FakeWgQuick
{
public:
    FakeWgQuick();

    QString path() const;
    // The root helper's stand-in, which hands its input on to this wg-quick.
    QString helperPath() const;
    // Where the helper keeps its machine.
    QString stateFolder() const;
    // From now on, "wg-quick <verb>" prints the message on stderr and exits 1.
    void failVerb(const QString &verb, const QString &message);
    void succeedVerb(const QString &verb);
    // Every run so far, oldest first, as "<verb> <config path>".
    QStringList runs() const;

    // The machine as the helper's next report shows it.
    void setTunnelUp(bool up);
    bool tunnelUp() const;
    // "off", "held" or "missing".
    void setBlock(const QString &block);
    QString block() const;
    void setForeign(const QStringList &names);
    // Every helper verb so far, oldest first (open-service and lockdown-on with any input they were handed).
    QStringList helperVerbs() const;

private:
    QTemporaryDir m_dir;
};
