import QtQuick 2.12
import "../mainQml"

// The information panel at the bottom of the code window.
Rectangle {
    width: 290
    height: 168
    color: "#eff3f9"

    signal buyClicked()

    Text {
        x: 28
        y: 21
        width: 234
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 10
        color: "black"
        text: qsTr("To enter the program, enter your code.")
    }

    Text {
        x: 28
        y: 49
        width: 234
        height: 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 10
        color: "black"
        text: qsTr("You can get the code for 1 day for the test for free, and then buy for a longer period at favorable rates.")
    }

    BaseButton {
        objectName: "buyCodeButton"
        x: 20
        y: 108
        width: 256
        height: 40
        text: qsTr("Buy Code")
        color: "#1599d8"
        hoverColor: "#5db3db"
        onClicked: buyClicked()
    }
}
