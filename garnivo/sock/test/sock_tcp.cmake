# TCP through the socket service on the booted board: the echo responder,
# health checks and an application's requests.
