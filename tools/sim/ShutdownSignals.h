#pragma once

#include <QObject>

class QSocketNotifier;

namespace sim {

// Turns SIGTERM and SIGINT into the `received` signal on the event loop.
// The handler only writes one byte to a pipe; everything else happens in Qt.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace sim
