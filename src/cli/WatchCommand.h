#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class TarnAppModel;

namespace ctl {

// What one line of `watch` says; a new line only when this changes.
struct WatchSnapshot {
    QString state;
    QString regionId;
    QString noReply;
    bool reconnecting = false;
    bool blocking = false;
    std::optional<QString> error;

    friend bool operator==(const WatchSnapshot &, const WatchSnapshot &) = default;
};

WatchSnapshot watchSnapshot(const TarnAppModel &model);
// One line, without its newline: words for a person, or a JSON object.
QString watchLine(const WatchSnapshot &snapshot, const QDateTime &at, bool json);

// Runs the model, healing included, printing a line per change, until
// SIGINT or SIGTERM; answers the exit status.
QCoro::Task<int> runWatch(TarnAppModel *model, bool json, std::function<void(const QString &line)> print);

} // namespace ctl
