import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// "Check for leaks" and, once it has run, one line per check with its
// result and detail, as tarnctl check prints them.
ColumnLayout {
    id: view

    required property LeakCheckModel leakCheck

    spacing: 5

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        ChipButton {
            objectName: "checkLeaksButton"
            label: view.leakCheck.actionLabel
            enabled: !view.leakCheck.isChecking
            onClicked: view.leakCheck.startCheck()
        }
        Text {
            textFormat: Text.PlainText
            objectName: "leakCheckSummary"
            Layout.fillWidth: true
            text: view.leakCheck.summary
            font.pointSize: Type.label
            font.weight: Font.DemiBold
            color: view.leakCheck.allPassed ? TarnPalette.positive : TarnPalette.negative
            elide: Text.ElideRight
        }
        ChipButton {
            objectName: "dismissLeakCheckButton"
            visible: view.leakCheck.hasResult
            label: "Hide"
            onClicked: view.leakCheck.dismiss()
        }
    }

    Repeater {
        model: view.leakCheck.items

        Surface {
            id: checkRow
            required property var modelData
            objectName: "leakCheck_" + modelData.key
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.title + ", " + modelData.verdictText + ", " + modelData.detail
            Layout.fillWidth: true
            fillColor: TarnPalette.panel
            borderWidth: 0
            radius: 7
            implicitHeight: rowLayout.implicitHeight + 12

            ColumnLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.leftMargin: 9
                anchors.rightMargin: 9
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 1

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: checkRow.modelData.title
                        font.pointSize: Type.label
                        font.weight: Font.Medium
                        color: TarnPalette.ink
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "leakCheckVerdict_" + checkRow.modelData.key
                        text: checkRow.modelData.verdictText
                        font.pointSize: Type.label
                        font.weight: Font.DemiBold
                        color: checkRow.modelData.failed ? TarnPalette.negative : TarnPalette.inkSecondary
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "leakCheckDetail_" + checkRow.modelData.key
                    Layout.fillWidth: true
                    text: checkRow.modelData.detail
                    font.pointSize: Type.fine
                    color: TarnPalette.inkMuted
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
