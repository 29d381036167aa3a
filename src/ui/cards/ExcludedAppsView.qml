import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// "Apps outside the tunnel": the user's programs running outside it, each
// with a way back in, and the installed applications to start one so.
ColumnLayout {
    id: view

    required property ExcludedApps apps
    property bool choosing: false

    spacing: 5

    // Each row carries the list, as a delegate reaches nothing outside it.
    function rowsFor(items) {
        return items.map(item => ({ "item": item, "apps": view.apps }))
    }

    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        text: view.apps.summary === "" ? "Apps outside the tunnel"
                                       : "Apps outside the tunnel: " + view.apps.summary
        font.pointSize: Type.label
        font.weight: Font.DemiBold
        color: TarnPalette.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Text {
        textFormat: Text.PlainText
        objectName: "excludedAppsUnavailable"
        Layout.fillWidth: true
        visible: view.apps.unavailableText !== ""
        text: view.apps.unavailableText
        font.pointSize: Type.caption
        color: TarnPalette.negative
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        model: view.rowsFor(view.apps.programs)

        RowLayout {
            id: programRow
            required property var modelData
            readonly property var program: modelData.item
            readonly property ExcludedApps apps: modelData.apps
            objectName: "excludedProgram_" + program.pid
            Layout.fillWidth: true
            spacing: 8

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: programRow.program.name + " (" + programRow.program.pid + ")"
                font.pointSize: Type.label
                color: TarnPalette.ink
                elide: Text.ElideRight
                Accessible.role: Accessible.ListItem
                Accessible.name: programRow.program.name + ", process " + programRow.program.pid
                    + ", outside the tunnel"
            }
            ChipButton {
                objectName: "putBackButton_" + programRow.program.pid
                label: "Put back"
                Accessible.name: "Put " + programRow.program.name + " back in the tunnel"
                onClicked: programRow.apps.stop(programRow.program.pid)
            }
        }
    }

    ChipButton {
        objectName: "launchExcludedButton"
        enabled: view.apps.unavailableText === ""
        label: view.choosing ? "Close the list" : "Launch an app outside the tunnel…"
        onClicked: {
            if (!view.choosing)
                view.apps.refresh();
            view.choosing = !view.choosing;
        }
    }

    Repeater {
        model: view.choosing ? view.rowsFor(view.apps.applications) : []

        ChipButton {
            id: appButton
            required property var modelData
            readonly property var application: modelData.item
            readonly property ExcludedApps apps: modelData.apps
            objectName: "launchApp_" + application.id
            Layout.fillWidth: true
            label: application.name
            Accessible.name: "Launch " + application.name + " outside the tunnel"
            onClicked: {
                appButton.apps.launch(appButton.application.id);
                appButton.apps.refresh();
            }
        }
    }
}
