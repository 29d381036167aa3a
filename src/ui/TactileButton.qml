import QtQuick
import Tarn.Ui

// A button with the tactile feel: the face (the one child) brings its own
// fill, border and size; the button adds no background or disabled look.
// Every button is a tab stop with a focus ring, and Space, Enter and Return
// press it; its `text` is what a screen reader says.
TactileControl {
    id: button

    property bool tactile: true
    // The face's corner radius, which the focus ring follows at a distance.
    property real faceRadius: 8
    readonly property TactileFeel feel: TactileFeel {
        control: button
        tactile: button.tactile
        faceRadius: button.faceRadius
    }
}
