#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// What the tests' stand-ins for the root helper share: the machine kept in
// files next to the script, changed by each verb as the real helper changes
// it, and the status report printed after every verb.
namespace fakehelper {

// Runs after the stand-in has set "here" (its folder) and "input" (a file
// with what it read on standard input), and defined "wg_quick up|down",
// whose exit status is the tool's. Like the real helper, the tool's output
// goes to standard error, so standard output carries only the report.
inline constexpr char protocolScript[] = R"sh(
tunnel_state() { cat "$here/tunnel.state" 2>/dev/null || echo down; }
block_state() { cat "$here/block.state" 2>/dev/null || echo off; }
locked_down() { [ -f "$here/lockdown.state" ]; }
verb="$1"
if { [ "$verb" = open-service ] || [ "$verb" = lockdown-on ]; } && [ -s "$input" ]; then
    printf '%s %s\n' "$verb" "$(cat "$input")" >> "$here/helper.log"
else
    printf '%s\n' "$verb" >> "$here/helper.log"
fi
status=0
case "$verb" in
up)
    # An armed start loads the block first and keeps it when the start fails.
    if locked_down || [ "$2" = armed ]; then
        echo held > "$here/block.state"
    else
        echo off > "$here/block.state"
    fi
    wg_quick up >&2
    status=$?
    if [ "$status" -eq 0 ]; then echo up; else echo down; fi > "$here/tunnel.state"
    ;;
down)
    if [ "$(tunnel_state)" = up ]; then
        wg_quick down >&2
        status=$?
        if [ "$status" -eq 0 ]; then echo down > "$here/tunnel.state"; fi
    else
        echo 'tarn-helper: no tunnel of ours is up' >&2
    fi
    if locked_down; then echo held; else echo off; fi > "$here/block.state"
    ;;
hold)
    # The tunnel goes; the block stays exactly as it is.
    if [ "$(tunnel_state)" = up ]; then
        wg_quick down >&2
        status=$?
        if [ "$status" -eq 0 ]; then echo down > "$here/tunnel.state"; fi
    fi
    ;;
release) if locked_down; then echo held; else echo off; fi > "$here/block.state" ;;
lockdown-on)
    cat "$input" > "$here/lockdown.state"
    echo held > "$here/block.state"
    ;;
lockdown-off)
    rm -f "$here/lockdown.state"
    if [ "$(tunnel_state)" != up ]; then echo off > "$here/block.state"; fi
    ;;
arm) echo held > "$here/block.state" ;;
status|open-service|close-service) ;;
*)
    echo 'tarn-helper: usage: tarn-helper up|down|hold|release|arm|status|open-service|close-service' >&2
    exit 1
    ;;
esac
if [ "$(tunnel_state)" = up ]; then
    echo 'tunnel up 7'
    if [ -f "$here/handshake.state" ]; then cat "$here/handshake.state"; fi
else
    echo 'tunnel down'
fi
echo "block $(block_state)"
if locked_down; then echo 'lockdown on'; fi
if [ -f "$here/foreign.state" ]; then sed 's/^/foreign /' "$here/foreign.state"; fi
exit "$status"
)sh";

inline void writeState(const QString &folder, const QString &file, const QByteArray &content)
{
    QFile out(QDir(folder).filePath(file));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(content);
}

inline QByteArray readState(const QString &folder, const QString &file)
{
    QFile in(QDir(folder).filePath(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll().trimmed() : QByteArray();
}

// Our tunnel as the next report will show it.
inline void setTunnelUp(const QString &folder, bool up)
{
    writeState(folder, QStringLiteral("tunnel.state"), up ? "up\n" : "down\n");
}

inline bool tunnelUp(const QString &folder)
{
    return readState(folder, QStringLiteral("tunnel.state")) == "up";
}

// "off", "held" or "missing" (the rules removed behind the helper's back).
inline void setBlock(const QString &folder, const QString &block)
{
    writeState(folder, QStringLiteral("block.state"), block.toUtf8() + '\n');
}

inline QString block(const QString &folder)
{
    const QByteArray state = readState(folder, QStringLiteral("block.state"));
    return state.isEmpty() ? QStringLiteral("off") : QString::fromUtf8(state);
}

// Other WireGuard interfaces the report names.
inline void setForeign(const QString &folder, const QStringList &names)
{
    writeState(folder, QStringLiteral("foreign.state"),
               names.isEmpty() ? QByteArray() : names.join(u'\n').toUtf8() + '\n');
}

// The handshake lines the report carries while the tunnel is up ("handshake
// 240\nkeepalive 25\n"); none when empty.
inline void setHandshake(const QString &folder, const QByteArray &lines)
{
    writeState(folder, QStringLiteral("handshake.state"), lines);
}

// Every verb so far, oldest first; open-service with what it was handed.
inline QStringList verbs(const QString &folder)
{
    return QString::fromUtf8(readState(folder, QStringLiteral("helper.log"))).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace fakehelper
