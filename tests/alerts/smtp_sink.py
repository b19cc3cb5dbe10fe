"""Receives mail on 127.0.0.1 with Debian's aiosmtpd and writes down, for each
message, what Python's email package reads from it.

Usage: smtp_sink.py OUTPUT_FILE STOP_FILE [PORT]

Prints "READY" once it listens, or "SKIP: <reason>" when the port cannot be
bound, then serves until STOP_FILE exists (at most 60 seconds). Each message
adds "name<TAB>value" lines to OUTPUT_FILE before the server answers the end
of its data, so the file is complete once the client has its reply.
"""

import email
import email.policy
import email.utils
import errno
import os
import socket
import sys
import time

from aiosmtpd.controller import Controller


def describe(envelope):
    message = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
    fields = [("envelope-from", envelope.mail_from)]
    fields += [("envelope-to", rcpt) for rcpt in envelope.rcpt_tos]
    for name in ("From", "To", "Subject", "Date", "X-Mailer"):
        fields.append(("header-" + name.lower(), message.get(name, "")))
    fields += [("to-address", address) for _, address in email.utils.getaddresses(message.get_all("To", []))]
    parsed = email.utils.parsedate_tz(message.get("Date", ""))
    fields.append(("date-epoch", str(email.utils.mktime_tz(parsed)) if parsed else ""))
    fields += [("body-line", line) for line in message.get_payload().splitlines()]
    # The data as it came, unstuffed: line ends other than CR LF, counted.
    data = envelope.original_content
    fields.append(("bare-lf", str(data.count(b"\n") - data.count(b"\r\n"))))
    fields.append(("bare-cr", str(data.count(b"\r") - data.count(b"\r\n"))))
    return fields


class Handler:
    def __init__(self, output):
        self.output = output

    async def handle_DATA(self, server, session, envelope):
        with open(self.output, "a", encoding="utf-8") as out:
            for name, value in describe(envelope):
                out.write(f"{name}\t{value}\n")
        return "250 Message accepted for delivery"


def main():
    output, stop = sys.argv[1], sys.argv[2]
    port = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    # Tried first by hand: the controller notices a failed bind only after
    # its whole start-up time-out.
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", port))
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM, errno.EADDRINUSE):
            print(f"SKIP: cannot listen on 127.0.0.1 port {port}: {error.strerror}", flush=True)
            return 0
        raise
    finally:
        probe.close()
    controller = Controller(Handler(output), hostname="127.0.0.1", port=port)
    controller.start()
    print("READY", flush=True)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(stop) and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
