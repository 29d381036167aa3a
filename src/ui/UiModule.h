#pragma once

class QQmlEngine;

// The panel's QML module (Tarn.Ui) is linked in statically; every engine that
// shows the panel is prepared with this first, before it loads anything: it
// also limits what the engine may fetch to the app's own resources.
namespace UiModule {

void prepare(QQmlEngine &engine);

} // namespace UiModule
