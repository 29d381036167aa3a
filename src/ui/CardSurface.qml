import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarn.Ui

// The card surface: rows stacked and leading-aligned, 11 of padding, on a
// ground fill with a hairline border. Each card sets its own `spacing`.
T.Control {
    id: card

    default property alias rows: column.data

    padding: 11
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Surface {
        fillColor: TarnPalette.ground
        radius: 11
    }
    contentItem: column

    ColumnLayout {
        id: column
        spacing: card.spacing
    }
}
