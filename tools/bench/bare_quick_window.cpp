// The memory floor for the benchmark: a bare Qt Quick window drawing one
// rectangle, the size of the panel, with the renderer the app uses.
#ifdef BARE_WINDOW_IN_WIDGET_APP
#include <QApplication>
using Application = QApplication;
#else
#include <QGuiApplication>
using Application = QGuiApplication;
#endif
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Application app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { width: 360; height: 640; color: '#18181b' }", QUrl());
    auto *rectangle = qobject_cast<QQuickItem *>(component.create());
    if (!rectangle)
        return 1;
    QQuickWindow window;
    window.setTitle(QStringLiteral("bare"));
    window.resize(360, 640);
    rectangle->setParentItem(window.contentItem());
    window.show();
    return app.exec();
}
