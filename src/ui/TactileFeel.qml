import QtQuick
import Tarn.Ui

// How every tactile control feels, made inside the control it serves: while
// pressed the face (the control's contentItem) shrinks to 97.5 % and fades to
// 88 % on a quick spring; with reduce motion it only fades, at once. A plain
// control (tactile: false) keeps its face still. A focus ring follows the
// face's corners while the keyboard is on the control.
Item {
    id: feel

    required property TactileControl control
    property bool tactile: true
    property real faceRadius: 8
    readonly property Item focusRing: Rectangle {
        parent: feel.control
        z: 1
        anchors.fill: parent
        anchors.margins: -3
        radius: feel.faceRadius + 3
        color: "transparent"
        border.width: 2
        border.color: TarnPalette.accent
        visible: feel.control.visualFocus
    }
    // 0 at rest, 1 pressed; the spring carries the face between them.
    property real pressAmount: feel.control.pressed && feel.tactile ? 1 : 0

    Behavior on pressAmount {
        enabled: !Motion.reduceMotion
        NumberAnimation {
            duration: Motion.tactileDuration
            easing: Motion.tactileEasing
        }
    }

    Binding {
        target: feel.control.contentItem
        property: "scale"
        value: Motion.reduceMotion ? 1 : 1 - (1 - Motion.pressedScale) * feel.pressAmount
    }
    Binding {
        target: feel.control.contentItem
        property: "opacity"
        value: Motion.reduceMotion ? (feel.control.pressed && feel.tactile ? Motion.pressedOpacity : 1)
                                   : 1 - (1 - Motion.pressedOpacity) * feel.pressAmount
    }
}
