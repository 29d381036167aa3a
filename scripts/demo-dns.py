#!/usr/bin/env python3
"""The demo world's DNS server, at the tunnel's DNS address on the server side.

  demo-dns.py <listen address> <answer address>

Answers every A query for any name with <answer address>, and every other
query with no records; a datagram that is not one well-formed query gets no
reply. Enough for the system resolver inside the world to get answers through
the tunnel, as a connected user's would."""
import socket
import struct
import sys

MAX_NAME = 255


def question_end(packet):
    """The offset just past the one question, or None when it does not parse."""
    offset = 12
    total = 0
    while True:
        if offset >= len(packet):
            return None
        length = packet[offset]
        if length & 0xC0:  # no compression in a query's one question
            return None
        offset += 1
        if length == 0:
            break
        total += length + 1
        if total > MAX_NAME or offset + length > len(packet):
            return None
        offset += length
    if offset + 4 > len(packet):
        return None
    return offset + 4


def reply(packet, answer):
    if len(packet) < 12:
        return None
    ident, flags, questions, answers, authorities, additionals = struct.unpack("!6H", packet[:12])
    if flags & 0x8000 or (flags >> 11) & 0xF != 0 or questions != 1 or answers or authorities:
        return None
    end = question_end(packet)
    if end is None:
        return None
    qtype, qclass = struct.unpack("!2H", packet[end - 4:end])
    question = packet[12:end]
    records = b""
    if qtype == 1 and qclass == 1:
        records = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + answer
    count = 1 if records else 0
    header = struct.pack("!6H", ident, 0x8180 | (flags & 0x0100), 1, count, 0, 0)
    return header + question + records


def main():
    listen, answer = sys.argv[1], socket.inet_aton(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((listen, 53))
    while True:
        packet, sender = server.recvfrom(4096)
        response = reply(packet, answer)
        if response is not None:
            server.sendto(response, sender)


if __name__ == "__main__":
    main()
