// Where the panel's first frame goes, in the app's own process, on the
// display given (Xvfb in tools/bench/run.sh): the app's model as the app
// builds it, then for a few opens in a row
//   - the panel built (its engine, the QML module, the whole view made),
//   - from show() to the first frame on screen,
// each beside a bare Qt Quick window with one rectangle built and shown in
// the same process, the floor. Prints figures and their ratios to the floor.
#include "PanelWindow.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

double msOf(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds from show() to the window's first swapped frame.
double firstFrameMs(QQuickWindow &window, const std::function<void()> &show)
{
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::SingleShotConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    show();
    loop.exec();
    return msOf(timer);
}

struct Floor {
    double buildMs = 0;
    double frameMs = 0;
};

Floor bareWindow()
{
    QElapsedTimer timer;
    timer.start();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { width: 360; height: 640; color: '#18181b' }", QUrl());
    std::unique_ptr<QQuickItem> rectangle(qobject_cast<QQuickItem *>(component.create()));
    QQuickWindow window;
    window.resize(360, 640);
    rectangle->setParentItem(window.contentItem());
    Floor floor;
    floor.buildMs = msOf(timer);
    floor.frameMs = firstFrameMs(window, [&] { window.show(); });
    rectangle.reset();
    return floor;
}

} // namespace

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn"));
    TarnAppModel model { TarnAppModel::Dependencies() };
    QCoro::waitFor(model.untilBootstrapped());

    // The process's first Qt Quick window pays for what any first window
    // does (the renderer, the fonts); the floor goes first and takes that.
    const Floor warmUp = bareWindow();
    std::printf("bare window, first in the process: built %6.1f ms, first frame %6.1f ms\n", warmUp.buildMs,
                warmUp.frameMs);
    for (int open = 1; open <= 3; ++open) {
        const Floor floor = bareWindow();
        QElapsedTimer timer;
        timer.start();
        auto panel = std::make_unique<PanelWindow>(model, PanelWindow::Style::Popup);
        const double buildMs = msOf(timer);
        const double frameMs = firstFrameMs(*panel, [&] { panel->showNextTo({}); });
        std::printf("open %d: panel built %6.1f ms (%5.1f x the bare window's %5.1f), first frame %6.1f ms "
                    "(%5.1f x its %5.1f)\n",
                    open, buildMs, buildMs / floor.buildMs, floor.buildMs, frameMs, frameMs / floor.frameMs,
                    floor.frameMs);
        panel.reset();
        QCoreApplication::processEvents();
    }
    return 0;
}
