import QtQuick 2.12
import QtQuick.Layouts 1.3
import QtQuick.Controls 1.4 as Controls1
import QtQuick.Controls 2.2
import "../mainQml"

// The speed-test page: the table of servers with their ping and throughput results, Clear, Ping
// (ten rounds over every server) and Test (a download from the current row). The state lives in
// the model; the buttons report through the page's signals.
Item {
    id: speedTestTab
    width: parent ? parent.width : 0
    height: parent ? parent.height - 50 : 0

    property alias table: table
    property alias clearButton: clearButton
    property alias pingButton: pingButton
    property alias testButton: testButton
    property alias cleanCheck: cleanCheck

    signal pingTest(bool clean)
    signal speedTest(bool clean)
    signal stopTest()
    signal stopSpeedTest()
    signal clearTable()

    // Each figure column is as wide as its title or the widest text it can show, whichever is
    // wider (and not narrower than its usual width); the server column takes what is left and
    // cuts long names, which a tooltip then shows whole.
    FontMetrics {
        id: metrics
    }
    // The style's margins around a title and a cell's text.
    readonly property real textMargins: 10
    function fitWidth(least, texts) {
        var widest = least
        for (var i = 0; i < texts.length; ++i)
            widest = Math.max(widest, Math.ceil(metrics.advanceWidth(texts[i])) + textMargins)
        return widest
    }
    readonly property real ipWidth: fitWidth(100, [ipColumn.title, "255.255.255.255"])
    readonly property real receivedWidth: fitWidth(60, [receivedColumn.title, "100 / 100"])
    readonly property real pingWidth: fitWidth(120, [pingColumn.title, "1000 / 1000 / 1000",
                                                     "All failed"])
    readonly property real ttlWidth: fitWidth(40, [ttlColumn.title, "255"])
    readonly property real throughputWidth: fitWidth(80, [throughputColumn.title,
                                                          "1023.9 bytes/sec"])

    Controls1.TableView {
        id: table
        objectName: "speedTestTable"
        x: 5
        y: 5
        width: parent.width - 10
        height: parent.height - 30
        frameVisible: false
        model: speedTestModel

        Controls1.TableViewColumn {
            title: qsTr("Server")
            role: "name"
            width: Math.max(100, table.viewport.width - speedTestTab.ipWidth
                            - speedTestTab.receivedWidth - speedTestTab.pingWidth
                            - speedTestTab.ttlWidth - speedTestTab.throughputWidth)
            delegate: Item {
                readonly property string value: styleData.value !== undefined ? String(styleData.value) : ""
                readonly property int cut: value.indexOf(" : ")
                readonly property string symbol: cut >= 0 ? value.substring(0, cut) : value
                Image {
                    width: 22
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    source: "../flags24/" + (symbol === "" ? "unknown" : symbol) + ".png"
                }
                Text {
                    objectName: "speedTestServerName"
                    x: 25
                    width: parent.width - 25
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    color: styleData.textColor
                    text: cut >= 0 ? value.substring(cut + 3) : ""
                    ToolTip.visible: nameHover.hovered && truncated
                    ToolTip.text: text
                    ToolTip.delay: 500

                    HoverHandler {
                        id: nameHover
                    }
                }
            }
        }
        Controls1.TableViewColumn {
            id: ipColumn
            title: qsTr("IP")
            role: "ip"
            width: speedTestTab.ipWidth
        }
        Controls1.TableViewColumn {
            id: receivedColumn
            title: qsTr("Received")
            role: "received"
            width: speedTestTab.receivedWidth
        }
        Controls1.TableViewColumn {
            id: pingColumn
            title: qsTr("Ping(min/avg/max)")
            role: "ping"
            width: speedTestTab.pingWidth
        }
        Controls1.TableViewColumn {
            id: ttlColumn
            title: qsTr("TTL")
            role: "ttl"
            width: speedTestTab.ttlWidth
        }
        Controls1.TableViewColumn {
            id: throughputColumn
            title: qsTr("Throughput")
            role: "throughput"
            width: speedTestTab.throughputWidth
        }
    }

    Item {
        x: table.x
        y: table.y
        width: table.width
        height: table.height

        FocusMark {
            shown: table.activeFocus
            margin: 0
        }
    }

    Row {
        x: table.x
        y: table.y + table.height + 20
        spacing: 10

        KeyButton {
            id: clearButton
            objectName: "speedTestClear"
            text: qsTr("Clear")
            onClicked: speedTestTab.clearTable()
        }
        KeyButton {
            id: pingButton
            objectName: "speedTestPing"
            text: speedTestModel.pinging ? qsTr("Stop") : qsTr("Ping")
            enabled: !speedTestModel.testing
            onClicked: {
                if (speedTestModel.pinging) {
                    speedTestModel.pinging = false
                    speedTestTab.stopTest()
                } else {
                    speedTestModel.pinging = true
                    speedTestTab.pingTest(cleanCheck.checked)
                }
            }
        }
        KeyButton {
            id: testButton
            objectName: "speedTestTest"
            text: speedTestModel.testing ? qsTr("Stop") : qsTr("Test")
            enabled: !speedTestModel.pinging && table.currentRow >= 0 && table.currentRow < table.rowCount
            onClicked: {
                if (speedTestModel.testing) {
                    speedTestTab.stopSpeedTest()
                    speedTestModel.testing = false
                } else {
                    speedTestModel.selected = table.currentRow
                    speedTestModel.testing = true
                    speedTestTab.speedTest(cleanCheck.checked)
                }
            }
        }
        CheckBox {
            id: cleanCheck
            objectName: "speedTestClean"
            width: 31
            height: 40
            checked: false
            // The box alone fills the control; its text is the label beside it.
            padding: 0
            text: qsTr("Clear the counters on new test")
            contentItem: Item {}

            Text {
                objectName: "speedTestCleanLabel"
                x: 31
                y: -7
                width: 148
                height: 36
                textFormat: Text.RichText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                lineHeight: 0.9
                text: cleanCheck.text
            }
        }
    }
}
