#!/usr/bin/env python3
# Watches a UPnP renderer's AVTransport the way a control point asks it:
# GetTransportInfo and GetPositionInfo every 0.2 s, one line "STATE RELTIME" written to
# OUT whenever either changes, until the file STOP exists.
# usage: renderer_watch.py HOST:PORT OUT STOP
import os
import re
import sys
import time
import urllib.request

host, out, stop = sys.argv[1:4]
control = f"http://{host}/upnp/control/rendertransport1"
service = "urn:schemas-upnp-org:service:AVTransport:1"
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(action, field):
    body = (f'<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            f's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{service}"><InstanceID>0</InstanceID></u:{action}></s:Body></s:Envelope>')
    req = urllib.request.Request(control, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": f'"{service}#{action}"'})
    try:
        text = opener.open(req, timeout=2).read().decode("utf-8", "replace")
    except Exception:
        return "-"
    m = re.search(f"<{field}>([^<]*)</{field}>", text)
    return m.group(1) if m else "-"


last = None
with open(out, "a") as f:
    while not os.path.exists(stop):
        now = (call("GetTransportInfo", "CurrentTransportState"), call("GetPositionInfo", "RelTime"))
        if now != last:
            f.write(f"{now[0]} {now[1]}\n")
            f.flush()
            last = now
        time.sleep(0.2)
