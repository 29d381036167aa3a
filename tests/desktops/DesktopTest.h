#pragma once

#include "DesktopSession.h"
#include "SimulatorProcess.h"

#include <QObject>
#include <QStringList>

#include <memory>

// A test of the app on one desktop: skipped where the desktop's programs
// are missing; each test function gets the simulator and a desktop of its
// own, and the app's output when it fails.
class DesktopTestCase : public QObject
{
    Q_OBJECT

protected:
    explicit DesktopTestCase(QStringList (*missingPrograms)());

    virtual DesktopSession *makeDesktop() = 0;
    virtual DesktopSession *desktop() const = 0;
    virtual void dropDesktop() = 0;

    std::unique_ptr<SimulatorProcess> m_sim;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

private:
    QStringList (*const m_missingPrograms)();
};

template<typename Desktop> class DesktopTest : public DesktopTestCase
{
protected:
    DesktopTest()
        : DesktopTestCase(&Desktop::missingPrograms)
    { }

    std::unique_ptr<Desktop> m_desktop;

private:
    DesktopSession *makeDesktop() final
    {
        m_desktop = std::make_unique<Desktop>();
        return m_desktop.get();
    }
    DesktopSession *desktop() const final { return m_desktop.get(); }
    void dropDesktop() final { m_desktop.reset(); }
};
