"""An SMTP server on 127.0.0.1 with Debian's aiosmtpd, for the encrypted
dialogue: STARTTLS, TLS from the first byte, or no STARTTLS at all, with a
login that only one user name and password pass.

Usage: smtp_tls_server.py MODE CERT KEY OUTPUT_FILE STOP_FILE
MODE is "starttls", "starttls-login-only" (AUTH LOGIN but not PLAIN), "tls"
or "plain" (offers neither STARTTLS nor AUTH).

Picks a free port and prints "READY <port>", then serves until STOP_FILE
exists (at most 120 seconds). For each message it adds "name<TAB>value"
lines to OUTPUT_FILE before it answers the end of the data.
"""

import email
import email.policy
import os
import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

USER = b"ann@x.test"
PASSWORD = b"right horse"


def authenticate(server, session, envelope, mechanism, auth_data):
    good = auth_data.login == USER and auth_data.password == PASSWORD
    # Not handled: aiosmtpd answers 235, or 535 for a refusal.
    return AuthResult(success=good, handled=False, auth_data=auth_data)


class Handler:
    def __init__(self, output):
        self.output = output

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
        fields = [("login", session.login_data.decode() if session.login_data else ""),
                  ("envelope-from", envelope.mail_from),
                  ("tls", "yes" if server.transport.get_extra_info("ssl_object") else "no")]
        fields += [("envelope-to", rcpt) for rcpt in envelope.rcpt_tos]
        for name in ("Subject", "Date", "Message-ID"):
            fields.append(("header-" + name.lower(), message.get(name, "")))
        with open(self.output, "a", encoding="utf-8") as out:
            for name, value in fields:
                out.write(f"{name}\t{value}\n")
        return "250 Message accepted for delivery"


def free_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def main():
    mode, cert, key, output, stop = sys.argv[1:6]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    port = free_port()
    common = dict(hostname="127.0.0.1", port=port, authenticator=authenticate)
    if mode in ("starttls", "starttls-login-only"):
        excluded = ["PLAIN"] if mode == "starttls-login-only" else []
        controller = Controller(Handler(output), tls_context=context, require_starttls=True,
                                auth_require_tls=True, auth_required=True,
                                auth_exclude_mechanism=excluded, **common)
    elif mode == "tls":
        controller = Controller(Handler(output), ssl_context=context, auth_require_tls=False,
                                auth_required=True, **common)
    else:
        controller = Controller(Handler(output), auth_require_tls=True, **common)
    controller.start()
    print(f"READY {port}", flush=True)
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(stop) and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
