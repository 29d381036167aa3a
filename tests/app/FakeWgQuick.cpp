#include "FakeWgQuick.h"

#include <QFile>

namespace {

constexpr auto script = R"sh(#!/bin/sh
here="$(dirname "$0")"
printf '%s %s\n' "$1" "$2" >> "$here/runs.log"
if [ -f "$here/$1.fail" ]; then
    cat "$here/$1.fail" >&2
    exit 1
fi
exit 0
)sh";

} // namespace

FakeWgQuick::FakeWgQuick()
{
    QFile file(path());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

QString FakeWgQuick::path() const
{
    return m_dir.filePath(QStringLiteral("wg-quick"));
}

void FakeWgQuick::failVerb(const QString &verb, const QString &message)
{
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
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
