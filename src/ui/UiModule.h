#pragma once

class QQmlEngine;

// The panel's QML module (Tarn.Ui) is linked in statically; every engine that
// shows the panel is prepared with this first.
namespace UiModule {

void prepare(QQmlEngine &engine);

} // namespace UiModule
