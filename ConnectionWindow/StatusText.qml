import QtQuick 2.12

// The status line shown while a code is being processed.
Item {
    width: 290
    height: 45

    Text {
        objectName: "statusText"
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 12
        font.weight: Font.Thin
        font.family: "Arial"
        text: qsTr("Reciving servers list...")
    }
}
