import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: mainWindow
    visible: true
    width: 400
    height: 300
    title: "Tarnwick VPN"

    function showWindow() {
        mainWindow.show()
        mainWindow.raise()
        mainWindow.requestActivate()
    }
}
