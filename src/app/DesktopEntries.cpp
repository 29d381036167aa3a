/*
 * Finds .desktop files beneath the data directories and turns each usable one into a name, an icon
 * and an argument list. desktopDataDirectories gives the search order, installedApplications walks
 * it and decides which file stands for an id, readDesktopEntry filters one file, and parseExecLine
 * splits its Exec value. An Exec value is unescaped twice, first by the general string rules when
 * the key is stored and then by the quoting rules, and that order matters. No state is kept
 * between calls, and a rejected file is an empty optional rather than an error.
 */
#include "DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The general escapes every string value may hold.
QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Takes the escaped character along with its backslash, so a doubled backslash followed by
        // s gives one backslash and an s, not a space. An unknown pair such as \; keeps both
        // characters.
        const QChar next = value.at(++i);
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else
            out += QStringLiteral("\\") + next;
    }
    return out;
}

} // namespace

std::optional<QStringList> parseExecLine(const QString &exec, const QString &name, const QString &icon,
                                         const QString &entryPath)
{
    QStringList arguments;
    QString current;
    // Kept apart from current being empty, because an opening quote alone starts an argument: `a
    // "" b` gives three arguments, the middle one empty.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\') {
                if (i + 1 == exec.size())
                    return std::nullopt;
                // Only these four characters may follow a backslash inside quotes; another one
                // rejects the whole line instead of being passed on literally.
                const QChar next = exec.at(++i);
                if (next != u'"' && next != u'`' && next != u'$' && next != u'\\')
                    return std::nullopt;
                current += next;
            } else if (c == u'%') {
                // A field code inside quotes is not allowed; %% is a percent sign.
                if (i + 1 < exec.size() && exec.at(i + 1) == u'%') {
                    current += u'%';
                    ++i;
                } else {
                    return std::nullopt;
                }
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        // Set before the character is judged; the branches below that add no text of their own
        // clear it again.
        inArgument = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'%') {
            if (i + 1 == exec.size())
                return std::nullopt;
            // Takes the code letter along with the percent sign. In `viewer %U` the code leaves
            // nothing behind, so the result is just `viewer`; in `viewer --file=%f` the text
            // before it stays and gives the argument `--file=`.
            const QChar code = exec.at(++i);
            if (code == u'%') {
                current += u'%';
            } else if (QStringLiteral("fFuUdDnNvm").contains(code)) {
                // Files and URLs: none are given.
                if (current.isEmpty() && (i + 1 == exec.size() || exec.at(i + 1) == u' '))
                    inArgument = false;
            } else if (code == u'i') {
                // Its own argument pair, or nothing without an icon.
                if (!current.isEmpty())
                    return std::nullopt;
                // Both arguments are appended here directly, so inArgument is cleared afterwards
                // to keep the next space from adding an empty third one.
                if (!icon.isEmpty())
                    arguments.append({ QStringLiteral("--icon"), icon });
                inArgument = false;
            } else if (code == u'c') {
                // The name is never split again, so one with spaces, such as `Text Editor`, stays
                // a single argument.
                current += name;
            } else if (code == u'k') {
                current += entryPath;
            } else {
                return std::nullopt;
            }
        } else if (c == u'\\' || c == u'`' || c == u'$' || c == u'\'' || c == u'>' || c == u'<' || c == u'|'
                   || c == u'&' || c == u';' || c == u'*' || c == u'?' || c == u'#' || c == u'(' || c == u')') {
            // Reserved characters must be quoted.
            return std::nullopt;
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    // The first argument is the program to start, so an empty or missing Exec value and one that
    // begins with `""` are both refused.
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<DesktopApplication> readDesktopEntry(const QString &path, const QString &id)
{
    QFile file(path);
    // The size is checked before anything is read, so an oversized file never reaches memory;
    // exactly 256 KiB still passes. A missing file fails at open.
    if (file.size() > qint64(256) * 1024 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QMap<QString, QString> keys;
    bool inMain = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        // Trimming also removes the carriage return of files with Windows line endings, which
        // would otherwise spoil the comparisons below.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Other groups, such as the ones for extra actions, have a Name and Exec of their own
            // that must not mix with the main ones.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMain || equals <= 0)
            continue;
        // The first value of a repeated key stands. A translated key such as `Name[de]` is stored
        // under that full text, so it never replaces the plain `Name`.
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
    }
    // Only the exact text `true` counts; a missing key or another spelling is false.
    const auto isTrue = [&](const char *key) { return keys.value(QLatin1String(key)) == QLatin1String("true"); };
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Application") || isTrue("NoDisplay") || isTrue("Hidden")
        || isTrue("Terminal"))
        return std::nullopt;
    const QString name = keys.value(QStringLiteral("Name"));
    const QString icon = keys.value(QStringLiteral("Icon"));
    // An absolute TryExec is tested at that path and another one is searched for on the PATH; an
    // entry without the key is not held back by it.
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    if (name.isEmpty()
        || (!tryExec.isEmpty()
            && (tryExec.startsWith(u'/') ? !QFileInfo(tryExec).isExecutable()
                                         : QStandardPaths::findExecutable(tryExec).isEmpty())))
        return std::nullopt;
    std::optional<QStringList> command = parseExecLine(keys.value(QStringLiteral("Exec")), name, icon, path);
    if (!command)
        return std::nullopt;
    return DesktopApplication { id, name, icon, *command };
}

QList<DesktopApplication> installedApplications(const QStringList &dataDirectories)
{
    QList<DesktopApplication> found;
    QSet<QString> seen;
    for (const QString &data : dataDirectories) {
        const QString folder = data + QStringLiteral("/applications");
        // A data directory without an applications folder simply yields no entries.
        QDirIterator entries(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // The id comes from the path below the folder, so `kde/viewer.desktop` becomes
            // `kde-viewer.desktop` and matches the same relative path in another data directory.
            const QString id = QDir(folder).relativeFilePath(path).replace(u'/', u'-');
            // The first directory's entry of an id stands, even one that hides it.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (std::optional<DesktopApplication> application = readDesktopEntry(path, id))
                found.append(*application);
        }
    }
    // Compares by the user's locale. Entries with equal names may come out in either order, as
    // std::sort is not stable.
    std::sort(found.begin(), found.end(), [](const DesktopApplication &a, const DesktopApplication &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return found;
}

QStringList desktopDataDirectories()
{
    // An unset variable reads as empty, so unset and empty both lead to the default.
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are dropped, since one would turn into `/applications` at the file system root:
    // `/a::/b` gives only `/a` and `/b`. The user's directory comes first so that its entries win
    // in installedApplications.
    return QStringList { home } + system.split(u':', Qt::SkipEmptyParts);
}
