#pragma once

#include <QDebug>
#include <QObject>
#include <QStringList>

class TarnAppModel;

// Writes down every published change of the model, and every state change of
// its tunnel controller, as "field=value" lines in the order they happened.
class ChangeRecorder : public QObject
{
    Q_OBJECT

public:
    explicit ChangeRecorder(TarnAppModel *model);

    // The lines recorded since the last call.
    QStringList take();

private:
    template<typename Signal, typename Render> void watch(Signal signal, const QString &field, Render render);

    TarnAppModel *m_model;
    QStringList m_lines;
};

// Compares two lists of recorded lines and, when they differ, shows both in full.
#define COMPARE_LINES(actual, expected)                                                                                \
    do {                                                                                                               \
        const QStringList actualLines_ = actual;                                                                       \
        const QStringList expectedLines_ = expected;                                                                   \
        if (actualLines_ != expectedLines_)                                                                            \
            qWarning() << "actual:" << actualLines_ << "expected:" << expectedLines_;                                  \
        QCOMPARE(actualLines_, expectedLines_);                                                                        \
    } while (false)
