import QtQuick
import QtQuick.Templates as T
import Tarn.Ui

// The press effect of every tactile button: while pressed the face shrinks to
// 97.5 % and fades to 88 % on a quick spring. With reduce motion the face only
// fades, at once. The face (contentItem, or the one child) brings its own
// fill, border and size; the button adds no background or disabled look.
// A plain button (tactile: false) keeps the face still. Every button is a tab
// stop with a focus ring, and Space, Enter and Return press it; its `text`
// is what a screen reader says.
T.AbstractButton {
    id: button

    default property Item face
    property bool tactile: true
    // The face's corner radius, which the focus ring follows at a distance.
    property real faceRadius: 8
    readonly property Item focusRing: Rectangle {
        parent: button
        z: 1
        anchors.fill: parent
        anchors.margins: -3
        radius: button.faceRadius + 3
        color: "transparent"
        border.width: 2
        border.color: TarnPalette.accent
        visible: button.visualFocus
    }
    // 0 at rest, 1 pressed; the spring carries the face between them.
    property real pressAmount: button.pressed && button.tactile ? 1 : 0

    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    contentItem: button.face

    Behavior on pressAmount {
        enabled: !Motion.reduceMotion
        NumberAnimation {
            duration: Motion.tactileDuration
            easing: Motion.tactileEasing
        }
    }

    Binding {
        target: button.contentItem
        property: "scale"
        value: Motion.reduceMotion ? 1 : 1 - (1 - Motion.pressedScale) * button.pressAmount
    }
    Binding {
        target: button.contentItem
        property: "opacity"
        value: Motion.reduceMotion ? (button.pressed && button.tactile ? Motion.pressedOpacity : 1)
                                   : 1 - (1 - Motion.pressedOpacity) * button.pressAmount
    }
}
