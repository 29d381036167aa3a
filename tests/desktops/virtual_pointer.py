#!/usr/bin/env python3
"""A pointer for a wlroots compositor that has none (a headless seat), made
through the zwlr_virtual_pointer_v1 protocol, spoken on the Wayland socket
directly. Reads commands on stdin, one per line, and answers "ok" once the
compositor has handled them:

    move X Y          (layout coordinates, within WIDTH x HEIGHT given at start)
    click BUTTON      (1 left, 2 middle, 3 right)

Usage: virtual_pointer.py WIDTH HEIGHT   (WAYLAND_DISPLAY, XDG_RUNTIME_DIR set)
"""
import os
import socket
import struct
import sys
import time

BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        object_id = self.next_id
        self.next_id += 1
        return object_id

    def send(self, object_id, opcode, payload=b""):
        header = struct.pack("<II", object_id, ((8 + len(payload)) << 16) | opcode)
        self.sock.sendall(header + payload)

    def events(self):
        """Reads what has arrived until a whole message is there; yields them."""
        while True:
            while len(self.buffer) >= 8:
                object_id, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield object_id, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        found = []
        for object_id, opcode, body in self.events():
            if object_id == 1 and opcode == 0:  # wl_display.error
                raise SystemExit("protocol error: %r" % body)
            if object_id == callback:
                return found
            found.append((object_id, opcode, body))


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(body, offset):
    (length,) = struct.unpack_from("<I", body, offset)
    text = body[offset + 4 : offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
    wayland = Connection(path)
    registry = wayland.new_id()
    wayland.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    manager_name = None
    for object_id, opcode, body in wayland.roundtrip():
        if object_id == registry and opcode == 0:  # wl_registry.global
            (name,) = struct.unpack_from("<I", body)
            interface, _ = read_string(body, 4)
            if interface == "zwlr_virtual_pointer_manager_v1":
                manager_name = name
    if manager_name is None:
        raise SystemExit("the compositor offers no zwlr_virtual_pointer_manager_v1")
    manager = wayland.new_id()
    wayland.send(registry, 0, struct.pack("<I", manager_name) + string("zwlr_virtual_pointer_manager_v1")
                 + struct.pack("<II", 1, manager))
    pointer = wayland.new_id()
    wayland.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(no seat)
    wayland.roundtrip()
    print("ok", flush=True)

    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "move":
            x, y = int(words[1]), int(words[2])
            wayland.send(pointer, 1, struct.pack("<IIIII", now(), x, y, width, height))  # motion_absolute
            wayland.send(pointer, 4)  # frame
        elif words[0] == "click":
            button = BUTTONS[int(words[1])]
            wayland.send(pointer, 2, struct.pack("<III", now(), button, 1))
            wayland.send(pointer, 4)
            wayland.roundtrip()
            time.sleep(0.05)
            wayland.send(pointer, 2, struct.pack("<III", now(), button, 0))
            wayland.send(pointer, 4)
        else:
            raise SystemExit("unknown command: " + line.strip())
        wayland.roundtrip()
        print("ok", flush=True)


if __name__ == "__main__":
    main()
