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

    // Each box is at least as wide as its label; when both do not fit from the left margin,
    // the pair is centred.
    readonly property real pairWidth: autostart.width + remember.width

    CheckBox {
        id: autostart
        objectName: "autostartBox"
        x: Math.min(45, (parent.width - parent.pairWidth) / 2)
        y: 12
        width: Math.max(120, implicitWidth)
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
        width: Math.max(100, implicitWidth)
        padding: 0
        text: qsTr("Remember")
        font.family: "Arial"
        onClicked: rememberClicked(checked)
    }
}
