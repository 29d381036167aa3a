import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Refresh and Sign out while signed in (Refresh also while the keychain
// could not be read), then Quit, pushed to the right.
Rectangle {
    id: footer

    required property bool showsAccountActions
    required property bool showsRefresh

    signal refreshClicked
    signal signOutClicked
    signal quitClicked

    color: TarnPalette.roomDeep
    implicitHeight: row.implicitHeight + 2 * 9

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 8

        FooterButton {
            objectName: "refreshButton"
            visible: footer.showsRefresh
            symbol: "arrow.clockwise"
            label: "Refresh"
            onClicked: footer.refreshClicked()
        }
        FooterButton {
            objectName: "signOutButton"
            visible: footer.showsAccountActions
            label: "Sign out"
            onClicked: footer.signOutClicked()
        }
        Item {
            Layout.fillWidth: true
        }
        FooterButton {
            objectName: "quitButton"
            label: "Quit TARN"
            textColor: TarnPalette.ink
            chipColor: TarnPalette.panelAlt
            textWeight: Font.DemiBold
            chipPadding: 11
            onClicked: footer.quitClicked()
        }
    }
}
