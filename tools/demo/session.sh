#!/bin/sh
# The demonstration's session, as the demonstration user inside the bed's client namespace
# (tools/demo/run): the client's settings for the bed's stand-ins, then the client itself.
# The bed tears down when it ends.
conf="$XDG_CONFIG_HOME/Mistreel/Tarnwick.conf"
mkdir -p "${conf%/*}"
# The outside party and the gateway are routed into the tunnel.
cat > "$conf" <<CONF
[General]
webApiHost=$TARNWICK_WEBAPI_HOST
gatewayHost=$TARNWICK_GATEWAY_ADDRESS
routingType=1
routingString="203.0.113.30,$TARNWICK_GATEWAY_ADDRESS"
CONF
cat <<TEXT
[demo] the bed is up: client namespace $TARNWICK_NETNS_CLIENT
[demo] once "Connected", see the tunnel from another terminal: the outside party answers with
[demo] the address it sees, the tunnel's:
[demo]   sudo ip netns exec $TARNWICK_NETNS_CLIENT bash -c 'exec 3<>/dev/tcp/203.0.113.30/8008; head -1 <&3'
TEXT
exec "$(dirname "$0")/tarnwick-vpn"
