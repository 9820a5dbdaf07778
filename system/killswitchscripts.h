#pragma once

// The copies of the kill-switch scripts in the run directory, which root runs.
class KillSwitchScripts
{
public:
    // Writes the resources' "scripts/iptables_rules_on" and "scripts/iptables_rules_off" afresh
    // into the run directory under the same names, the on-script carrying the web API host of
    // the settings. Returns false when a copy could not be written or the host setting is not a
    // plain host name or IPv4 address (the on-script is then absent).
    static bool write();
};
