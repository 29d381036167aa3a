import QtQuick
import Tarn.Ui

// A small indeterminate progress indicator: a ring of fading dots that turns
// while it is visible.
Item {
    id: spinner

    property color color: TarnPalette.ink
    readonly property int dotCount: 8

    implicitWidth: Type.px(Type.body)
    implicitHeight: implicitWidth

    Repeater {
        model: spinner.dotCount
        delegate: Surface {
            required property int index
            readonly property real angle: 2 * Math.PI * index / spinner.dotCount
            width: spinner.width / 5
            height: width
            radius: width / 2
            borderWidth: 0
            fillColor: spinner.color
            opacity: 0.25 + 0.75 * index / spinner.dotCount
            x: spinner.width / 2 + (spinner.width / 2 - width / 2) * Math.sin(angle) - width / 2
            y: spinner.height / 2 - (spinner.height / 2 - height / 2) * Math.cos(angle) - height / 2
        }
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}
