#!/usr/bin/env python3
"""Raw-frame conformance cases for the Control API's WebSocket layer.

Run against a server whose text handler echoes every message:
    ws_conformance.py HOST PORT CASE [CASE...]
Prints one line per case ("ok NAME" or "FAIL NAME: why") and exits non-zero
when a case failed. Standard library only.
"""
import base64
import hashlib
import os
import socket
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TIMEOUT = 10.0
MIB = 1024 * 1024


class Failure(Exception):
    pass


def expect(condition, why):
    if not condition:
        raise Failure(why)


def connect(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    sock.connect((host, port))
    return sock


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise Failure(f"connection ended after {len(data)} of {count} bytes")
        data += chunk
    return data


def read_http_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(1)
        if not chunk:
            raise Failure("connection ended during the handshake answer")
        data += chunk
    return data.decode("latin-1")


def handshake(host, port, path="/", extra=""):
    sock = connect(host, port)
    key = base64.b64encode(os.urandom(16)).decode()
    host_header = f"[{host}]" if ":" in host else host
    request = (f"GET {path} HTTP/1.1\r\nHost: {host_header}:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n{extra}\r\n")
    sock.sendall(request.encode())
    head = read_http_head(sock)
    status = head.split("\r\n", 1)[0]
    expect(" 101 " in status + " ", f"status line {status!r}")
    headers = {}
    for line in head.split("\r\n")[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    expect(headers.get("sec-websocket-accept") == accept, "wrong Sec-WebSocket-Accept")
    return sock, headers


def mask_bytes(payload, mask):
    if not payload:
        return b""
    count = len(payload)
    pattern = (mask * (count // 4 + 1))[:count]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(pattern, "big")).to_bytes(count, "big")


def frame(opcode, payload, fin=True, masked=True, length=None):
    length = len(payload) if length is None else length
    first = (0x80 if fin else 0) | opcode
    mask_bit = 0x80 if masked else 0
    if length < 126:
        head = struct.pack("!BB", first, mask_bit | length)
    elif length < 65536:
        head = struct.pack("!BBH", first, mask_bit | 126, length)
    else:
        head = struct.pack("!BBQ", first, mask_bit | 127, length)
    if not masked:
        return head + payload
    mask = os.urandom(4)
    return head + mask + mask_bytes(payload, mask)


def read_frame(sock):
    first, second = read_exact(sock, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(sock, 8))[0]
    expect(not second & 0x80, "the server masked a frame")
    return bool(first & 0x80), first & 0x0F, read_exact(sock, length)


def expect_end(sock):
    """The connection ends (a Close frame may come first); no data frame."""
    try:
        while True:
            fin, opcode, payload = read_frame(sock)
            expect(opcode == 8, f"a frame with opcode {opcode} before the end")
    except Failure:
        return
    except (ConnectionResetError, BrokenPipeError):
        return


def expect_echo(sock, text):
    fin, opcode, payload = read_frame(sock)
    expect(opcode == 1, f"opcode {opcode}, not text")
    expect(fin, "an outgoing message in more than one frame")
    expect(payload == text, f"echo of {len(payload)} bytes, not {len(text)}")


def send_quietly(sock, data):
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass


# -- cases --------------------------------------------------------------------

def case_handshake(host, port):
    sock, headers = handshake(host, port, "/anything?x=1",
                              "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Extensions: permessage-deflate\r\n")
    expect("sec-websocket-protocol" not in headers, "a subprotocol was agreed")
    expect("sec-websocket-extensions" not in headers, "an extension was agreed")
    sock.sendall(frame(1, b"hello"))
    expect_echo(sock, b"hello")


def case_fragments(host, port):
    sock, _ = handshake(host, port)
    text = b"x" * MIB
    quarter = len(text) // 4
    sock.sendall(frame(1, text[:quarter], fin=False) + frame(0, text[quarter:2 * quarter], fin=False) +
                 frame(9, b"in between") + frame(0, text[2 * quarter:3 * quarter], fin=False) +
                 frame(0, text[3 * quarter:]))
    fin, opcode, payload = read_frame(sock)
    expect(opcode == 10 and payload == b"in between", "no Pong for the Ping between fragments")
    expect_echo(sock, text)


def case_ping(host, port):
    sock, _ = handshake(host, port)
    sock.sendall(frame(9, b"are you there"))
    fin, opcode, payload = read_frame(sock)
    expect(opcode == 10 and payload == b"are you there", f"opcode {opcode} payload {payload!r}")


def case_binary_and_pong_ignored(host, port):
    sock, _ = handshake(host, port)
    sock.sendall(frame(2, b"\x00\x01binary") + frame(10, b"unasked") + frame(1, b"after"))
    expect_echo(sock, b"after")


def case_unmasked(host, port):
    sock, _ = handshake(host, port)
    sock.sendall(frame(1, b"bare", masked=False))
    expect_end(sock)


def case_bad_utf8(host, port):
    sock, _ = handshake(host, port)
    sock.sendall(frame(1, b"\xc3\x28 not text"))
    expect_end(sock)


def case_frame_over_limit(host, port):
    sock, _ = handshake(host, port)
    send_quietly(sock, frame(1, b"", length=16 * MIB + 1)[:14])
    expect_end(sock)


def case_frames_at_limit(host, port):
    sock, _ = handshake(host, port)
    text = b"a" * (16 * MIB) + b"b" * 1024
    sock.sendall(frame(1, text[:16 * MIB], fin=False) + frame(0, text[16 * MIB:]))
    expect_echo(sock, text)


def case_message_over_limit(host, port):
    sock, _ = handshake(host, port)
    piece = b"m" * (13 * MIB)
    for index in range(5):
        send_quietly(sock, frame(1 if index == 0 else 0, piece, fin=index == 4))
    expect_end(sock)


def case_garbage(host, port):
    sock = connect(host, port)
    send_quietly(sock, b"\x16\x03\x01 this is no HTTP at all\r\n\r\n")
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass


def case_oversized_headers(host, port):
    sock = connect(host, port)
    send_quietly(sock, b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"f" * (256 * 1024) + b"\r\n\r\n")
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass


def case_abrupt(host, port):
    connect(host, port).close()
    sock = connect(host, port)
    sock.sendall(b"GET / HTTP/1.1\r\nUpgrade: websock")
    sock.close()
    sock, _ = handshake(host, port)
    sock.sendall(frame(1, b"y" * 1000)[:300])
    sock.close()
    sock, _ = handshake(host, port)
    sock.sendall(frame(1, b"still here"))
    expect_echo(sock, b"still here")


def case_eleventh(host, port):
    clients = [handshake(host, port)[0] for _ in range(10)]
    for index, sock in enumerate(clients):
        sock.sendall(frame(1, b"%d" % index))
        expect_echo(sock, b"%d" % index)
    extra, _ = handshake(host, port)
    expect(read_exact(extra, 2) == b"\x88\x00", "no empty Close frame for the 11th client")
    expect(extra.recv(1) == b"", "the 11th connection stayed open")
    clients[0].sendall(frame(8, b""))
    expect_end(clients[0])
    clients[0].close()
    # The server removes the entry in its end step, just after the Close: a
    # newcomer refused meanwhile gets the empty Close, one accepted nothing.
    for attempt in range(50):
        newcomer, _ = handshake(host, port)
        newcomer.settimeout(0.3)
        try:
            refused = newcomer.recv(2) == b"\x88\x00"
        except socket.timeout:
            refused = False
        newcomer.settimeout(TIMEOUT)
        if not refused:
            break
        newcomer.close()
    else:
        raise Failure("no newcomer accepted after one of the ten left")
    newcomer.sendall(frame(1, b"welcome"))
    expect_echo(newcomer, b"welcome")


CASES = {name[5:]: value for name, value in globals().items() if name.startswith("case_")}


def main():
    host, port, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:] or list(CASES)
    failed = 0
    for name in names:
        try:
            CASES[name](host, port)
            print(f"ok {name}")
        except Exception as error:  # noqa: BLE001 - every failure is reported by case
            failed += 1
            print(f"FAIL {name}: {type(error).__name__}: {error}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
