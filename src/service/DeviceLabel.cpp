/*
 * Works out the name a device is registered under. computerName supplies the machine's own name,
 * and choose takes a given label or that name, trims it and cuts it by graphemes, so that a
 * character built from several code units is not split.
 */
#include "DeviceLabel.h"

#include <QFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>

namespace DeviceLabel {

namespace {

    QString firstGraphemes(const QString &text, qsizetype count)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype end = 0;
        for (qsizetype taken = 0; taken < count; ++taken) {
            const qsizetype next = finder.toNextBoundary();
            // There is no further boundary: the text has fewer graphemes than asked for and comes
            // back whole.
            if (next < 0)
                return text;
            end = next;
        }
        return text.left(end);
    }

    // Undoes the quoting of an env-file value: "..." with backslash escapes, or '...'.
    QString unquote(const QString &raw)
    {
        QString value = raw.trimmed();
        // The size check keeps a lone quote, which is both front and back, from counting as a
        // pair.
        if (value.size() >= 2 && value.front() == u'\'' && value.back() == u'\'')
            return value.mid(1, value.size() - 2);
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
            QString result;
            const QString inner = value.mid(1, value.size() - 2);
            for (qsizetype i = 0; i < inner.size(); ++i) {
                // The backslash is dropped and the character after it kept, so a\"b becomes a"b; a
                // backslash at the very end stays.
                if (inner.at(i) == u'\\' && i + 1 < inner.size())
                    ++i;
                result += inner.at(i);
            }
            return result;
        }
        return value;
    }

} // namespace

QString choose(const std::optional<QString> &given, const std::optional<QString> &computerName)
{
    // A given label that is blank ends as the fallback, not as the computer's name, because
    // value_or looks only at whether one was given.
    const QString trimmed = given.value_or(computerName.value_or(QString::fromLatin1(fallback))).trimmed();
    if (trimmed.isEmpty())
        return QString::fromLatin1(fallback);
    return firstGraphemes(trimmed, maximumLength);
}

std::optional<QString> prettyHostName(const QString &machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QString key = QStringLiteral("PRETTY_HOSTNAME=");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(key))
            return unquote(line.mid(key.size()));
    }
    return std::nullopt;
}

std::optional<QString> computerName()
{
    // A blank pretty name counts as absent, so the host name gets its turn.
    if (auto pretty = prettyHostName(QStringLiteral("/etc/machine-info")); pretty && !pretty->trimmed().isEmpty())
        return pretty;
    const QString hostName = QSysInfo::machineHostName();
    if (hostName.isEmpty())
        return std::nullopt;
    return hostName;
}

} // namespace DeviceLabel
