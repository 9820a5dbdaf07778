import QtQuick 2.12

// The common button of the views: a rounded, flat button with a bold label. Space, Return and
// Enter press it while it has the keyboard focus, which a ring around it shows.
KeyButton {
    id: control

    property color color: "#79bc00"
    property color textColor: "white"
    property color hoverColor: "#9fed2e"

    hoverEnabled: true
    padding: 6

    contentItem: Text {
        text: control.text
        font.bold: true
        font.pixelSize: 18
        font.family: "Arial"
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 256
        implicitHeight: 40
        radius: 4
        color: control.hovered && control.enabled ? control.hoverColor : control.color

        FocusMark {
            shown: control.visualFocus
        }
    }
}
