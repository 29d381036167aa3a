import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// A 1-px rule across the full width.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: TarnPalette.hairlineStrong
}
