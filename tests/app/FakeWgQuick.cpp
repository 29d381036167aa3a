/*
 * Two shell scripts are written into one temporary folder, and both find their files beside
 * themselves. The test steers the wg-quick script through "<verb>.fail" files and reads its runs
 * back from runs.log, while the helper's machine is read and set through the fakehelper functions
 * on the same folder.
 */
#include "FakeWgQuick.h"

#include "FakeRootHelper.h"

#include <QFile>

namespace {

// The run is logged before the failure check, so a verb told to fail still shows up in runs().
constexpr auto script = R"sh(#!/bin/sh
here="$(dirname "$0")"
printf '%s %s\n' "$1" "$2" >> "$here/runs.log"
if [ -f "$here/$1.fail" ]; then
    cat "$here/$1.fail" >&2
    exit 1
fi
exit 0
)sh";

// Stands in for the root helper: runs the fake wg-quick on the user's file when
// it was handed exactly that file's bytes, else on what it was handed. Each
// run keeps its input apart: a status check may run alongside an up.
constexpr auto helperStart = R"sh(#!/bin/sh
here="$(dirname "$0")"
input="$(mktemp "$here/received.XXXXXX")"
cat > "$input"
wg_quick() {
    config="$HOME/.config/tarn/wg0.conf"
    if [ "$1" = up ] && ! cmp -s "$input" "$config"; then
        config="$input"
    fi
    "$here/wg-quick" "$1" "$config"
}
)sh";

void writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace

FakeWgQuick::FakeWgQuick()
{
    writeScript(path(), script);
    // The shell reads from top to bottom, so $input and wg_quick are defined by the time the
    // appended protocol text needs them.
    writeScript(helperPath(), QByteArray(helperStart) + fakehelper::protocolScript);
}

QString FakeWgQuick::path() const
{
    return m_dir.filePath(QStringLiteral("wg-quick"));
}

QString FakeWgQuick::helperPath() const
{
    return m_dir.filePath(QStringLiteral("tarn-helper"));
}

QString FakeWgQuick::stateFolder() const
{
    return m_dir.path();
}

void FakeWgQuick::failVerb(const QString &verb, const QString &message)
{
    // Opening for writing truncates, so a second call replaces the message. An empty message still
    // fails the verb, because the script checks that the file exists.
    QFile file(m_dir.filePath(verb + QStringLiteral(".fail")));
    if (file.open(QIODevice::WriteOnly))
        file.write(message.toUtf8() + '\n');
}

void FakeWgQuick::succeedVerb(const QString &verb)
{
    QFile::remove(m_dir.filePath(verb + QStringLiteral(".fail")));
}

QStringList FakeWgQuick::runs() const
{
    QFile file(m_dir.filePath(QStringLiteral("runs.log")));
    // Before the first run there is no log, which counts as no runs.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeWgQuick::setTunnelUp(bool up)
{
    fakehelper::setTunnelUp(stateFolder(), up);
}

bool FakeWgQuick::tunnelUp() const
{
    return fakehelper::tunnelUp(stateFolder());
}

void FakeWgQuick::setBlock(const QString &block)
{
    fakehelper::setBlock(stateFolder(), block);
}

QString FakeWgQuick::block() const
{
    return fakehelper::block(stateFolder());
}

void FakeWgQuick::setForeign(const QStringList &names)
{
    fakehelper::setForeign(stateFolder(), names);
}

QStringList FakeWgQuick::helperVerbs() const
{
    return fakehelper::verbs(stateFolder());
}
