import QtQuick 2.12
import QtQuick.Controls 2.12

// The Autostart and Remember boxes of the code window.
Item {
    property alias autostart: autostart
    property alias remember: remember

    // The user ticked or cleared a box.
    signal autostartClicked(bool checked)
    signal rememberClicked(bool checked)

    width: 290
    height: 45

    CheckBox {
        id: autostart
        objectName: "autostartBox"
        x: 45
        y: 12
        width: 120
        padding: 0
        text: qsTr("Autostart")
        font.family: "Arial"
        onClicked: autostartClicked(checked)
    }

    CheckBox {
        id: remember
        objectName: "rememberBox"
        x: autostart.x + autostart.width
        y: 12
        width: 100
        padding: 0
        text: qsTr("Remember")
        font.family: "Arial"
        onClicked: rememberClicked(checked)
    }
}
