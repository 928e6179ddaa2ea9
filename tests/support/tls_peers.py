#!/usr/bin/python3
"""TLS peers for the update and feedback tests, on 127.0.0.1 with ephemeral ports.

  tls_peers.py certs DIR
      Makes a test certificate authority (DIR/ca.pem) with a server certificate
      for 127.0.0.1 and localhost (DIR/server.pem, DIR/server.key), and a second,
      untrusted authority's certificate for the same names (DIR/rogue.pem,
      DIR/rogue.key).
  tls_peers.py https DIR ROOT [CERT]
      Serves the files under ROOT over HTTPS with certificate CERT (default
      "server"). Special paths: /announce-huge (announces 128 MiB + 1 bytes),
      /truncated/NAME (announces more than the file holds, then hangs up),
      /redirect/URL (a 302 to the percent-decoded URL).
      Every request path is appended to ROOT/../requests.log.
  tls_peers.py smtps DIR OUT LOGIN PASSWORD [CERT]
      An SMTP relay with TLS from the first byte and AUTH (PLAIN, LOGIN).
      Each accepted message goes to OUT/mail-N.json: {"from", "to", "login",
      "data" (the message, Base64)}.

The listening port is printed as the first line of standard output.
"""

import asyncio
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-days", "2", "-subj", f"/CN=Keltro test authority {name}",
        "-keyout", os.path.join(folder, f"{name}-ca.key"), "-out", os.path.join(folder, f"{name}-ca.pem"))


def make_leaf(folder, authority, leaf):
    ext = os.path.join(folder, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(folder, f"{leaf}.key"),
        "-out", os.path.join(folder, f"{leaf}.csr"))
    run("openssl", "x509", "-req", "-in", os.path.join(folder, f"{leaf}.csr"), "-days", "2",
        "-CA", os.path.join(folder, f"{authority}-ca.pem"), "-CAkey", os.path.join(folder, f"{authority}-ca.key"),
        "-CAcreateserial", "-extfile", ext, "-out", os.path.join(folder, f"{leaf}.pem"))


def certs(folder):
    os.makedirs(folder, exist_ok=True)
    make_authority(folder, "test")
    make_authority(folder, "rogue")
    make_leaf(folder, "test", "server")
    make_leaf(folder, "rogue", "rogue")
    os.replace(os.path.join(folder, "test-ca.pem"), os.path.join(folder, "ca.pem"))


def server_context(folder, cert):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{cert}.pem"), os.path.join(folder, f"{cert}.key"))
    return context


def announce(port):
    print(port, flush=True)


def https(folder, root, cert):
    log_path = os.path.join(os.path.dirname(os.path.abspath(root)), "requests.log")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(log_path, "a") as log:
                log.write(self.path + "\n")
            if self.path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", urllib.parse.unquote(self.path[len("/redirect/"):]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if self.path == "/announce-huge":
                self.send_response(200)
                self.send_header("Content-Length", str(128 * 1024 * 1024 + 1))
                self.end_headers()
                self.wfile.write(b"x" * 1024)
                self.close_connection = True
                return
            truncated = self.path.startswith("/truncated/")
            relative = self.path[len("/truncated/"):] if truncated else self.path.lstrip("/")
            file = os.path.join(root, relative)
            if "?" in relative or ".." in relative or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + (1000 if truncated else 0)))
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = server_context(folder, cert).wrap_socket(server.socket, server_side=True)
    announce(server.server_address[1])
    server.serve_forever()


def smtps(folder, out, login, password, cert):
    import warnings
    warnings.simplefilter("ignore")  # AUTH without STARTTLS: the whole session is TLS here
    import logging
    logging.disable(logging.CRITICAL)
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    os.makedirs(out, exist_ok=True)
    counter = {"n": 0}

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            counter["n"] += 1
            record = {
                "from": envelope.mail_from,
                "to": envelope.rcpt_tos,
                "login": session.auth_data if session.authenticated else None,
                "data": base64.b64encode(envelope.original_content or envelope.content).decode(),
            }
            path = os.path.join(out, f"mail-{counter['n']}.json")
            with open(path + ".tmp", "w") as f:
                json.dump(record, f)
            os.replace(path + ".tmp", path)
            return "250 Message accepted for delivery"

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == login.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Handler(), hostname="relay.test", authenticator=authenticate, auth_required=True,
                         auth_require_tls=False, decode_data=False),
            "127.0.0.1", 0, ssl=server_context(folder, cert))
        announce(server.sockets[0].getsockname()[1])
        await asyncio.Event().wait()

    asyncio.run(main())


def main():
    mode = sys.argv[1]
    if mode == "certs":
        certs(sys.argv[2])
    elif mode == "https":
        https(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "server")
    elif mode == "smtps":
        smtps(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6] if len(sys.argv) > 6 else "server")
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
