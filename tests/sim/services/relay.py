"""The maker's relay between the phone that reads a patient's QR code and
the workstation's mobile Vitale application dialog, on the public site.

GET /hello?id=<id>&name=<name>: upgrades to a WebSocket (RFC 6455: the
accept key of §4.2.2, unmasked server frames, masked client frames
required, pings answered, a close answered and ended) and announces
{"id": <id>} (a new id when none was asked), then pings once (the pong is logged). The workstation is
then reachable under that id. A refused upgrade is a 400.
GET /scanner.html?id=<id>: the phone's page, a form posting the code.
POST /scanner?id=<id> (form field "qrCode", or the body as text): forwards
{"qrCode": <code>} to the workstation connected under id; "OK", or 404
"identifiant inconnu" for an id nobody is connected under.

Variants of /hello (a rule matching path "/hello"): "other_id" (announces
a new id instead of the one asked), "same_id_twice", "not_json" (a text
frame that is not JSON after the announcement), "binary" (a binary frame
holding a code), "other_object" (a JSON object without "id" or
"qrCode"), "huge" (a code of 70,000 bytes), "close_after_id" (a close
frame right after the announcement), "silent" (never announces).

Each connection, frame sent and frame received goes to the request log
(service "relay", "event" ws_open, ws_sent, ws_received, ws_closed)."""

import base64
import hashlib
import itertools
import json
import queue
import select
import socket
import struct
import threading
import urllib.parse

from simkit.service import Answer, Service

TEXT = "text/plain; charset=utf-8"
ACCEPT_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # RFC 6455 §1.3
NEW_IDS = itertools.count(1)
HUGE_CODE = "Q" * 70000

_lock = threading.Lock()
_workstations = {}  # id -> Session


def fields(request):
    return dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))


def frame(opcode, payload):
    """An unmasked server frame (RFC 6455 §5.2)."""
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class Session:
    """One workstation's connection. Only the handler's thread touches the
    socket: forwarded codes are queued and written between reads."""

    def __init__(self, handler, sim, uid, variant):
        self.connection = handler.connection
        self.sim, self.uid, self.variant = sim, uid, variant
        self.outgoing = queue.Queue()
        self.open = True

    def log(self, event, **extra):
        self.sim.log.add(dict({"listener": "public", "service": "relay", "event": event, "id": self.uid}, **extra))

    def send(self, opcode, payload):
        self.connection.sendall(frame(opcode, payload))
        shown = payload[:200].decode("utf-8", "replace")
        self.log("ws_sent", opcode=opcode, size=len(payload), payload=shown)

    def send_json(self, value):
        self.send(1, json.dumps(value, ensure_ascii=False).encode("utf-8"))

    def forward(self, code):
        self.outgoing.put(code)

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.connection.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_frame(self):
        b0, b1 = self.read_exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.read_exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.read_exact(8))[0]
        if not b1 & 0x80:
            return b0 & 0x0F, None  # RFC 6455 §5.1: a client frame must be masked
        key = self.read_exact(4)
        data = self.read_exact(n)
        return b0 & 0x0F, bytes(c ^ key[i & 3] for i, c in enumerate(data))

    def announce(self):
        if self.variant == "silent":
            return
        if self.variant == "other_id" or not self.uid:
            self.uid = "relais-%d" % next(NEW_IDS)
        with _lock:
            _workstations[self.uid] = self
        self.send_json({"id": self.uid})
        extra = {"same_id_twice": lambda: self.send_json({"id": self.uid}),
                 "not_json": lambda: self.send(1, b"ceci n'est pas du JSON {"),
                 "binary": lambda: self.send(2, json.dumps({"qrCode": "binaire"}).encode()),
                 "other_object": lambda: self.send_json({"autre": "valeur"}),
                 "huge": lambda: self.send_json({"qrCode": HUGE_CODE}),
                 "close_after_id": lambda: self.close(1000)}.get(self.variant)
        if extra:
            extra()
        if self.open:
            self.send(9, b"relais")

    def close(self, code):
        self.send(8, struct.pack(">H", code))
        self.open = False

    def run(self):
        self.connection.settimeout(30)
        try:
            self.announce()
            while self.open:
                while not self.outgoing.empty():
                    self.send_json({"qrCode": self.outgoing.get()})
                if not self.connection.pending() and not select.select([self.connection], [], [], 0.1)[0]:
                    continue
                opcode, payload = self.read_frame()
                if payload is None:
                    self.log("ws_received", refused="trame non masquée")
                    self.close(1002)
                    break
                self.log("ws_received", opcode=opcode, size=len(payload),
                         payload=payload[:200].decode("utf-8", "replace"))
                if opcode == 8:
                    self.close(1000)
                elif opcode == 9:
                    self.send(10, payload)
        except (EOFError, OSError):
            pass
        finally:
            with _lock:
                if _workstations.get(self.uid) is self:
                    del _workstations[self.uid]
            self.log("ws_closed")
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def upgrade(request, sim, variant=""):
    headers = request.headers
    connection = ",".join(headers.get_all("Connection") or [])
    key = headers.get("Sec-WebSocket-Key", "")
    try:
        key_ok = len(base64.b64decode(key, validate=True)) == 16
    except ValueError:
        key_ok = False
    if (request.method != "GET" or headers.get("Upgrade", "").lower() != "websocket"
            or "upgrade" not in [t.strip().lower() for t in connection.split(",")]
            or headers.get("Sec-WebSocket-Version") != "13" or not key_ok):
        return Answer(400, b"WebSocket attendu\n", TEXT, note="poignee de main refusee")
    query = fields(request)
    uid = query.get("id", "")
    request.log_extra["relay"] = {"id": uid, "name": query.get("name", ""), "variant": variant}
    accept = base64.b64encode(hashlib.sha1(key.encode() + ACCEPT_GUID).digest()).decode()

    def takeover(handler):
        Session(handler, sim, uid, variant).run()

    return Answer(101, b"", "", headers={"Upgrade": "websocket", "Connection": "Upgrade",
                                         "Sec-WebSocket-Accept": accept},
                  note="websocket " + (variant or "ouvert"), takeover=takeover)


