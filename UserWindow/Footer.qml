import QtQuick 2.12

// The server window's bottom band: the version, the order and support pages, the settings.
Rectangle {
    id: footer

    property alias settings: settingsButton

    signal orderClicked()
    signal supportClicked()

    width: 290
    height: 40
    color: "#dae1e7"

    Text {
        objectName: "versionText"
        x: 20
        y: 13
        font.pixelSize: 12
        color: "black"
        text: qsTr("Tarnwick VPN ") + Qt.application.version
    }

    IconButton {
        objectName: "orderButton"
        x: 168
        y: 8
        source: "../images/buy.png"
        onClicked: footer.orderClicked()
    }

    IconButton {
        objectName: "supportButton"
        x: 210
        y: 8
        source: "../images/support.ico"
        onClicked: footer.supportClicked()
    }

    IconButton {
        id: settingsButton
        objectName: "settingsButton"
        x: 249
        y: 8
        source: "../images/setting.png"
    }
}
