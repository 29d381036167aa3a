#pragma once

#include <QObject>
#include <QString>

#include <optional>

class TarnAppModel;

namespace ctl {

// Remembers the last notice and the last error the model published since
// the last restart. A flow can publish an error and clear it again in a later
// step (a failed tunnel start followed by the overview refresh), and a notice
// clears itself after a few seconds, so the values at the end of an
// operation are not enough.
class NoticeRecorder
{
public:
    explicit NoticeRecorder(TarnAppModel *model);

    void restart();
    std::optional<QString> notice() const { return m_notice; }
    std::optional<QString> error() const { return m_error; }

private:
    QObject m_context;
    std::optional<QString> m_notice;
    std::optional<QString> m_error;
};

} // namespace ctl
