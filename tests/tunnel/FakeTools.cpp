/*
 * Builds shell scripts and plain files in a temporary folder, then reads back what the scripts
 * left there. The script writers go through writeScript, which puts a recording preamble before
 * the body and hands the text to writeFile. Reader methods find a script's traces by its record
 * name, not by its path. The helper's simulated state is reached through m_helperFolder, which
 * writeHelper sets, so call that before the helper setters and getters.
 */
#include "FakeTools.h"

#include "FakeRootHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// m_dir must be declared ahead of m_helperFolder, because its path is read here. Until writeHelper
// runs, the helper folder is the temporary root.
FakeTools::FakeTools()
    : m_helperFolder(m_dir.path())
{ }

QString FakeTools::writeScript(const QString &relative, const QString &record, const QString &body)
{
    // Both records sit directly under the temporary root, and ">" truncates them, so a second run
    // under the same name replaces the first.
    const QString argsFile = path(record + QStringLiteral(".args"));
    const QString envFile = path(record + QStringLiteral(".env"));
    // env -0 keeps values with line breaks apart.
    const QString text = QStringLiteral("#!/bin/sh\n"
                                        "printf '%s\\0' \"$@\" > '%1'\n"
                                        "/usr/bin/env -0 > '%2'\n")
                             .arg(argsFile, envFile)
        + body + u'\n';
    // The body is joined on after arg(), so a "%1" inside it stays as written.
    return writeFile(relative, text.toUtf8());
}

QString FakeTools::writeFile(const QString &relative, const QByteArray &content)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // The folder may be missing or read-only; callers then get a null string instead of a path.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    out.write(content);
    out.close();
    // Only content starting with "#!" becomes executable; other files keep default permissions,
    // which lets a test write a tool that cannot start.
    if (content.startsWith("#!"))
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                           | QFile::ReadOther | QFile::ExeOther);
    return file;
}

QString FakeTools::writeWgQuick(const QString &relative, const QString &upBody, const QString &downBody)
{
    // A body that does not exit itself falls through to exit 99, as does any verb other than up or
    // down.
    return writeScript(
        relative, QStringLiteral("wg-quick"),
        QStringLiteral("case \"$1\" in\nup)\n%1\n;;\ndown)\n%2\n;;\nesac\nexit 99").arg(upBody, downBody));
}

QString FakeTools::writeHelper(const QString &relative, const QString &upBody, const QString &downBody)
{
    m_helperFolder = QFileInfo(path(relative)).absolutePath();
    // Each body in a subshell, so that its exit ends only the tool's run.
    const QString start
        = QStringLiteral("here=\"$(dirname \"$0\")\"\n"
                         "input='%1'\n"
                         "cat > \"$input\"\n"
                         "wg_quick() {\ncase \"$1\" in\nup)\n(\n%2\n)\n;;\ndown)\n(\n%3\n)\n;;\nesac\n}\n")
              .arg(path(QStringLiteral("helper.stdin")), upBody, downBody);
    return writeScript(relative, QStringLiteral("helper"), start + QString::fromUtf8(fakehelper::protocolScript));
}

void FakeTools::setHelperTunnelUp(bool up)
{
    fakehelper::setTunnelUp(m_helperFolder, up);
}

bool FakeTools::helperTunnelUp() const
{
    return fakehelper::tunnelUp(m_helperFolder);
}

void FakeTools::setHelperBlock(const QString &block)
{
    fakehelper::setBlock(m_helperFolder, block);
}

QString FakeTools::helperBlock() const
{
    return fakehelper::block(m_helperFolder);
}

void FakeTools::setHelperForeign(const QStringList &names)
{
    fakehelper::setForeign(m_helperFolder, names);
}

QStringList FakeTools::helperVerbs() const
{
    return fakehelper::verbs(m_helperFolder);
}

QString FakeTools::writePkexec(const QString &relative, const QString &body)
{
    return writeScript(relative, QStringLiteral("pkexec"), body);
}

QString FakeTools::writeBlockingWgQuick(const QString &relative)
{
    // Polls every 20 ms for a file named "release". The file stays once written, so later runs
    // return at once.
    const QString wait
        = QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\nexit 0").arg(path(QStringLiteral("release")));
    return writeWgQuick(relative, wait, wait);
}

void FakeTools::release()
{
    writeFile(QStringLiteral("release"), QByteArray());
}

bool FakeTools::wasRun(const QString &record) const
{
    return QFileInfo::exists(path(record + QStringLiteral(".args")));
}

QStringList FakeTools::recordedArguments(const QString &record) const
{
    QFile file(path(record + QStringLiteral(".args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray &argument : file.readAll().split('\0'))
        arguments << QString::fromUtf8(argument);
    arguments.removeLast(); // after the final NUL
    return arguments;
}

QMap<QString, QString> FakeTools::recordedEnvironment(const QString &record) const
{
    QFile file(path(record + QStringLiteral(".env")));
    QMap<QString, QString> environment;
    if (!file.open(QIODevice::ReadOnly))
        return environment;
    for (const QByteArray &entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        // Cuts at the first "=", so "A=b=c" gives A with "b=c"; the empty piece after the final
        // NUL has none and is skipped.
        if (equals > 0)
            environment.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    return environment;
}

QByteArray FakeTools::recordedInput(const QString &record) const
{
    QFile file(path(record + QStringLiteral(".stdin")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
