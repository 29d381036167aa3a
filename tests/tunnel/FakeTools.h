#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Small shell scripts that stand in for wg-quick, the root helper and pkexec, written into a
// temporary folder. Each records its argument vector (NUL-separated) and its
// environment next to itself, then does what the test asked.
class FakeTools
{
public:
    FakeTools();

    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Writes an executable script at the relative path with the body after the
    // recording preamble; "record" names the files the arguments and environment go to.
    QString writeScript(const QString &relative, const QString &record, const QString &body);

    // A wg-quick whose behaviour depends on its verb.
    QString writeWgQuick(const QString &relative, const QString &upBody, const QString &downBody);

    // A root helper that keeps its standard input ("helper.stdin") and speaks
    // the real one's protocol: its machine in files next to it, the report
    // after every verb. The bodies stand in for wg-quick up and down.
    QString writeHelper(const QString &relative, const QString &upBody, const QString &downBody);
    // The written helper's machine, as its next report shows it.
    void setHelperTunnelUp(bool up);
    bool helperTunnelUp() const;
    void setHelperBlock(const QString &block);
    QString helperBlock() const;
    void setHelperForeign(const QStringList &names);
    // Every verb the helper ran, oldest first.
    QStringList helperVerbs() const;
    QString helperFolder() const { return m_helperFolder; }

    // A pkexec that records its arguments and then either runs them ("exec") or
    // exits with the given shell body.
    QString writePkexec(const QString &relative, const QString &body);

    // A wg-quick that waits until release() is called, then exits 0.
    QString writeBlockingWgQuick(const QString &relative);
    void release();

    // Writes a plain (configuration) file; mkpath included.
    QString writeFile(const QString &relative, const QByteArray &content);

    bool wasRun(const QString &record) const;
    QStringList recordedArguments(const QString &record) const;
    QMap<QString, QString> recordedEnvironment(const QString &record) const;
    QByteArray recordedInput(const QString &record) const;

private:
    QTemporaryDir m_dir;
    QString m_helperFolder;
};
