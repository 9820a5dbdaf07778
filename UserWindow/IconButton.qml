import QtQuick 2.12

// A small picture button of the server window's footer.
Item {
    id: button

    property alias source: image.source

    signal clicked()

    width: 28
    height: 24

    Image {
        id: image
        anchors.centerIn: parent
        opacity: mouse.containsMouse ? 0.8 : 1.0
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
