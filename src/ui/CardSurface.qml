import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The card surface: rows stacked and leading-aligned, 11 of padding, on a
// ground fill with a hairline border. Each card sets its own `spacing`.
ContentControl {
    id: card

    default property alias rows: column.data
    property alias spacing: column.spacing

    horizontalPadding: 11
    verticalPadding: 11

    background: Surface {
        fillColor: TarnPalette.ground
        radius: 11
    }
    contentItem: ColumnLayout {
        id: column
    }
}
