import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The choice of exit address while connected.
Item {
    id: root

    property alias combo: combo
    // The list of the last setPublicIps.
    property var addresses: []

    signal addressChosen(string address)

    width: 256
    height: 80
    state: "disabled"

    function setAddresses(list, index) {
        addresses = list
        state = "enabled"
        combo.model = addresses
        combo.currentIndex = index
    }

    function selectAddress(address) {
        combo.currentIndex = addresses.indexOf(address)
    }

    onStateChanged: {
        if (state === "enabled") {
            combo.model = addresses
        } else if (state === "disabled") {
            combo.model = []
        } else if (state === "sync") {
            combo.model = [qsTr("Synchronizing...")]
            combo.currentIndex = 0
        }
    }

    Text {
        x: 0
        y: 23
        width: Math.max(115, implicitWidth)
        height: 13
        font.family: "Arial"
        font.pointSize: 9
        color: root.state === "enabled" ? "black" : "grey"
        text: qsTr("Select IP-address") + ":"
    }

    ComboBox {
        id: combo
        objectName: "ipCombo"
        anchors.bottom: parent.bottom
        width: 256
        height: 38
        enabled: root.state === "enabled"
        model: []

        onActivated: root.addressChosen(textAt(index))

        contentItem: Text {
            leftPadding: 12
            width: 175
            font.family: "Arial"
            font.pointSize: 12
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: combo.enabled ? "black" : "#5b6670"
            text: combo.displayText
        }

        indicator: Canvas {
            x: combo.width - width - 12
            y: (combo.height - height) / 2
            width: 10
            height: 8
            contextType: "2d"
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.moveTo(0, 0)
                ctx.lineTo(width, 0)
                ctx.lineTo(width / 2, height)
                ctx.closePath()
                ctx.fillStyle = "black"
                ctx.fill()
            }
        }

        background: Rectangle {
            implicitWidth: 256
            implicitHeight: 38
            radius: 4
            border.color: "#d2d7dc"
            border.width: combo.activeFocus ? 2 : 1
            color: combo.enabled ? "white" : "#edf3f9"

            FocusMark {
                shown: combo.visualFocus
            }
        }
    }

    states: [
        State { name: "enabled" },
        State { name: "disabled" },
        State { name: "sync" },
        State { name: "changingIp" }
    ]
}
