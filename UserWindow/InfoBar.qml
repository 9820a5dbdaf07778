import QtQuick 2.12
import QtQuick.Controls 2.12

// The connection state with the shield, and the current public address with its location.
Rectangle {
    id: bar

    property string flag: "unknown"
    property string currentIP: "0.0.0.0"
    property string location: qsTr("Location")

    width: 290
    height: 95
    color: "#dae1e7"
    state: "disconnected"

    Text {
        id: stateText
        objectName: "stateText"
        x: 20
        y: 12
        font.family: "Arial"
        font.pointSize: 13
        font.bold: true
        color: "red"
        text: qsTr("Disabled")
    }

    Image {
        id: shield
        objectName: "shield"
        x: 217
        y: 12
        source: "../images/Shield_disconnected.png"
    }

    Image {
        id: flagImage
        objectName: "locationFlag"
        x: 20
        y: 45
        width: 46
        height: 32
        smooth: true
        mipmap: true
        source: bar.flag !== "" ? "../flags64/" + bar.flag + ".png" : ""
    }

    Text {
        id: locationText
        objectName: "locationText"
        x: 78
        y: 43
        width: 135
        elide: Text.ElideRight
        font.family: "Arial"
        font.pointSize: 10
        text: bar.location
        // A place name cut short shows whole in a tooltip.
        ToolTip.visible: locationHover.hovered && truncated
        ToolTip.text: text
        ToolTip.delay: 500

        HoverHandler {
            id: locationHover
        }
    }

    Text {
        id: addressText
        objectName: "addressText"
        x: 78
        y: 62
        width: 135
        elide: Text.ElideRight
        font.family: "Arial"
        font.pointSize: 10
        font.bold: true
        text: bar.currentIP
    }

    // Wraps up to the shield; a longer text gets smaller rather than cut.
    Text {
        id: tunnelText
        objectName: "tunnelText"
        x: 19
        y: 43
        width: shield.x - x - 8
        height: parent.height - y - 2
        wrapMode: Text.WordWrap
        font.family: "Arial"
        font.pixelSize: 14
        minimumPixelSize: 10
        fontSizeMode: Text.Fit
        visible: false
        text: qsTr("Creating an encrypted tunnel...")
    }

    states: [
        State {
            name: "disconnected"
            PropertyChanges { target: stateText; text: qsTr("Disabled"); color: "red" }
            PropertyChanges { target: shield; source: "../images/Shield_disconnected.png" }
        },
        State {
            name: "connecting"
            PropertyChanges { target: stateText; text: qsTr("Connecting"); color: "black" }
            PropertyChanges { target: shield; source: "../images/Shield_loading.png" }
            PropertyChanges { target: flagImage; visible: false }
            PropertyChanges { target: locationText; visible: false }
            PropertyChanges { target: addressText; visible: false }
            PropertyChanges { target: tunnelText; visible: true }
        },
        State {
            name: "connected"
            PropertyChanges { target: stateText; text: qsTr("Connected"); color: "green" }
            PropertyChanges { target: shield; source: "../images/Shield_connected.png" }
        }
    ]
}
