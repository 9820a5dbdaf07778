import QtQuick 2.12
import "../mainQml"

// The code window's Enter button.
BaseButton {
    id: button

    readonly property string defText: qsTr("Enter")
    readonly property string conText: qsTr("Entering...")

    signal touch()

    width: 256
    height: 40
    text: defText
    color: "#3dc800"

    onClicked: {
        state = "entering"
        touch()
    }

    states: [
        State {
            name: "default"
            PropertyChanges { target: button; text: defText; enabled: true; color: "#3dc800" }
        },
        State {
            name: "entering"
            PropertyChanges { target: button; text: conText; enabled: false; color: "#adb8be" }
        }
    ]
}
