import QtQuick

Item {
    required property var model
    required property var wg
    required property var panel

    implicitHeight: 40
}
