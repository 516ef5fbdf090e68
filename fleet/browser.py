"""Headless Chromium for the fleet test: just enough of a websocket client for
the DevTools protocol, and a browser on one page with the page's network
requests, the violations of its security policy and any script of its hosts
watched."""

import base64
import json
import os
import socket
import struct
import subprocess
import time
import urllib.request

from testbed import read



class DevTools:
    """Just enough of a websocket client for the DevTools protocol."""

    def __init__(self, url):
        rest = url.split("://", 1)[1]
        address, path = rest.split("/", 1)
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, address, key)
        ).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the connection during the handshake")
            response += chunk
        if b" 101 " not in response.split(b"\r\n", 1)[0]:
            raise RuntimeError("DevTools refused the websocket: %r" % response[:200])
        self.buffer = response.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0
        self.events = []  # what the browser reported on its own, in order

    def _exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _message(self):
        message = b""
        while True:
            first, second = self._exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(n)
            opcode = first & 0x0F
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode == 0x8:
                raise RuntimeError("DevTools closed the websocket")
            message += payload
            if first & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send_frame(0x1, json.dumps({"id": self.next_id, "method": method,
                                          "params": params}).encode())
        while True:
            reply = self._message()
            if "method" in reply:
                self.events.append(reply)
            elif reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")




class Chromium:
    """Headless Chromium on one page, with the page's network requests, the
    violations of its security policy and any script of its hosts watched."""

    WATCH = """
window.__violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});
"""

    def __init__(self, work, page, name):
        self.profile = os.path.join(work, name)
        os.makedirs(os.path.join(self.profile, "home"))
        options = ["--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                   "--window-size=1440,800", "--remote-debugging-port=0",
                   "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            options.append("--no-sandbox")
        home = os.path.join(self.profile, "home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        self.log = open(os.path.join(work, name + ".log"), "w")
        # In a PID namespace of its own: its helpers end with it.
        self.process = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--kill-child", "chromium"] + options + ["about:blank"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and read(port_file).count("\n") >= 1:
                break
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended: " + read(os.path.join(work, name + ".log")))
            time.sleep(0.05)
        port = int(read(port_file).split()[0])
        for _ in range(100):
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as reply:
                targets = json.load(reply)
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                break
            time.sleep(0.05)
        self.tab = DevTools(pages[0]["webSocketDebuggerUrl"])
        self.url = "file://" + page
        self.tab.call("Network.enable")
        self.tab.call("Page.enable")
        self.tab.call("Page.addScriptToEvaluateOnNewDocument", source=self.WATCH)
        self.tab.call("Page.navigate", url=self.url)
        for _ in range(200):
            if self.tab.evaluate("location.href === %s && document.readyState === 'complete'"
                                 % json.dumps(self.url)):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the page did not load")

    def requests(self):
        """The URLs the page asked for beyond itself."""
        self.tab.evaluate("0")  # takes in the events that came in meanwhile
        return [e["params"]["request"]["url"] for e in self.tab.events
                if e["method"] == "Network.requestWillBeSent" and e["params"]["request"]["url"] != self.url]

    def stop(self):
        try:
            self.tab.call("Browser.close")
            self.process.wait(timeout=10)
        except (AttributeError, OSError, RuntimeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.log.close()
