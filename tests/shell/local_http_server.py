#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 for the end-to-end checks.
  local_http_server.py FOLDER PORT_FILE LOG_FILE [DELAY_SECONDS]
Takes a free port and writes its number to PORT_FILE once it listens; every
request's method and path go to LOG_FILE, one line each, as they arrive; an
answer is sent DELAY_SECONDS after its request (default 0)."""
import functools
import http.server
import os
import sys
import time


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    folder, port_file, log_file = sys.argv[1:4]
    delay = float(sys.argv[4]) if len(sys.argv) == 5 else 0.0

    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            with open(log_file, "a") as log:
                log.write(f"GET {self.path}\n")
            time.sleep(delay)
            super().do_GET()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
