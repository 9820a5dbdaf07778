import QtQuick 2.12

// The keyboard-focus mark of the views' own buttons and fields: a ring around (or, with a
// negative margin, inside) the item it marks, shown while `shown` holds.
Rectangle {
    property bool shown: false
    // How far the ring lies outside the marked item.
    property real margin: 3
    property color ringColor: "#0066ff"

    objectName: "focusMark"
    anchors.fill: parent
    anchors.margins: -margin
    color: "transparent"
    border.width: 2
    border.color: ringColor
    radius: 4 + Math.max(0, margin)
    visible: shown
}
