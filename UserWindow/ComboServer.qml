import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The choice of server: each entry shows its flag and its name.
Item {
    id: root

    property alias list: combo
    property alias servers: serversModel
    property alias curtFlag: curtFlag
    // Id of the selected entry, -1 while the list is empty.
    readonly property int serverId: combo.currentIndex >= 0 && combo.currentIndex < serversModel.count
                                    ? serversModel.get(combo.currentIndex).serverId : -1

    signal returnPressed()

    width: 256
    height: 80

    ListModel {
        id: serversModel
    }

    function flagOf(code) {
        return "../flags24/" + (code !== "" ? code : "unknown") + ".png"
    }

    Text {
        x: 0
        y: 23
        width: Math.max(50, implicitWidth)
        height: 13
        font.family: "Arial"
        font.pointSize: 9
        color: combo.enabled ? "black" : "grey"
        text: qsTr("Server") + ":"
    }

    ComboBox {
        id: combo
        objectName: "serverCombo"
        anchors.bottom: parent.bottom
        width: 256
        height: 38
        model: serversModel
        textRole: "name"

        // Up and Down open the list; while it is open the arrows move through it, Return
        // picks the entry and Escape closes it unchanged.
        Keys.onPressed: {
            if (combo.popup.visible)
                return
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                root.returnPressed()
            } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                event.accepted = true
                combo.popup.open()
            }
        }

        // A name cut short shows whole in a tooltip.
        ToolTip.visible: combo.hovered && serverName.truncated && !combo.popup.visible
        ToolTip.text: combo.displayText
        ToolTip.delay: 500

        contentItem: Item {
            Image {
                id: curtFlag
                objectName: "serverFlag"
                x: 10
                y: 12
                width: 22
                height: 16
                smooth: true
                property string code: combo.currentIndex >= 0 && combo.currentIndex < serversModel.count
                                      ? serversModel.get(combo.currentIndex).code : ""
                source: code !== "" ? "../flags24/" + code + ".png" : ""
            }
            Text {
                id: serverName
                objectName: "serverName"
                x: 40
                y: 10
                width: 175
                font.family: "Arial"
                font.pointSize: 12
                elide: Text.ElideRight
                color: combo.enabled ? "black" : "#5b6670"
                text: combo.displayText
            }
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

        delegate: ItemDelegate {
            width: combo.width - 2
            height: 24
            // The row's own layout places flag and name; the style's padding would push them
            // half a row below the highlight band.
            padding: 0
            highlighted: combo.highlightedIndex === index
            ToolTip.visible: highlighted && entryName.truncated
            ToolTip.text: model.name
            ToolTip.delay: 500
            contentItem: Item {
                Image {
                    y: 2
                    width: 22
                    height: 16
                    smooth: true
                    source: root.flagOf(model.code)
                }
                Text {
                    id: entryName
                    objectName: "serverListName"
                    x: 25
                    y: 2
                    width: parent.width - 25
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    text: model.name
                }
            }
        }

        popup: Popup {
            y: -1
            width: combo.width
            height: combo.height + 250
            padding: 1

            contentItem: ListView {
                clip: true
                model: combo.popup.visible ? combo.delegateModel : null
                currentIndex: combo.highlightedIndex
                highlightMoveDuration: 100
                ScrollBar.vertical: ScrollBar {
                    id: scroll
                    policy: ScrollBar.AsNeeded
                    contentItem: Rectangle {
                        implicitWidth: 13
                        radius: width / 2
                        color: scroll.pressed ? "#17a81a" : "#0fe913"
                    }
                }
            }

            background: Rectangle {
                border.color: "#21be2b"
                radius: 2
            }
        }
    }
}
