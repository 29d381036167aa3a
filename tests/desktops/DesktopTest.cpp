/*
 * Qt Test runs init and cleanup around each test function, so simulator and desktop are built anew
 * each time and nothing started for one test reaches the next.
 */
#include "DesktopTest.h"

#include <QTest>

using namespace Qt::StringLiterals;

DesktopTestCase::DesktopTestCase(QStringList (*missingPrograms)())
    : m_missingPrograms(missingPrograms)
{ }

void DesktopTestCase::initTestCase()
{
    const QStringList missing = m_missingPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(u"not installed: "_s + missing.join(u", "_s)));
}

void DesktopTestCase::init()
{
    m_sim = std::make_unique<SimulatorProcess>();
    if (!m_sim->isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
    const QString problem = makeDesktop()->start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void DesktopTestCase::cleanup()
{
    // Read the output before dropDesktop destroys the desktop; the simulator is released after it.
    if (desktop() && QTest::currentTestFailed())
        qWarning().noquote() << "the app said:" << desktop()->appOutput();
    dropDesktop();
    m_sim.reset();
}
