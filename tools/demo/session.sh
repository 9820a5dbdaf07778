#!/bin/sh
# The demonstration's session, as the demonstration user inside the bed's client namespace
# (tools/demo/run): the client's settings for the bed's stand-ins, then the client itself. All
# traffic goes through the tunnel while connected; the bed tears down when the client ends.
conf="$XDG_CONFIG_HOME/Mistreel/Tarnwick.conf"
mkdir -p "${conf%/*}"
cat > "$conf" <<CONF
[General]
webApiHost=$TARNWICK_WEBAPI_HOST
gatewayHost=$TARNWICK_GATEWAY_ADDRESS
routingType=0
CONF
cat <<TEXT
The client comes up on $DISPLAY. Then:
  1. Enter the code 12345678.
  2. Pick a server, press Connect, and give the password: demo
  3. Once "Connected", the address under it is the tunnel's, with its location. Pick another
     address under "Select IP-address": the address shown changes to it.
  4. The gear button, then "Speed Test": "Ping" pings every server through the tunnel; pick a
     server and press "Test" for its download throughput.
Quit the client (tray icon, Quit) or press Ctrl-C here to end; everything is removed.
TEXT
log="$HOME/tarnwick-vpn.log"
"$(dirname "$0")/tarnwick-vpn" >"$log" 2>&1
status=$?
if [ "$status" != 0 ]; then
    echo "the client ended with status $status; its last messages:" >&2
    tail -n 20 "$log" >&2
fi
exit "$status"
