#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 (UDP) that never answers a query for a name under vellora.test, and
answers every other query at once with "no such name": the plugin's lookups hang, while OBS's own (its
service list's update check, for one) fail quickly, so that only the plugin can hold up OBS's exit.
Prints each query's name as it arrives.

    python3 silent-name-server.py
"""
import socket
import sys


def question_name(query):
    """The first question's name (RFC 1035 §4.1.2), lower case, or None when the packet is not one."""
    labels, at = [], 12
    while at < len(query):
        length = query[at]
        if length == 0:
            return ".".join(labels).lower(), at + 5
        if length & 0xC0:
            return None
        labels.append(query[at + 1 : at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return None


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    print("listening", flush=True)
    while True:
        query, client = server.recvfrom(4096)
        parsed = question_name(query) if len(query) >= 12 else None
        if parsed is None:
            continue
        name, end = parsed
        print("query:", name, flush=True)
        if name == "vellora.test" or name.endswith(".vellora.test"):
            continue
        # RFC 1035 §4.1.1: the same id, QR and RD as asked, RA, RCODE 3 (no such name), the question alone.
        flags = 0x8083 | (query[2] & 0x01) << 8
        reply = query[:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00" + query[12:end]
        server.sendto(reply, client)


if __name__ == "__main__":
    sys.exit(main())
