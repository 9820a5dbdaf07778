import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// The floor of the key benchmark: one text field with the focus, as the code window's.
Window {
    visible: true
    width: 400
    height: 300
    title: "Floor"

    TextField {
        x: 72
        y: 131
        width: 256
        height: 38
        font.pixelSize: 20
        font.family: "Arial"
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        focus: true
    }
}
