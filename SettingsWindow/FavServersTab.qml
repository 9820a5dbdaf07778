import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// Favourite servers: two lists with buttons that move the current entry between them.
Item {
    id: favTab

    property alias allServers: allServers
    property alias favServers: favServers
    property alias allServersRadio: allServersRadio
    property alias favServersRadio: favServersRadio
    property alias allList: allList
    property alias favList: favList
    property alias toFavButton: toFavButton
    property alias toAllButton: toAllButton

    ListModel {
        id: allServers
    }
    ListModel {
        id: favServers
    }

    // Moves the current entry of one list to the end of the other.
    function moveCurrent(fromView, fromModel, toModel) {
        var index = fromView.currentIndex
        if (fromModel.count === 0 || index < 0 || index >= fromModel.count)
            return
        var entry = fromModel.get(index)
        toModel.append({ "name": entry.name, "servId": entry.servId })
        fromModel.remove(index)
    }

    Component {
        id: serverRow
        Item {
            width: 180
            height: ListView.view.wrapNames ? Math.max(20, nameText.implicitHeight + 2) : 20
            Text {
                id: nameText
                objectName: "favServerName"
                x: 4
                width: parent.width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: name
                font.pointSize: 9
                elide: parent.ListView.view.wrapNames ? Text.ElideNone : Text.ElideRight
                wrapMode: parent.ListView.view.wrapNames ? Text.Wrap : Text.NoWrap
                maximumLineCount: parent.ListView.view.wrapNames ? 3 : 1
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: {
                    parent.ListView.view.currentIndex = index
                    parent.ListView.view.forceActiveFocus()
                }
            }
            // A name cut short shows whole in a tooltip, under the pointer or as the current
            // entry of the focused list.
            ToolTip.visible: nameText.truncated
                             && (rowMouse.containsMouse || (ListView.isCurrentItem && ListView.view.activeFocus))
            ToolTip.text: name
            ToolTip.delay: 500
        }
    }

    Component {
        id: rowHighlight
        Rectangle {
            color: "lightsteelblue"
            radius: 5
        }
    }

    Label {
        x: 20
        y: 8
        text: qsTr("Available servers") + ":"
    }
    Rectangle {
        x: 20
        y: 30
        width: 185
        height: 400
        color: "white"
        border.color: "black"
        border.width: 1
        clip: true

        ListView {
            id: allList
            activeFocusOnTab: true
            objectName: "allList"
            property bool wrapNames: false
            anchors.fill: parent
            anchors.margins: 2
            model: allServers
            delegate: serverRow
            highlight: rowHighlight
            highlightMoveDuration: 0
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
        }

        FocusMark {
            shown: allList.activeFocus
            margin: -1
            radius: 0
        }
    }

    KeyButton {
        id: toFavButton
        objectName: "toFavButton"
        x: 209
        y: 123
        width: 24
        height: 24
        padding: 0
        icon.source: "../images/arr_right.ico"
        icon.width: 24
        icon.height: 24
        icon.color: "transparent"
        onClicked: favTab.moveCurrent(allList, allServers, favServers)
    }
    KeyButton {
        id: toAllButton
        objectName: "toAllButton"
        x: 209
        y: 165
        width: 24
        height: 24
        padding: 0
        icon.source: "../images/arr_left.ico"
        icon.width: 24
        icon.height: 24
        icon.color: "transparent"
        onClicked: favTab.moveCurrent(favList, favServers, allServers)
    }

    Label {
        x: 243
        y: 8
        text: qsTr("Favorite servers") + ":"
    }
    Rectangle {
        x: 243
        y: 30
        width: 185
        height: 400
        color: "white"
        border.color: "black"
        border.width: 1
        clip: true

        ListView {
            id: favList
            activeFocusOnTab: true
            objectName: "favList"
            property bool wrapNames: true
            anchors.fill: parent
            anchors.margins: 2
            model: favServers
            delegate: serverRow
            highlight: rowHighlight
            highlightMoveDuration: 0
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
        }

        FocusMark {
            shown: favList.activeFocus
            margin: -1
            radius: 0
        }
    }

    Column {
        x: 448
        y: 72
        width: parent.width - x - 10
        spacing: 4

        Label {
            text: qsTr("Show servers:")
            font.pixelSize: 14
        }
        ButtonGroup {
            id: showGroup
            exclusive: true
        }
        RadioButton {
            id: allServersRadio
            objectName: "allServersRadio"
            text: qsTr("All")
            checked: true
            ButtonGroup.group: showGroup
        }
        RadioButton {
            id: favServersRadio
            objectName: "favServersRadio"
            text: qsTr("Favorite")
            ButtonGroup.group: showGroup
        }
        Label {
            width: parent.width
            topPadding: 8
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: "#555555"
            text: qsTr("The changes will take effect after app restart. ")
        }
    }
}
