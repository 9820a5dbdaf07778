import QtQuick 2.12
import Qt.labs.platform 1.0 as Platform

// The tray icon and its menu. In a file of its own so that the platform module loads only when
// the root view makes the icon, after the first frame; its texts keep the root view's
// translation context.
Platform.SystemTrayIcon {
    objectName: "trayIcon"

    signal showWindowClicked
    signal quitClicked
    // A click on the icon other than the one that opens the menu.
    signal iconClicked

    // Shown by the root view once made, with its icon set.
    visible: false
    iconSource: "qrc:/tarnwick.png"
    tooltip: "Tarnwick VPN"

    menu: Platform.Menu {
        Platform.MenuItem {
            objectName: "showWindowItem"
            text: qsTranslate("main", "Show window")
            onTriggered: showWindowClicked()
        }
        Platform.MenuItem {
            objectName: "quitItem"
            text: qsTranslate("main", "Quit")
            onTriggered: quitClicked()
        }
    }

    onActivated: {
        if (reason !== Platform.SystemTrayIcon.Context)
            iconClicked()
    }
}
