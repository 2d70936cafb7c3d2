#!/usr/bin/env python3
"""The deletion page of the upload endpoint in a real browser: Debian's chromium,
headless, driven through chromedriver's WebDriver protocol (plain HTTP on loopback).

With JavaScript turned off in the browser (and a probe page that proves it): the
deletion address from a real upload reply shows the picture's link and the picture,
its headers as the browser received them carry nosniff and the Content-Security-
Policy, and pressing the button deletes the picture (its link then answers 404). A page
of another site (another loopback address) that frames the deletion page gets an empty
frame, while the same page's frame of its own harmless page loads; that site's form
posting to the deletion address is refused, and the picture stays.

Usage: deletion_page_test.py   (KADRIX_SRC: the tree)
"""
import functools
import http.client
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_test as ep  # noqa: E402  (the endpoint's servers and pictures)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The address of "another site": loopback, but another host than 127.0.0.1.
OTHER_HOST = "127.0.0.2"
WAIT = 30  # seconds: every wait polls for its condition and gives up after this


class WebDriverError(RuntimeError):
    pass


class Browser:
    """chromium under chromedriver, one session, JavaScript off for every page."""

    def __init__(self, tmp):
        self.log = os.path.join(tmp, "chromedriver.log")
        for attempt in range(3):  # another test may take the free port first
            self.port = ep.free_port()
            with open(self.log, "wb") as out:
                self.proc = subprocess.Popen(
                    [CHROMEDRIVER, f"--port={self.port}"],
                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                    start_new_session=True)
            try:
                ep.wait_port(self.port, self.proc, self.log)
                break
            except RuntimeError:
                self.stop()
                if attempt == 2:
                    raise
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-proxy-server",
                f"--user-data-dir={os.path.join(tmp, 'profile')}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium's sandbox refuses to run as root
        caps = {"browserName": "chrome",
                "goog:chromeOptions": {
                    "binary": CHROMIUM, "args": args,
                    "prefs": {"profile.managed_default_content_settings.javascript": 2}},
                "goog:loggingPrefs": {"performance": "ALL", "browser": "ALL"}}
        reply = self.call("POST", "/session", {"capabilities": {"alwaysMatch": caps}},
                          timeout=120)
        self.session = reply["sessionId"]

    def call(self, method, path, body=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, data, {"Content-Type": "application/json"})
            reply = conn.getresponse()
            answer = json.loads(reply.read() or b"{}")
        finally:
            conn.close()
        value = answer.get("value")
        if reply.status != 200:
            raise WebDriverError(f"{method} {path}: {reply.status} {value}")
        return answer if path == "/session" and "sessionId" in answer else value

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self.s("POST", "/url", {"url": url})

    def title(self):
        return self.s("GET", "/title")

    def find(self, css):
        """The elements that match `css` in the current frame (their WebDriver ids)."""
        found = self.s("POST", "/elements", {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in found]

    def attribute(self, element, name):
        return self.s("GET", f"/element/{element}/attribute/{name}")

    def prop(self, element, name):
        return self.s("GET", f"/element/{element}/property/{name}")

    def text(self, element):
        return self.s("GET", f"/element/{element}/text")

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def frame(self, element):
        """Into the frame `element`; None: back to the top page."""
        target = None if element is None else {"element-6066-11e4-a52e-4f735466cecf": element}
        self.s("POST", "/frame", {"id": target})

    def script(self, source):
        """Runs `source` through WebDriver (not as the page's own script)."""
        return self.s("POST", "/execute/sync", {"script": source, "args": []})

    def logs(self, kind):
        return self.s("POST", "/se/log", {"type": kind})

    def quit(self):
        try:
            if getattr(self, "session", None):
                self.call("DELETE", f"/session/{self.session}", timeout=30)
        except (OSError, WebDriverError) as e:
            print(f"closing the browser: {e}", file=sys.stderr)
        finally:
            self.stop()

    def stop(self):
        """chromedriver and what it started (its own process group)."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


def poll(what, condition):
    """Waits for condition() to give something true; returns it, or fails saying what."""
    end = time.monotonic() + WAIT
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"after {WAIT}s: {what}")
        time.sleep(0.05)


class OtherSite:
    """Static pages on another loopback address: the site that frames the deletion page
    and posts to it."""

    def __init__(self, root):
        handler = functools.partial(_Quiet, directory=root)
        self.server = http.server.ThreadingHTTPServer((OTHER_HOST, 0), handler)
        self.root = root
        self.origin = f"http://{OTHER_HOST}:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, name, html):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><html><head><meta charset='utf-8'>" + html + "</html>")
        return f"{self.origin}/{name}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def upload(php):
    """A picture stored through load.php: (link, deletion address)."""
    status, _, body = ep.post_pic(php.port, "/sshots/load.php", ep.GOOD)
    m = ep.REPLY.match(body) if status == 200 else None
    if m is None:
        raise AssertionError(f"upload: {status} {body[:300]!r}")
    return m.group(1).decode(), m.group(2).decode()


def served(php, link):
    return ep.fetch(link, php.port)[0]


def response_headers(browser, url):
    """The headers of the browser's last response for `url` (from its DevTools log)."""
    found = None
    for entry in browser.logs("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") != "Network.responseReceived":
            continue
        response = message["params"]["response"]
        if response.get("url") == url:
            found = {k.lower(): v for k, v in response.get("headers", {}).items()}
    return found


def run(tmp):
    php = ep.Php(tmp, ep.RUN_SH_FLAGS)
    other_root = os.path.join(tmp, "other")
    os.makedirs(other_root)
    other = OtherSite(other_root)
    browser = None
    try:
        browser = Browser(tmp)

        # JavaScript is off: a page's script does not run.
        probe = other.page("probe.html", "<title>no script</title>"
                           "<script>document.title = 'script ran'</script><body>probe</body>")
        browser.open(probe)
        ep.check(browser.title() == "no script",
                 f"JavaScript is not off in the browser: the probe's title is {browser.title()!r}")

        # The page from a real reply: the link, the picture, the headers; then the button.
        link, delete = upload(php)
        name = link.rsplit("/", 1)[1]
        browser.open(delete)
        ep.check(browser.title() == "Удаление снимка", f"deletion page: title {browser.title()!r}")
        anchors = [a for a in browser.find("a") if browser.attribute(a, "href") == link]
        ep.check(len(anchors) == 1 and browser.text(anchors[0]) == link,
                 f"deletion page: no link to {link}")
        images = browser.find("img")
        ep.check(len(images) == 1 and browser.attribute(images[0], "src") == link
                 and poll("the picture loads", lambda: browser.prop(images[0], "complete"))
                 and browser.prop(images[0], "naturalWidth") == 40,
                 f"deletion page: the picture is not shown ({len(images)} images)")
        head = response_headers(browser, delete) or {}
        csp = head.get("content-security-policy", "")
        ep.check(head.get("x-content-type-options") == "nosniff"
                 and ep.PAGE_CSP.fullmatch(csp) is not None
                 and ep.PAGE_CSP.fullmatch(csp).group(1) == ep.origin(link),
                 f"deletion page: the browser got the headers {head}")
        ep.check(served(php, link) == 200 and name in ep.listing(php.store),
                 "deletion page: opening it removed the picture")
        buttons = browser.find("form button")
        if ep.check(len(buttons) == 1, f"deletion page: {len(buttons)} buttons"):
            browser.click(buttons[0])
            poll("the page after the button says the picture is deleted",
                 lambda: browser.find("body")
                 and browser.text(browser.find("body")[0]) == "picture deleted")
            ep.check(served(php, link) == 404, f"after the button, {link} is still served")
            ep.check(ep.listing(php.store) == set(),
                     f"after the button the store holds {sorted(ep.listing(php.store))}")

        # Another site frames the deletion page: the frame does not show it. The same
        # page's frame of that site's own page loads, so a frame without the deletion
        # page is the browser's refusal.
        link, delete = upload(php)
        inner = other.page("inner.html", "<body><form><button>inner</button></form></body>")
        framing = other.page("frame.html", "<title>framing</title><body>"
                             f"<iframe id='theirs' src='{inner}'></iframe>"
                             f"<iframe id='ours' src='{delete}'></iframe></body>")
        browser.open(framing)
        for frame_id, url, allowed in [("theirs", inner, True), ("ours", delete, False)]:
            browser.frame(None)
            frames = browser.find(f"iframe#{frame_id}")
            if not ep.check(len(frames) == 1, f"framing page: no frame {frame_id}"):
                continue
            browser.frame(frames[0])
            # What the frame holds once the browser has decided (WebDriver's scripts run
            # apart from the page's, which stay off).
            shown = poll(f"the frame {frame_id} is loaded", lambda: browser.script(
                "return document.readyState === 'complete' && document.URL !== 'about:blank'"
                " && document.URL"))
            if allowed:
                ep.check(shown == url and browser.find("button"),
                         f"the other site's own frame shows {shown}, not its page")
            else:
                # (The browser's own error page may stand there, with icons of its own.)
                pictures = [e for e in browser.find("img") + browser.find("a")
                            if link in (browser.attribute(e, "src"), browser.attribute(e, "href"))]
                ep.check(shown != url and browser.find("form") == [] and pictures == [],
                         f"another site's frame shows the deletion page ({shown})")
        browser.frame(None)
        blocked = [e["message"] for e in browser.logs("browser")
                   if "frame" in e.get("message", "").lower()]
        print("browser: " + (blocked[0] if blocked else "no console message on the frame"))
        ep.check(served(php, link) == 200, "framing removed the picture")

        # Another site's form that posts to the deletion address: refused.
        attack = other.page("post.html", f"<title>attack</title><body><form method='post' "
                            f"action='{delete}'><button>go</button></form></body>")
        browser.open(attack)
        browser.click(browser.find("button")[0])
        poll("the cross-site post is answered",
             lambda: browser.title() != "attack" and browser.find("body")
             and browser.text(browser.find("body")[0]))
        text = browser.text(browser.find("body")[0])
        ep.check(text == "deletions from other sites are refused",
                 f"another site's post: the browser shows {text!r}")
        ep.check(served(php, link) == 200, "another site's post removed the picture")
    finally:
        if browser:
            browser.quit()
        other.stop()
        php.stop()
        if ep.FAILURES:
            print("php -S log:\n" + ep.read(php.log)[-2000:], file=sys.stderr)


def main():
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    if missing:
        return ep.skip(f"{' and '.join(missing)} not installed (chromium, chromium-driver)")
    if not shutil.which("php"):
        return ep.skip("php-cli is not installed")
    tmp = tempfile.mkdtemp(prefix="kadrix-deletion-page-")
    try:
        run(tmp)
    except (AssertionError, WebDriverError, OSError, RuntimeError) as e:
        ep.fail(f"{type(e).__name__}: {e}")
        print(ep.read(os.path.join(tmp, "chromedriver.log"))[-2000:], file=sys.stderr)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if ep.FAILURES:
        print(f"{len(ep.FAILURES)} checks failed", file=sys.stderr)
        return 1
    print("PASS: the deletion page in chromium")
    return 0


if __name__ == "__main__":
    sys.exit(main())
