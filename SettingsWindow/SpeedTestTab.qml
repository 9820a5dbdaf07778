import QtQuick 2.9
import QtQuick.Layouts 1.3
import QtQuick.Controls 1.4 as Controls1
import QtQuick.Controls 2.2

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
            title: "Server"
            role: "name"
            width: 200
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
                    x: 25
                    width: parent.width - 25
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    color: styleData.textColor
                    text: cut >= 0 ? value.substring(cut + 3) : ""
                }
            }
        }
        Controls1.TableViewColumn {
            title: "IP"
            role: "ip"
            width: 100
        }
        Controls1.TableViewColumn {
            title: qsTr("Received")
            role: "received"
            width: 60
        }
        Controls1.TableViewColumn {
            title: qsTr("Ping(min/avg/max)")
            role: "ping"
            width: 120
        }
        Controls1.TableViewColumn {
            title: qsTr("TTL")
            role: "ttl"
            width: 40
        }
        Controls1.TableViewColumn {
            title: qsTr("Throughput")
            role: "throughput"
            width: 80
        }
    }

    Row {
        x: table.x
        y: table.y + table.height + 20
        spacing: 10

        Button {
            id: clearButton
            objectName: "speedTestClear"
            text: qsTr("Clear")
            onClicked: speedTestTab.clearTable()
        }
        Button {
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
        Button {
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
