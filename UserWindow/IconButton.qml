import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// A small picture button of the server window's footer. Space, Return and Enter press it
// while it has the keyboard focus, which a ring around it shows.
KeyButton {
    id: button

    property alias source: image.source

    width: 28
    height: 24
    hoverEnabled: true
    padding: 0

    contentItem: Item {
        Image {
            id: image
            anchors.centerIn: parent
            opacity: button.hovered ? 0.8 : 1.0
        }
    }

    background: Item {
        FocusMark {
            shown: button.visualFocus
            margin: 1
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.NoButton
    }
}
