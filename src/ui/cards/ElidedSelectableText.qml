import QtQuick

// One line of a machine string. While it fits it is selectable text; when it
// does not, it is cut with an ellipsis where `elide` says (the copy buttons
// still hand out the whole string).
Item {
    id: line

    property string text
    property int elide: Text.ElideRight
    property font font
    property color color

    readonly property bool fits: metrics.advanceWidth <= width

    // Read out whole, also while cut on screen.
    Accessible.role: Accessible.StaticText
    Accessible.name: line.text
    implicitWidth: metrics.advanceWidth
    implicitHeight: shown.implicitHeight
    clip: true

    TextMetrics {
        id: metrics
        font: line.font
        text: line.text
    }

    TextInput {
        id: selectable
        anchors.fill: parent
        visible: line.fits
        text: line.text
        font: line.font
        color: line.color
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: true
    }

    Text {
        textFormat: Text.PlainText
        id: shown
        anchors.fill: parent
        visible: !line.fits
        text: line.text
        font: line.font
        color: line.color
        elide: line.elide
        maximumLineCount: 1
    }
}
