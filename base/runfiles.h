#pragma once

#include <QString>

// The names of what the client keeps in the run directory (RunDirectory::filePath gives the
// paths). The names are what OpenVPN, the privileged scripts, the PPP hooks and earlier
// installations know; they are spelled here only.
class RunFiles
{
public:
    // The configuration archive as downloaded, and the folder it is unpacked into.
    static QString archive() { return QStringLiteral("tarnwee-vpn-certs.zip"); }
    static QString archiveFolder() { return QStringLiteral("tarnwee-vpn-certs"); }
    // The archive's folder of per-server OpenVPN configurations, below the run directory; the
    // session files are written there too.
    static QString serverConfigFolder() { return archiveFolder() + QStringLiteral("/other os"); }
    // The session configuration and the proxy credentials, in serverConfigFolder().
    static QString sessionConfig() { return QStringLiteral("currentConfig.ovpn"); }
    static QString proxyCredentials() { return QStringLiteral("config.proxy"); }

    // OpenVPN's log.
    static QString openVpnLog() { return QStringLiteral("tarnwick_openvpn.log"); }
    // The PPP log.
    static QString pppLog() { return QStringLiteral("ppp-log"); }
    // Marker files of the connection flows.
    static QString connectingMarker() { return QStringLiteral("TarnwickVPN_connecting"); }
    static QString pptpDisconnectedMarker() { return QStringLiteral("pptp_disconnected"); }

    // The copies of the kill-switch scripts that root runs; also their names in the resources'
    // "scripts" folder.
    static QString killSwitchOnScript() { return QStringLiteral("iptables_rules_on"); }
    static QString killSwitchOffScript() { return QStringLiteral("iptables_rules_off"); }
    // The resolver script that OpenVPN runs as its up- and route-up commands (also its name in
    // the resources' "scripts" folder), and the state it keeps beside itself until the earlier
    // resolver state is restored.
    static QString dnsScript() { return QStringLiteral("tarnwick_dns"); }
    static QString dnsState() { return QStringLiteral("tarnwick_dns.state"); }
    // The filled copies of the PPP hooks that root installs into /etc/ppp/ip-up.d and
    // ip-down.d; also the names of their templates in the resources' "scripts" folder.
    static QString pptpUpHook() { return QStringLiteral("tarnwick_pptp_up"); }
    static QString pptpDownHook() { return QStringLiteral("tarnwick_pptp_down"); }
    // The root side of the PPTP set-up, dial and hook removal (also its resource's name).
    static QString pptpHelper() { return QStringLiteral("tarnwick_pptp"); }
    // The single-instance lock, and the loop-back channel's port when it is not the usual one.
    static QString instanceLock() { return QStringLiteral("tarnwick.lock"); }
    static QString channelPort() { return QStringLiteral("tarnwick.port"); }
};