def scanner_page(request):
    # Percent-encoded, the id holds nothing HTML would read.
    uid = urllib.parse.quote(fields(request).get("id", ""), safe="")
    page = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lecture du QRCode</title></head>"
            "<body><form method=\"post\" action=\"/scanner?id=%s\">"
            "<textarea name=\"qrCode\"></textarea><button type=\"submit\">Envoyer</button>"
            "</form></body></html>" % uid)
    return Answer(200, page.encode("utf-8"), "text/html; charset=utf-8")


def forward(request):
    uid = fields(request).get("id", "")
    body = request.body.decode("utf-8", "replace")
    if request.content_type.startswith("application/x-www-form-urlencoded"):
        code = dict(urllib.parse.parse_qsl(body, keep_blank_values=True)).get("qrCode", "")
    else:
        code = body
    request.log_extra["relay"] = {"id": uid, "qrCode": code}
    with _lock:
        session = _workstations.get(uid)
    if session is None:
        return Answer(404, "identifiant inconnu\n".encode(), TEXT, note="identifiant inconnu")
    session.forward(code)
    return Answer(200, b"OK", TEXT, note="code transmis")


def handle(request, sim):
    if request.path == "/hello":
        return upgrade(request, sim)
    if request.path == "/scanner.html" and request.method == "GET":
        return scanner_page(request)
    if request.path == "/scanner" and request.method == "POST":
        return forward(request)
    return Answer(405, b"Method not allowed\n", TEXT)


def hello_variant(name):
    def answer(request, sim):
        if request.path != "/hello":
            return handle(request, sim)
        return upgrade(request, sim, name)
    return answer


SERVICE = Service("relay", "public", ["/hello", "/scanner.html", "/scanner"], handle, variants={
    name: hello_variant(name) for name in
    ("other_id", "same_id_twice", "not_json", "binary", "other_object", "huge", "close_after_id", "silent")})
