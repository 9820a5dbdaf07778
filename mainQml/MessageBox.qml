import QtQuick 2.12
import QtQuick.Dialogs 1.2

// The error message box of the root view, in a file of its own so that the dialogs module
// loads only when the first message is shown. Its texts keep the root view's translation
// context.
MessageDialog {
    objectName: "message"

    readonly property string download: qsTranslate("main", "Something wrong - check your internet connection\nand try again later.")
    readonly property string unzip: qsTranslate("main", "Can't extract certifications archive, \nplease cheack if you have \"unzip\" package.")
    readonly property string code: qsTranslate("main", "Wrong code.")
    readonly property string proxy: qsTranslate("main", "Proxy settings incorrect or server not response.")
    readonly property string proxy_ok: qsTranslate("main", "Proxy response.")
    readonly property string langSwitch: qsTranslate("main", "Language change will appear after application restart.")
    readonly property string pptp_auth: qsTranslate("main", "Authentication failed.")
    readonly property string pptpCredentials: qsTranslate("main", "The access code or the PPTP password holds a character that the PPTP tools cannot take. The connection was not started.")
    readonly property string openvpn_config: qsTranslate("main", "The server's configuration holds options that are not allowed. The connection was not started.")
    readonly property string openvpnMissing: qsTranslate("main", "The OpenVPN program /usr/bin/openvpn-obfuscate is not installed.")
    readonly property string openvpnFailed: qsTranslate("main", "OpenVPN could not set up the connection. The OpenVPN log in the settings tells more.")
    readonly property string killSwitchFailed: qsTranslate("main", "A firewall (kill switch) command failed. The firewall is not as the kill switch setting asks.")
    readonly property string tunnelDropped: qsTranslate("main", "The VPN tunnel dropped.")
    readonly property string killSwitchClosed: qsTranslate("main", "The VPN tunnel dropped. The kill switch keeps the internet closed until you connect again, log out or quit.")
    // A stored value that no connection can use: %1 the setting's name, %2 its value.
    readonly property string settingLeftOut: qsTranslate("main", "The setting \"%1\" holds \"%2\", which the connection cannot use: it was left out. Correct it in the settings.")
    readonly property string dnsSettingName: qsTranslate("CommonTab", "DNS server")
    readonly property string routingSettingName: qsTranslate("OpenVPNTab", "OpenVPN routing settings")
    readonly property string openvpnConfigMissing: qsTranslate("main", "The configuration of this server is missing from the downloaded archive or cannot be read. Log out and enter the code again.")
    readonly property string serverUnknown: qsTranslate("main", "The chosen server is not in the server list. Log out and enter the code again.")
    readonly property string autostartFailed: qsTranslate("main", "The autostart entry could not be written, so the client will not start at login.")
    readonly property string keyringLocked: qsTranslate("main", "The keyring (the desktop's secret store) is locked. The code and the passwords are kept only until the program ends; unlock the keyring to keep them.")
    readonly property string keyringUnavailable: qsTranslate("main", "No keyring (the desktop's secret store) can keep the code and the passwords. They are kept only until the program ends.")
    readonly property string dnsRestoreFailed: qsTranslate("main", "The DNS settings from before the VPN connection could not be put back. Names may not resolve until the next connection or program start tries again.")

    title: qsTranslate("main", "Error happen")
    text: download
    icon: StandardIcon.Warning
    standardButtons: StandardButton.Ok
    modality: Qt.ApplicationModal
    visible: false
    onAccepted: close()
}
