#!/usr/bin/env python3
"""Prints the first line of every HTTP request to and answer from port 8765 seen on the loopback
interface of the current network namespace, after the wall-clock time in seconds: what the
window's web view really sent the server, and when."""
import socket
import struct
import time

PORT = 8765
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4

s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
s.bind(("lo", 0))
print("ready", flush=True)
while True:
    frame, addr = s.recvfrom(65535)
    if addr[2] == PACKET_OUTGOING or len(frame) < 34:  # loopback shows every frame twice
        continue
    if struct.unpack("!H", frame[12:14])[0] != 0x0800:
        continue
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[9] != 6:
        continue
    tcp = ip[ihl:]
    sport, dport = struct.unpack("!HH", tcp[:4])
    payload = tcp[(tcp[12] >> 4) * 4:]
    if not payload:
        continue
    first = payload.split(b"\r\n", 1)[0].decode("latin-1")
    if dport == PORT and " HTTP/1." in first:
        print(f"{time.time():.3f} request {first}", flush=True)
    elif sport == PORT and first.startswith("HTTP/1."):
        print(f"{time.time():.3f} answer {first}", flush=True)
