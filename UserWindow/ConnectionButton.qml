import QtQuick 2.12
import "../mainQml"

// Connects, cancels a connection under way, or disconnects.
BaseButton {
    id: button

    width: 256
    height: 40
    state: "disconnected"

    states: [
        State {
            name: "disconnected"
            PropertyChanges { target: button; color: "#79bc00"; textColor: "white"; hoverColor: "#9fed2e"; text: qsTr("Connect") }
        },
        State {
            name: "connecting"
            PropertyChanges { target: button; color: "#fec500"; textColor: "black"; hoverColor: "#ffd955"; text: qsTr("Cancel") }
        },
        State {
            name: "connected"
            PropertyChanges { target: button; color: "#c50d0a"; textColor: "white"; hoverColor: "#db4b4b"; text: qsTr("Disable") }
        }
    ]
}
