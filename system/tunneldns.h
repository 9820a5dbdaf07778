#pragma once

#include <QString>

// Name resolution through the tunnel. OpenVPN runs the client's resolver script (a copy of the
// resource "scripts/tarnwick_dns" in the run directory) as its up-command, which checks the
// tunnel's gateway before any route is added, and as its route-up command once the session's
// routes are in, while it is still root: the script saves the resolver state beside itself,
// points the resolver at the session's DNS servers and then touches the connecting marker.
// OpenVPN has dropped root by the time the session ends, so the client restores the saved
// state itself, as a privileged command.
class TunnelDns
{
public:
    // Writes the script afresh into the run directory; false when it could not be written.
    static bool writeScript();
    static QString scriptPath();
    // True while a saved resolver state waits to be restored: a session is (or was) up and
    // nothing has put the earlier state back yet.
    static bool savedStatePresent();
    // Puts back the saved resolver state, through sudo with pwd. True when there was nothing
    // to restore or it was restored; the saved state is then gone.
    static bool restore(const QString &pwd);
};
