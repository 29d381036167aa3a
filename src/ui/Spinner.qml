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

    // Where each dot sits and how strongly it shows, for a ring of this size.
    function dots(count: int, size: real, colour: color): var {
        const dotSize = size / 5
        const result = []
        for (let index = 0; index < count; ++index) {
            const angle = 2 * Math.PI * index / count
            result.push({
                "x": size / 2 + (size / 2 - dotSize / 2) * Math.sin(angle) - dotSize / 2,
                "y": size / 2 - (size / 2 - dotSize / 2) * Math.cos(angle) - dotSize / 2,
                "size": dotSize,
                "opacity": 0.25 + 0.75 * index / count,
                "colour": colour
            })
        }
        return result
    }

    Repeater {
        model: spinner.dots(spinner.dotCount, spinner.width, spinner.color)
        delegate: Surface {
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: modelData.size
            height: width
            radius: width / 2
            borderWidth: 0
            fillColor: modelData.colour
            opacity: modelData.opacity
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
