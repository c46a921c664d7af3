#!/usr/bin/python3
"""A hostile WebSocket server of the tests' own, on raw sockets: one connection on 127.0.0.1.

Prints "PORT <n>", answers one opening handshake, then acts by its mode and prints a report line:
  flood-pings  sends pings for up to 2 s without reading, then closes with 1000 "flood over";
               reports "SENT <pings>"
  flood-texts  sends up to 2 000 000 small texts (or the count given after the mode) for up to
               2 s, then closes the same way; reports "SENT <texts>"
  bad-utf8     sends a text message that is not UTF-8; reports "CLOSE <code>" the client sent
  masked       sends a masked frame, which only clients may send; reports "CLOSE <code>"
  too-big      announces a 40 MiB message; reports "CLOSE <code>"
  deaf         reads nothing and answers nothing, not even a close
"""

import base64
import hashlib
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload, mask=None):
    head = bytes([0x80 | opcode])
    length = len(payload)
    bit = 0x80 if mask else 0
    if length < 126:
        head += bytes([bit | length])
    elif length < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", length)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", length)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


def handshake(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            raise SystemExit("no handshake")
        request += chunk
    key = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
           if line.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def client_close_code(conn):
    """Reads the client's frames until its close; gives the code it carried."""
    while True:
        b0, b1 = read_exact(conn, 2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", read_exact(conn, 2))[0]
        elif length == 127:
            length = struct.unpack("!Q", read_exact(conn, 8))[0]
        mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(conn, length)))
        if b0 & 0x0F == 0x8:
            return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005


def flood(conn, block, per_block, limit):
    """Sends blocks without reading until the limit or 2 s; gives how many messages went out."""
    conn.settimeout(0.1)
    sent = 0
    start = time.monotonic()
    pending = memoryview(block)
    while sent < limit and time.monotonic() - start < 2:
        try:
            pending = pending[conn.send(pending):]
        except socket.timeout:
            continue
        if not pending:
            sent += per_block
            pending = memoryview(block)
    return sent


def close_after_flood(conn):
    """Sends the close while it reads what the client sends, up to the client's close."""
    conn.settimeout(60)

    def drain():
        try:
            client_close_code(conn)
        except (EOFError, OSError):
            pass

    reader = threading.Thread(target=drain)
    reader.start()
    conn.sendall(frame(0x8, struct.pack("!H", 1000) + b"flood over"))
    reader.join(60)


def main():
    mode = sys.argv[1]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    handshake(conn)
    if mode == "deaf":
        sys.stdin.read()
    elif mode == "flood-pings":
        sent = flood(conn, frame(0x9, b"p" * 125) * 100, 100, 10**9)
        close_after_flood(conn)
        print("SENT", sent, flush=True)
    elif mode == "flood-texts":
        limit = int(sys.argv[2]) if len(sys.argv) > 2 else 2000000
        sent = flood(conn, frame(0x1, b"tiny") * 10000, 10000, limit)
        close_after_flood(conn)
        print("SENT", sent, flush=True)
    else:
        if mode == "bad-utf8":
            conn.sendall(frame(0x1, b"\xc3\x28"))
        elif mode == "masked":
            conn.sendall(frame(0x1, b"masked", b"\x01\x02\x03\x04"))
        elif mode == "too-big":
            conn.sendall(bytes([0x82, 127]) + struct.pack("!Q", 40 * 1024 * 1024) + b"x" * 65536)
        try:
            conn.settimeout(10)
            print("CLOSE", client_close_code(conn), flush=True)
        except (EOFError, OSError):
            print("CLOSE none", flush=True)
    conn.close()
    sys.stdin.read()


main()
