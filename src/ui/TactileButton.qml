import QtQuick
import QtQuick.Templates as T
import Tarn.Ui

// A button with the tactile feel: the face (contentItem, or the one child)
// brings its own fill, border and size; the button adds no background or
// disabled look. Every button is a tab stop with a focus ring, and Space,
// Enter and Return press it; its `text` is what a screen reader says.
T.AbstractButton {
    id: button

    default property Item face
    property bool tactile: true
    // The face's corner radius, which the focus ring follows at a distance.
    property real faceRadius: 8
    readonly property TactileFeel feel: TactileFeel {
        control: button
        tactile: button.tactile
        faceRadius: button.faceRadius
    }

    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text
    // A screen reader's Press is the click; Qt's own does nothing here.
    Accessible.onPressAction: {
        if (button.enabled)
            button.clicked()
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    contentItem: button.face
}
