#pragma once

#include "LeakCheck.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>

class TarnApiClient;
class WireGuardController;

// "Check for leaks": runs every leak check against the live system and
// publishes the outcome for the panel; tarnctl check awaits the same run.
class LeakCheckModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    // "Check for leaks", or "Checking…" while a check runs.
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY isCheckingChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    // One map per check: key, title, verdict ("pass", "fail", "skip"),
    // verdictText (as the panel shows it), failed and detail.
    Q_PROPERTY(QVariantList items READ itemsValue NOTIFY resultChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY resultChanged)
    Q_PROPERTY(bool allPassed READ allPassed NOTIFY resultChanged)

public:
    LeakCheckModel(const TarnApiClient *api, WireGuardController *wireGuard, QObject *parent = nullptr);

    bool isChecking() const { return m_isChecking; }
    QString actionLabel() const;
    bool hasResult() const { return !m_items.isEmpty(); }
    QList<leakcheck::Item> items() const { return m_items; }
    QVariantList itemsValue() const;
    QString summary() const;
    bool allPassed() const { return leakcheck::allPassed(m_items); }

    // Reads the system, asks the helper about the block, and publishes the verdicts.
    QCoro::Task<QList<leakcheck::Item>> check();
    Q_INVOKABLE void startCheck();
    Q_INVOKABLE void dismiss();

    static QString verdictText(leakcheck::Verdict verdict);

Q_SIGNALS:
    void isCheckingChanged();
    void resultChanged();

private:
    const TarnApiClient *m_api;
    WireGuardController *m_wireGuard;
    bool m_isChecking = false;
    QList<leakcheck::Item> m_items;
};
