#!/usr/bin/env python3
"""Attacks on the upload endpoint (server/sshots/load.php) on loopback.

Each row of a table is one request and what it must leave: the status, the one-line
body and the store's contents. The table runs against PHP's built-in server the way
scripts/run.sh starts it, against `php -n -S` (no php.ini at all), and against Apache
with mod_php configured by the very Apache site in server/README.md, and against nginx
with PHP-FPM (the README's nginx site, and the Debian package's snippet); a runner for
another kind of server calls the same upload_rows, request_rows and deletion_rows (the
deletion address: its page, its refusals, the deletion). Further cases: a store on a
small full tmpfs, an unwritable store, and two servers sharing one store under a few
hundred parallel uploads, each picture then deleted through the other server.

Usage: endpoint_test.py php|apache|nginx|full-store|shared-store|cleanup   (KADRIX_SRC: the tree)
"""
import concurrent.futures
import hashlib
import http.client
import os
import pwd
import random
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from urllib.parse import urlsplit

SRC = os.environ.get("KADRIX_SRC") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "../../.."))
LOAD_PHP = os.path.join(SRC, "server/sshots/load.php")
IS_ROOT = os.geteuid() == 0
# The limits that scripts/run.sh gives its php -S.
RUN_SH_FLAGS = ["-d", "upload_max_filesize=24M", "-d", "post_max_size=25M",
                "-d", "display_errors=0", "-d", "log_errors=1"]
FAILURES = []


def fail(what):
    FAILURES.append(what)
    print("FAIL: " + what, file=sys.stderr)


def check(ok, what):
    if not ok:
        fail(what)
    return ok


# --- pictures ---------------------------------------------------------------------

def chunk(kind, data, crc=None):
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


SIGNATURE = b"\x89PNG\r\n\x1a\n"


def ihdr(width, height, depth=8, colour=2):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))


def make_png(width, height, seed=1, level=6):
    rnd = random.Random(seed)
    rows = b"".join(b"\0" + rnd.randbytes(width * 3) for _ in range(height))
    return (SIGNATURE + ihdr(width, height) + chunk(b"IDAT", zlib.compress(rows, level))
            + chunk(b"IEND", b""))


def sized_png(size, seed):
    """A valid PNG of about `size` bytes (stored, incompressible rows)."""
    width = 256
    height = max(1, size // (width * 3 + 1))
    return make_png(width, height, seed, level=0)


# --- HTTP -------------------------------------------------------------------------

def form(files, boundary="kadrixtestboundary"):
    """multipart/form-data with (field, filename, bytes) parts."""
    body = b""
    for field, filename, data in files:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; "
                 f"filename=\"{filename}\"\r\nContent-Type: image/png\r\n\r\n").encode()
        body += data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def request(port, method, path, body=b"", headers=None, timeout=30):
    """One request to 127.0.0.1:port; headers may replace Host. (status, headers, body)"""
    headers = dict(headers or {})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", headers.pop("Host", f"127.0.0.1:{port}"))
        for k, v in headers.items():
            conn.putheader(k, v)
        if method == "POST":
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        if body:
            conn.send(body)
        reply = conn.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    except (ConnectionError, socket.timeout) as e:
        return 0, {}, repr(e).encode()
    finally:
        conn.close()


def post_pic(port, path, data, headers=None):
    body, head = form([("pic", "sshot.png", data)])
    head.update(headers or {})
    return request(port, "POST", path, body, head)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, log, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"server on port {port} exited: {read(log)}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on port {port} after {seconds}s: {read(log)}")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


REPLY = re.compile(rb'^<\?xml version="1\.0" encoding="utf-8"\?>\n'
                   rb'<picture link="([^"]+)" delete="([^"]+)"/>\n$')
# A refusal: one line of plain words; no path, no markup, no PHP warning.
REFUSAL = re.compile(rb'^[A-Za-z][A-Za-z ",-]*\n$')


# --- servers ----------------------------------------------------------------------

class Php:
    """php -S on loopback with load.php at /sshots/load.php."""

    def __init__(self, tmp, flags, env=None, www=None, store=None, as_user=None,
                 workers=0):
        self.www = www or os.path.join(tmp, "www")
        os.makedirs(os.path.join(self.www, "sshots"), exist_ok=True)
        shutil.copy(LOAD_PHP, os.path.join(self.www, "sshots/load.php"))
        self.store = store or os.path.join(self.www, "sshots/pics")
        e = {k: v for k, v in os.environ.items() if not k.startswith("KADRIX_")}
        e.update(env or {})
        if store:
            e["KADRIX_STORE_DIR"] = store
        if workers:
            e["PHP_CLI_SERVER_WORKERS"] = str(workers)
        for attempt in range(3):  # another test may take the free port first
            self.port = free_port()
            self.log = os.path.join(tmp, f"php-{self.port}.log")
            argv = ["php", *flags, "-S", f"127.0.0.1:{self.port}", "-t", self.www]
            if as_user:
                argv = ["setpriv", f"--reuid={as_user}", f"--regid={as_user}",
                        "--clear-groups", *argv]
            with open(self.log, "wb") as out:
                self.proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                             stdin=subprocess.DEVNULL, env=e,
                                             start_new_session=True)
            try:
                wait_port(self.port, self.proc, self.log)
                break
            except RuntimeError:
                if attempt == 2 or "Address already in use" not in read(self.log):
                    raise
        self.base = f"http://127.0.0.1:{self.port}/sshots/pics/"

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


def readme_block(lang, after):
    """The first ```lang block after the heading `after` in server/README.md."""
    text = read(os.path.join(SRC, "server/README.md"))
    at = text.index(after)
    m = re.compile(r"```" + lang + r"\n(.*?)```", re.S).search(text, at)
    return m.group(1)


def package_layout(t):
    """The Debian package's files under t: load.php with the package's config.php in
    share/, the store in pkgpics/ (owned as the package makes it), the password file
    t/htpasswd. Returns (path in the package, path here) for the web server's rules."""
    moves = [("/usr/share/kadrix-server", f"{t}/share"),
             ("/var/lib/kadrix-server/pics", f"{t}/pkgpics"),
             ("/etc/kadrix-server/htpasswd", f"{t}/htpasswd")]
    for d in ("share", "pkgpics"):
        os.makedirs(os.path.join(t, d))
    shutil.copy(LOAD_PHP, f"{t}/share/load.php")
    with open(f"{t}/share/config.php", "w") as f:
        f.write(read(os.path.join(SRC, "server/package/config.php")).replace(*moves[1]))
    if IS_ROOT:
        www = pwd.getpwnam("www-data")
        os.chown(f"{t}/pkgpics", www.pw_uid, www.pw_gid)
        os.chmod(f"{t}/pkgpics", 0o2750)
    return moves


def package_conf(name, moves):
    """server/package/NAME with the package's paths moved as package_layout put them."""
    text = read(os.path.join(SRC, "server/package", name))
    for old, new in moves:
        assert old in text, f"server/package/{name} has no {old}"
        text = text.replace(old, new)
    return text


class Apache:
    """Apache 2.4 with mod_php and Debian's stock rules, serving four sites: the site
    of server/README.md as written, the same without KADRIX_BASE_URL, load.php
    dropped into a document root that allows listings (the stock /var/www rules), and
    the Debian package's configuration (server/package/apache.conf) in a named site."""

    MODULES = ["mpm_prefork", "authz_core", "authz_user", "authn_core", "authn_file",
               "auth_basic", "alias", "mime", "env", "headers", "dir", "autoindex"]

    @staticmethod
    def missing():
        if not os.access("/usr/sbin/apache2", os.X_OK):
            return "apache2 is not installed"
        if not any(n.startswith("libphp") for n in os.listdir("/usr/lib/apache2/modules")):
            return "libapache2-mod-php is not installed"
        return None

    def __init__(self, tmp):
        t = self.root = os.path.join(tmp, "apache")
        os.makedirs(os.path.join(t, "run"))
        self.readme, self.nobase, self.dropin = free_port(), free_port(), free_port()
        self.package = free_port()
        mods = "/usr/lib/apache2/modules"
        php = next(n for n in sorted(os.listdir(mods)) if n.startswith("libphp"))
        conf = [f"ServerRoot {t}", f"PidFile {t}/run/httpd.pid", f"DefaultRuntimeDir {t}/run",
                f"Mutex file:{t}/run default", f"ErrorLog {t}/error.log", "LogLevel warn",
                "ServerName 127.0.0.1", "StartServers 2", "MinSpareServers 1",
                "MaxSpareServers 4", "TypesConfig /etc/mime.types",
                "DirectoryIndex index.html index.php"]
        if IS_ROOT:
            conf += ["User www-data", "Group www-data"]
        conf += [f"LoadModule {m}_module {mods}/mod_{m}.so" for m in self.MODULES]
        conf += [f"LoadModule php_module {mods}/{php}",
                 # Debian's php8.2.conf and apache2.conf.
                 '<FilesMatch ".+\\.ph(ar|p|tml)$">\n SetHandler application/x-httpd-php\n'
                 '</FilesMatch>',
                 "<Directory />\n Options FollowSymLinks\n AllowOverride None\n"
                 " Require all denied\n</Directory>"]
        for port in (self.readme, self.nobase, self.dropin, self.package):
            conf.append(f"Listen 127.0.0.1:{port}")
        site = readme_block("apache", "## Apache 2.4 with mod_php")
        site = site.replace("/etc/apache2/kadrix.htpasswd", f"{t}/htpasswd")
        site = site.replace("/srv/kadrix", t)
        assert "<VirtualHost *:80>" in site, "the README's Apache site changed its shape"
        conf.append(site.replace("<VirtualHost *:80>", f"<VirtualHost 127.0.0.1:{self.readme}>"))
        nobase = "\n".join(l for l in site.splitlines() if "KADRIX_BASE_URL" not in l)
        conf.append(nobase.replace("<VirtualHost *:80>", f"<VirtualHost 127.0.0.1:{self.nobase}>"))
        conf.append(f"<VirtualHost 127.0.0.1:{self.dropin}>\n DocumentRoot {t}/dropin\n"
                    f" <Directory {t}/dropin>\n  Options Indexes FollowSymLinks\n"
                    "  AllowOverride None\n  Require all granted\n </Directory>\n"
                    "</VirtualHost>")
        conf.append(f"<VirtualHost 127.0.0.1:{self.package}>\n ServerName shots.example.org\n"
                    + package_conf("apache.conf", package_layout(t)) + "</VirtualHost>")
        self.package_store = f"{t}/pkgpics"
        with open(f"{t}/httpd.conf", "w") as f:
            f.write("\n".join(conf) + "\n")
        # The README's layout: the script in www/sshots, the store beside www.
        for d in ("www/sshots", "pics", "dropin/sshots"):
            os.makedirs(os.path.join(t, d))
        for d in ("www/sshots", "dropin/sshots"):
            shutil.copy(LOAD_PHP, os.path.join(t, d, "load.php"))
        self.user, self.password = "alice", "s3cret-Pass"
        subprocess.run(["htpasswd", "-cbB", f"{t}/htpasswd", self.user, self.password],
                       check=True, capture_output=True)
        self.store = os.path.join(t, "pics")
        self.dropin_store = os.path.join(t, "dropin/sshots/pics")
        if IS_ROOT:
            www = pwd.getpwnam("www-data")
            for d in (self.store, os.path.join(t, "dropin/sshots")):
                os.chown(d, www.pw_uid, www.pw_gid)
            os.chmod(self.store, 0o2750)
            os.chown(f"{t}/htpasswd", 0, www.pw_gid)
            os.chmod(f"{t}/htpasswd", 0o640)
        self.log = f"{t}/apache.out"
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(
                ["/usr/sbin/apache2", "-f", f"{t}/httpd.conf", "-DFOREGROUND"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                env=dict(os.environ, APACHE_RUN_DIR=f"{t}/run"), start_new_session=True)
        for port in (self.readme, self.nobase, self.dropin, self.package):
            wait_port(port, self.proc, self.log)

    def auth(self):
        import base64
        token = base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
        return {"Authorization": "Basic " + token}

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


class Nginx:
    """nginx with PHP-FPM (php-fpm8.2 and its stock php.ini) serving two sites: the
    nginx site of server/README.md as written, its pool set as the README says; and a
    site that includes the Debian package's snippet (server/package/nginx.conf) with
    the package's config.php, on a pool left as Debian ships it."""

    FPM = "/usr/sbin/php-fpm8.2"

    @staticmethod
    def missing():
        for prog, pkg in (("/usr/sbin/nginx", "nginx"), (Nginx.FPM, "php8.2-fpm")):
            if not os.access(prog, os.X_OK):
                return f"{pkg} is not installed"
        return None

    def __init__(self, tmp):
        t = self.root = os.path.join(tmp, "nginx")
        for d in ("www/sshots", "pics", "temp"):
            os.makedirs(os.path.join(t, d))
        self.readme, self.package = free_port(), free_port()
        self.user, self.password = "alice", "s3cret-Pass"
        subprocess.run(["htpasswd", "-cbB", f"{t}/htpasswd", self.user, self.password],
                       check=True, capture_output=True)
        shutil.copy(LOAD_PHP, f"{t}/www/sshots/load.php")
        snippet = package_conf("nginx.conf", package_layout(t)
                               + [("unix:/run/php/php-fpm.sock", f"unix:{t}/stock.sock")])
        site = readme_block("nginx", "## nginx with PHP-FPM")
        for old, new in [("/etc/nginx/kadrix.htpasswd", f"{t}/htpasswd"),
                         ("unix:/run/php/php8.2-fpm.sock", f"unix:{t}/readme.sock"),
                         ("/srv/kadrix", t), ("listen 80;", f"listen 127.0.0.1:{self.readme};")]:
            assert old in site, f"the README's nginx site has no {old}"
            site = site.replace(old, new)
        self.store, self.package_store = f"{t}/pics", f"{t}/pkgpics"
        www = pwd.getpwnam("www-data") if IS_ROOT else None
        if www:
            os.chown(self.store, www.pw_uid, www.pw_gid)
            os.chmod(self.store, 0o2750)
            os.chown(f"{t}/htpasswd", 0, www.pw_gid)
            os.chmod(f"{t}/htpasswd", 0o640)
        # Two pools: the README's settings, and none (Debian's php.ini: 2M uploads).
        pool = readme_block("ini", "In the FPM pool")
        who = "user = www-data\ngroup = www-data\n" if www else ""
        conf = [f"[global]\npid = {t}/fpm.pid\nerror_log = {t}/fpm.log\ndaemonize = no\n"]
        for name, extra in (("readme", pool), ("stock", "")):
            conf.append(f"[{name}]\n{who}listen = {t}/{name}.sock\nlisten.mode = 0666\n"
                        "pm = static\npm.max_children = 3\ncatch_workers_output = yes\n"
                        + extra)
        with open(f"{t}/php-fpm.conf", "w") as f:
            f.write("\n".join(conf))
        os.symlink("/etc/nginx/fastcgi_params", f"{t}/fastcgi_params")
        temps = "".join(f"    {k}_temp_path {t}/temp/{k};\n"
                        for k in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
        with open(f"{t}/nginx.conf", "w") as f:
            f.write(("user www-data;\n" if www else "")
                    + f"pid {t}/nginx.pid;\nerror_log {t}/error.log;\nevents {{}}\n"
                    f"http {{\n    include /etc/nginx/mime.types;\n    access_log off;\n{temps}"
                    f"{site}\n    server {{\n        listen 127.0.0.1:{self.package};\n"
                    f"        server_name shots.example.org;\n{snippet}\n"
                    "        location / { return 404; }\n    }\n}\n")
        self.procs = []
        self.log = f"{t}/servers.out"
        out = open(self.log, "wb")
        for argv in ([self.FPM, "--nodaemonize", "--fpm-config", f"{t}/php-fpm.conf"],
                     ["/usr/sbin/nginx", "-c", f"{t}/nginx.conf", "-g", "daemon off;"]):
            self.procs.append(subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, start_new_session=True))
        out.close()
        end = time.monotonic() + 20
        while not all(os.path.exists(f"{t}/{n}.sock") for n in ("readme", "stock")):
            if time.monotonic() > end or self.procs[0].poll() is not None:
                raise RuntimeError(f"php-fpm did not start: {read(self.log)} {read(t + '/fpm.log')}")
            time.sleep(0.02)
        for port in (self.readme, self.package):
            wait_port(port, self.procs[1], self.log)

    def auth(self):
        import base64
        token = base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
        return {"Authorization": "Basic " + token}

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                os.killpg(proc.pid, 15)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, 9)
                    proc.wait()


# --- the store --------------------------------------------------------------------

def pictures(store):
    try:
        return {n for n in os.listdir(store) if n.endswith(".png")}
    except FileNotFoundError:
        return set()


def token_file(name):
    """The token file beside picture `name` (NAME.png or NAME)."""
    return "." + name.removesuffix(".png") + ".del"


def listing(store):
    """What the store holds but its empty index.html (made with the first upload)."""
    try:
        return set(os.listdir(store)) - {"index.html"}
    except FileNotFoundError:
        return set()


def check_store_clean(store, where):
    """Only pictures, each with its token file, and the empty index.html: no temporary
    file, no token without its picture, nothing else."""
    try:
        names = os.listdir(store)
    except FileNotFoundError:
        return
    odd = [n for n in names if n != "index.html" and not re.fullmatch(r"[0-9a-f]{32}\.png", n)
           and not (re.fullmatch(r"\.[0-9a-f]{32}\.del", n) and n[1:33] + ".png" in names)]
    check(not odd, f"{where}: the store holds {odd}")
    bare = [n for n in names if n.endswith(".png") and token_file(n) not in names]
    check(not bare, f"{where}: pictures without a token file: {bare}")
    if "index.html" in names:
        check(os.path.getsize(os.path.join(store, "index.html")) == 0,
              f"{where}: index.html is not empty")


def fetch(url, port, headers=None):
    """GET a link from the server listening on `port` (the link's host may be a name
    that only that server knows)."""
    parts = urlsplit(url)
    h = {"Host": parts.netloc}
    h.update(headers or {})
    return request(port, "GET", parts.path, headers=h)


# --- the table --------------------------------------------------------------------

GOOD = make_png(40, 30, seed=11)
POLYGLOT_HEAD = (SIGNATURE + ihdr(40, 30) + b"<?php system($_GET['c']); ?>\n" * 8)
POLYGLOT_TAIL = GOOD + b"<?php system($_GET['c']); ?>\n"
HUGE_HEADER = SIGNATURE + ihdr(100000, 100000) + random.Random(5).randbytes(4000)
HUGE_BUT_WELL_FORMED = (SIGNATURE + ihdr(100000, 100000)
                        + chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b""))
BAD_IDAT_CRC = GOOD[:-12 - 4] + bytes([GOOD[-16] ^ 1]) + GOOD[-12:]
NO_IEND = GOOD[:-12]
NO_IDAT = SIGNATURE + ihdr(40, 30) + chunk(b"IEND", b"")
TEXT_FIRST = SIGNATURE + chunk(b"tEXt", b"a\0b") + GOOD[8:]
CHUNK_FLOOD = GOOD[:33] + chunk(b"tEXt", b"") * 70000 + GOOD[33:]
UNKNOWN_CRITICAL = GOOD[:33] + chunk(b"XHTM", b"<script>alert(1)</script>") + GOOD[33:]
TWO_IDAT_RUNS = (GOOD[:-12] + chunk(b"tEXt", b"a\0b") + chunk(b"IDAT", zlib.compress(b""))
                 + chunk(b"IEND", b""))
SPLIT_IDAT = (lambda z: SIGNATURE + ihdr(40, 30) + chunk(b"IDAT", z[:50]) + chunk(b"IDAT", z[50:])
              + chunk(b"tEXt", b"Comment\0ok") + chunk(b"IEND", b""))(
    zlib.compress(b"".join(b"\0" + bytes(120) for _ in range(30))))

# (what, picture bytes, status): uploads in the field "pic".
PICTURES = [
    ("a whole PNG", GOOD, 200),
    ("IDATs split, an ancillary chunk before IEND", SPLIT_IDAT, 200),
    ("PNG header followed by PHP", POLYGLOT_HEAD, 415),
    ("valid PNG with PHP appended", POLYGLOT_TAIL, 415),
    ("100000x100000 header and random bytes", HUGE_HEADER, 415),
    ("100000x100000, every chunk well-formed", HUGE_BUT_WELL_FORMED, 415),
    ("a bad CRC in IDAT", BAD_IDAT_CRC, 415),
    ("no IEND", NO_IEND, 415),
    ("no IDAT", NO_IDAT, 415),
    ("IHDR not first", TEXT_FIRST, 415),
    ("70000 empty chunks", CHUNK_FLOOD, 415),
    ("an unknown critical chunk", UNKNOWN_CRITICAL, 415),
    ("IDATs not in one run", TWO_IDAT_RUNS, 415),
    ("an empty file", b"", 415),
    ("PHP source", b"<?php phpinfo();", 415),
]


def origin(url):
    parts = urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}"


def run_row(what, port, path, store, base, send, want, body_re=None, plain=True,
            delete_base=None):
    """Sends one request; checks its status and body and what the store holds after.
    A refusal's body is one plain line unless `plain` is false (the web server's own).
    A picture's deletion address is `delete_base` (else the script `path` under the
    origin of `base`) + "?delete=NAME-TOKEN", and its token file holds the token's
    SHA-256. Returns (link, deletion address) for a stored picture, else None."""
    before = listing(store)
    status, headers, body = send()
    after = listing(store)
    where = f"{what} (port {port})"
    check_store_clean(store, where)
    check(status == want, f"{where}: status {status}, want {want}: {body[:300]!r}")
    if want != 200:
        check(not plain or REFUSAL.match(body) is not None,
              f"{where}: body is not one plain line: {body[:300]!r}")
        check(after == before, f"{where}: the store changed: {sorted(after ^ before)}")
        if body_re:
            check(re.search(body_re, body) is not None, f"{where}: body {body!r}")
    else:
        m = REPLY.match(body)
        if check(m is not None, f"{where}: not the XML reply: {body[:300]!r}"):
            link, delete = m.group(1).decode(), m.group(2).decode()
            check(link.startswith(base), f"{where}: link {link} is not under {base}")
            name = link.rsplit("/", 1)[1]
            token = token_file(name)
            check(after - before == {name, token}, f"{where}: stored "
                  f"{sorted(after - before)}, the link names {name}")
            d = re.fullmatch(re.escape(delete_base or origin(base) + path)
                             + r"\?delete=([0-9a-f]{32})-([0-9a-f]{32})", delete)
            if check(d is not None and d.group(1) + ".png" == name,
                     f"{where}: deletion address {delete} for {link}"):
                record = read(os.path.join(store, token))
                check(record == hashlib.sha256(d.group(2).encode()).hexdigest() + "\n",
                      f"{where}: the token file holds {record!r}")
            for n in (name, token):
                if n in after:
                    mode = os.stat(os.path.join(store, n)).st_mode & 0o777
                    check(mode == 0o640, f"{where}: {n}: mode {mode:o}")
            return link, delete
    return None


def upload_rows(what, port, path, store, base, headers=None, served_by=None):
    """The pictures of PICTURES, then each stored one fetched back byte-exact."""
    for name, data, want in PICTURES:
        stored = run_row(f"{what}: {name}", port, path, store, base,
                         lambda: post_pic(port, path, data, headers), want)
        link = stored and stored[0]
        if link and served_by:
            status, head, body = fetch(link, served_by)
            check(status == 200 and body == data,
                  f"{what}: {name}: the link {link} gives {status}, {len(body)} bytes")


def request_rows(what, port, path, store, base, extra_headers=None):
    """Refusals that do not depend on the picture, and the link's origin."""
    h = dict(extra_headers or {})

    def one(headers=None, fields=(("pic", "a.png", GOOD),)):
        body, head = form(list(fields))
        return request(port, "POST", path, body, {**head, **h, **(headers or {})})

    rows = [
        ("GET", lambda: request(port, "GET", path, headers=h), 405),
        ("another field than pic", lambda: one(fields=[("img", "a.png", GOOD)]), 400),
        ("two files", lambda: one(fields=[("pic", "a.png", GOOD), ("pic2", "b.png", GOOD)]), 400),
        ("pic[] array", lambda: one(fields=[("pic[]", "a.png", GOOD)]), 400),
        ("no body", lambda: request(port, "POST", path, b"", h), 400),
        ("cross-site Origin", lambda: one({"Origin": "https://evil.example"}), 403),
        ("Origin null", lambda: one({"Origin": "null"}), 403),
        ("Origin on another port", lambda: one({"Origin": f"http://127.0.0.1:{port + 1}"}), 403),
        ("Sec-Fetch-Site: cross-site", lambda: one({"Sec-Fetch-Site": "cross-site"}), 403),
        ("same-origin Origin", lambda: one({"Origin": f"http://127.0.0.1:{port}",
                                            "Sec-Fetch-Site": "same-origin"}), 200),
        ("forged Host", lambda: one({"Host": "evil.example"}), 200),
        ("forwarded headers from an untrusted peer",
         lambda: one({"X-Forwarded-Host": "evil.example", "X-Forwarded-Proto": "https"}), 200),
    ]
    for name, send, want in rows:
        run_row(f"{what}: {name}", port, path, store, base, send, want)


def to_server(url, port, method="GET", headers=None, body=b""):
    """A request for `url` (its path and query) to the server on `port`, with the
    url's host as Host."""
    parts = urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    return request(port, method, target, body, {"Host": parts.netloc, **(headers or {})})


# The deletion page's headers: what a browser needs to keep the page to itself.
PAGE_HEADERS = {
    "content-type": "text/html; charset=utf-8",
    "x-content-type-options": "nosniff",
    "x-frame-options": "DENY",
    "referrer-policy": "same-origin",
    "cache-control": "no-store",
}
PAGE_CSP = re.compile(r"default-src 'none'; img-src (\S+); style-src 'sha256-[A-Za-z0-9+/=]+'; "
                      r"form-action 'self'; frame-ancestors 'none'; base-uri 'none'")


def check_page(where, status, head, body, link, delete):
    """The deletion page: the link, the picture, one form that posts to the address."""
    if not check(status == 200, f"{where}: GET: status {status}: {body[:300]!r}"):
        return
    for k, v in PAGE_HEADERS.items():
        check(head.get(k) == v, f"{where}: GET: {k}: {head.get(k)!r}, want {v!r}")
    csp = PAGE_CSP.fullmatch(head.get("content-security-policy", ""))
    check(csp is not None and csp.group(1) == origin(link),
          f"{where}: GET: Content-Security-Policy {head.get('content-security-policy')!r}")
    text = body.decode(errors="replace")
    query = urlsplit(delete).query
    check(f'<a href="{link}">{link}</a>' in text and f'<img src="{link}"' in text,
          f"{where}: GET: the page does not show {link}: {text[:600]!r}")
    forms = re.findall(r"<form[^>]*>", text)
    check(forms == [f'<form method="post" action="?{query}">'] and "<script" not in text,
          f"{where}: GET: the page's forms {forms}")


def deletion_rows(what, port, path, store, base, auth=None, served_by=None, other=None):
    """A picture's deletion address on this server: the page (GET), refusals that remove
    nothing, the deletion (POST), then the same address again. Every server kind runs
    these. `auth`: the headers that the site's password needs; `other`: the port of
    another server on the same store, which deletes a picture that this one stored."""
    auth = dict(auth or {})
    if other:
        stored = run_row(f"{what}: a picture to delete elsewhere", port, path, store, base,
                         lambda: post_pic(port, path, GOOD, auth), 200)
        if stored:
            link, delete = stored
            delete = delete.replace(f":{port}/", f":{other}/")
            status, _, body = to_server(delete, other, "POST", auth)
            check(status == 200 and body == b"picture deleted\n"
                  and link.rsplit("/", 1)[1] not in listing(store),
                  f"{what}: deleted through port {other}: {status} {body!r}")
            check_store_clean(store, f"{what}: deleted through port {other}")
    stored = run_row(f"{what}: a picture to delete", port, path, store, base,
                     lambda: post_pic(port, path, GOOD, auth), 200)
    if not stored:
        return
    link, delete = stored
    name = link.rsplit("/", 1)[1][:-4]
    token = urlsplit(delete).query.split("-")[1]
    other = "%032x" % (int(token, 16) ^ 1)
    own = {"Origin": origin(delete), "Sec-Fetch-Site": "same-origin"}
    with_query = lambda q: delete.split("?")[0] + "?" + q  # noqa: E731

    # A file next to the store that a path in the address might reach.
    outside = os.path.join(os.path.dirname(store), name + ".png")
    with open(outside, "wb") as f:
        f.write(GOOD)

    def unchanged(row, send, want):
        """A request that removes nothing: the picture is still served after it."""
        run_row(f"{what}: {row}", port, path, store, base, send, want,
                plain=want != 401)
        if served_by:
            status, _, data = fetch(link, served_by)
            check(status == 200 and data == GOOD, f"{what}: {row}: the picture gives {status}")

    where = f"{what}: deletion page (port {port})"
    before = listing(store)
    status, head, body = to_server(delete, port, "GET", auth)
    check(listing(store) == before, f"{where}: GET changed the store")
    check_page(where, status, head, body, link, delete)
    status, head, body = to_server(delete, port, "HEAD", auth)
    check(status == 200 and head.get("x-frame-options") == "DENY" and listing(store) == before,
          f"{where}: HEAD: {status} {head}")

    rows = [
        ("delete, wrong token", with_query(f"delete={name}-{other}"), "POST", {}, 404),
        ("delete page, wrong token", with_query(f"delete={name}-{other}"), "GET", {}, 404),
        ("delete, unknown picture", with_query(f"delete={other}-{token}"), "POST", {}, 404),
        ("delete, token in capitals", with_query(f"delete={name}-{token.upper()}"), "POST", {},
         404),
        ("delete, the picture's file name", with_query(f"delete={name}.png-{token}"), "POST", {},
         404),
        ("delete, the token file's name", with_query(f"delete=.{name}.del-{token}"), "POST", {},
         404),
        ("delete, a path out of the store", with_query(f"delete=../{name}-{token}"), "POST", {},
         404),
        ("delete, a path in the store", with_query(f"delete=pics/{name}-{token}"), "POST", {},
         404),
        ("delete, a newline after the token", with_query(f"delete={name}-{token}%0A"), "POST",
         {}, 404),
        ("delete, NUL after the name", with_query(f"delete={name}%00-{token}"), "POST", {}, 404),
        ("delete, an array", with_query(f"delete[]={name}-{token}"), "POST", {}, 404),
        ("delete, empty", with_query("delete="), "POST", {}, 404),
        ("delete, cross-site Origin", delete, "POST", {"Origin": "https://evil.example"}, 403),
        ("delete, Origin null", delete, "POST", {"Origin": "null"}, 403),
        ("delete, Sec-Fetch-Site: cross-site", delete, "POST",
         {"Sec-Fetch-Site": "cross-site"}, 403),
        ("delete, PUT", delete, "PUT", {}, 405),
    ]
    if "Authorization" in auth:
        rows.append(("delete without the password", delete, "POST", {"Authorization": None},
                     401))
    for row, url, method, extra, want in rows:
        h = {k: v for k, v in {**auth, **extra}.items() if v is not None}
        unchanged(row, lambda: to_server(url, port, method, h), want)
    check(read_bytes(outside) == GOOD, f"{what}: the file beside the store changed")
    os.unlink(outside)

    # A picture without a token file (stored before there were tokens) stays.
    bare = "%032x" % random.Random(name).getrandbits(128)
    with open(os.path.join(store, bare + ".png"), "wb") as f:
        f.write(GOOD)
    before = listing(store)
    status, _, body = to_server(with_query(f"delete={bare}-{token}"), port, "POST", {**auth, **own})
    check(status == 404 and listing(store) == before,
          f"{what}: delete a picture without a token file: {status} {body!r}")
    os.unlink(os.path.join(store, bare + ".png"))

    # The deletion, as the page's form sends it; then the address is spent.
    before = listing(store)
    status, head, body = to_server(delete, port, "POST", {**auth, **own})
    where = f"{what}: delete (port {port})"
    check(status == 200 and body == b"picture deleted\n"
          and head.get("content-type") == "text/plain; charset=utf-8",
          f"{where}: {status} {head.get('content-type')} {body!r}")
    check(before - listing(store) == {name + ".png", token_file(name)}
          and listing(store) <= before, f"{where}: removed {sorted(before - listing(store))}")
    check_store_clean(store, where)
    if served_by:
        status, _, _ = fetch(link, served_by)
        check(status == 404, f"{where}: the link still gives {status}")
    for row, method in [("delete twice", "POST"), ("deletion page after it", "GET")]:
        run_row(f"{what}: {row}", port, path, store, base,
                lambda: to_server(delete, port, method, {**auth, **own}), 404)


# --- the cases --------------------------------------------------------------------

def case_php(tmp):
    """The table on php -S as run.sh starts it and on php -n -S; the link's origin
    with and without a trusted proxy; an unwritable store; PHP's limits."""
    variants = [
        ("php -S (run.sh's flags)", RUN_SH_FLAGS, 200),
        ("php -n -S", ["-n"], 413),  # upload_max_filesize is 2M
    ]
    three_mib = sized_png(3 * 1024 * 1024, seed=3)
    for what, flags, want_3mib in variants:
        d = tempfile.mkdtemp(dir=tmp)
        php = Php(d, flags)
        try:
            upload_rows(what, php.port, "/sshots/load.php", php.store, php.base,
                        served_by=php.port)
            request_rows(what, php.port, "/sshots/load.php", php.store, php.base)
            deletion_rows(what, php.port, "/sshots/load.php", php.store, php.base,
                          served_by=php.port)
            run_row(f"{what}: 3 MiB picture", php.port, "/sshots/load.php", php.store,
                    php.base, lambda: post_pic(php.port, "/sshots/load.php", three_mib),
                    want_3mib)
            # No listing: the store has its empty index.html.
            status, _, body = request(php.port, "GET", "/sshots/pics/")
            names = pictures(php.store)
            check(names and not any(n.encode() in body or n[:32].encode() in body for n in names),
                  f"{what}: GET /sshots/pics/ ({status}) shows stored names: {body[:200]!r}")
        finally:
            php.stop()

    # PHP's own limits without php.ini, warnings off as run.sh starts it: a body past
    # post_max_size (8M) and more file parts than max_file_uploads (20).
    d = tempfile.mkdtemp(dir=tmp)
    php = Php(d, ["-n", "-d", "display_errors=0"])
    try:
        big = sized_png(9 * 1024 * 1024, seed=9)
        run_row("php -n -S: 9 MiB body", php.port, "/sshots/load.php", php.store, php.base,
                lambda: post_pic(php.port, "/sshots/load.php", big), 413, rb"too large")
        parts = [(f"f{i}", f"{i}.png", GOOD) for i in range(25)] + [("pic", "p.png", GOOD)]
        run_row("php -n -S: 26 file parts", php.port, "/sshots/load.php", php.store, php.base,
                lambda: request(php.port, "POST", "/sshots/load.php", *form(parts)), 400)
        parts = [("pic", "p.png", GOOD)] + parts[:25]
        run_row("php -n -S: 26 file parts, pic first", php.port, "/sshots/load.php",
                php.store, php.base,
                lambda: request(php.port, "POST", "/sshots/load.php", *form(parts)), 400)
    finally:
        php.stop()

    # Settings: a reserve larger than the disk; the picture limit; a broken setting; where
    # the deletion address points. `expect`: the refusal's words, or the start of the
    # deletion address.
    for name, env, want, expect in [
        ("a reserve beyond the free space", {"KADRIX_RESERVE_BYTES": str(10 ** 17)}, 507,
         rb"free space"),
        ("KADRIX_MAX_BYTES below the picture", {"KADRIX_MAX_BYTES": "100"}, 413, None),
        ("a broken KADRIX_RESERVE_BYTES", {"KADRIX_RESERVE_BYTES": "lots"}, 500,
         rb"misconfigured"),
        ("a broken KADRIX_TRUSTED_PROXY", {"KADRIX_TRUSTED_PROXY": "proxy.example"}, 500,
         rb"misconfigured"),
        ("KADRIX_DELETE_URL with a query", {"KADRIX_DELETE_URL": "https://x.example/l.php?a"},
         500, rb"misconfigured"),
        ("KADRIX_DELETE_URL with markup", {"KADRIX_DELETE_URL": 'https://x.example/"><b>'},
         500, rb"misconfigured"),
        ("KADRIX_DELETE_URL", {"KADRIX_DELETE_URL": "https://del.example.org/x/load.php"}, 200,
         "https://del.example.org/x/load.php"),
        # The deletion address follows the origin of the pictures' base URL.
        ("KADRIX_BASE_URL", {"KADRIX_BASE_URL": "https://pics.example.org:8443/p/"}, 200,
         "https://pics.example.org:8443/sshots/load.php"),
    ]:
        d = tempfile.mkdtemp(dir=tmp)
        php = Php(d, ["-n"], env=env)
        try:
            if want == 200:
                run_row(f"php -n -S: {name}", php.port, "/sshots/load.php", php.store,
                        env.get("KADRIX_BASE_URL", php.base),
                        lambda: post_pic(php.port, "/sshots/load.php", GOOD), want,
                        delete_base=expect)
            else:
                run_row(f"php -n -S: {name}", php.port, "/sshots/load.php", php.store,
                        php.base, lambda: post_pic(php.port, "/sshots/load.php", GOOD), want,
                        expect)
        finally:
            php.stop()

    # The link behind a trusted proxy, and the same headers from peers not trusted.
    fwd = {"X-Forwarded-Proto": "https", "X-Forwarded-Host": "shots.example.org"}
    for name, trusted, headers, base, want in [
        ("trusted proxy", "127.0.0.1", fwd, "https://shots.example.org/sshots/pics/", 200),
        ("trusted network, appended values", "10.0.0.0/8, 127.0.0.0/8",
         {"X-Forwarded-Proto": "http, https", "X-Forwarded-Host": "evil.example, shots.example.org",
          "X-Forwarded-Port": "8443"}, "https://shots.example.org:8443/sshots/pics/", 200),
        ("proto only", "::1 127.0.0.1", {"X-Forwarded-Proto": "https"},
         "https://127.0.0.1/sshots/pics/", 200),
        ("another proxy is trusted", "10.1.2.3", fwd, None, 200),
        ("a malformed forwarded host", "127.0.0.1", {"X-Forwarded-Host": "a b/c"}, None, 400),
        ("cross-site Origin naming the forwarded host", "127.0.0.1",
         {**fwd, "Origin": "https://evil.example"}, None, 403),
        ("same-site Origin through the proxy", "127.0.0.1",
         {**fwd, "Origin": "https://shots.example.org"},
         "https://shots.example.org/sshots/pics/", 200),
    ]:
        d = tempfile.mkdtemp(dir=tmp)
        php = Php(d, ["-n"], env={"KADRIX_TRUSTED_PROXY": trusted})
        try:
            run_row(f"php -n -S: {name}", php.port, "/sshots/load.php", php.store,
                    base or php.base,
                    lambda: post_pic(php.port, "/sshots/load.php", GOOD, headers), want)
        finally:
            php.stop()

    # An unwritable store: 500, a plain line, nothing written, no path in the reply.
    d = tempfile.mkdtemp(dir=tmp)
    os.chmod(d, 0o755)
    store = os.path.join(d, "store")
    os.makedirs(store)
    os.chmod(store, 0o555)
    user = None
    if IS_ROOT:  # root writes anyway: the server runs as nobody
        user = pwd.getpwnam("nobody").pw_uid
        os.chmod(store, 0o755)
    php = Php(d, ["-n"], store=store, as_user=user)
    try:
        run_row("php -n -S: an unwritable store", php.port, "/sshots/load.php", store, php.base,
                lambda: post_pic(php.port, "/sshots/load.php", GOOD), 500,
                rb"^picture could not be stored\n$")
        check(os.listdir(store) == [], f"an unwritable store: it holds {os.listdir(store)}")
    finally:
        php.stop()


def case_cleanup(tmp):
    """The cleanup service of server/README.md removes old pictures with their token
    files, tokens left without a picture, and stale temporary files; nothing else."""
    store = os.path.join(tmp, "pics")
    os.makedirs(store)
    now = time.time()
    a, b, c, d = ("%s" % ch * 32 for ch in "abcd")
    files = {a + ".png": 91, token_file(a): 91, b + ".png": 89, token_file(b): 89,
             token_file(c): 91, token_file(d): 0.5, d + ".del": 400, d + ".png.del": 400,
             ".upload-old.tmp": 0.1, ".upload-new.tmp": 0.01,
             "index.html": 400}  # name: age in days
    for name, days in files.items():
        path = os.path.join(store, name)
        open(path, "wb").close()
        os.utime(path, (now - days * 86400, now - days * 86400))
    unit = readme_block("ini", "## Cleaning up")
    commands = [l.split("=", 1)[1] for l in unit.splitlines() if l.startswith("ExecStart=")]
    check(len(commands) == 2, f"cleanup: the service runs {commands}")
    for command in commands:
        argv = shlex.split(command.replace("/srv/kadrix/pics", store))
        subprocess.run(argv, check=True)
    check(sorted(os.listdir(store)) == sorted([b + ".png", token_file(b), token_file(d),
                                               d + ".del", d + ".png.del", ".upload-new.tmp",
                                               "index.html"]),
          f"cleanup: left {sorted(os.listdir(store))}")


def case_apache(tmp):
    """The table on Apache with the README's site, and its serving of the store."""
    why = Apache.missing()
    if why:
        sys.exit(skip(why))
    a = Apache(tmp)
    try:
        auth = a.auth()
        base = "http://shots.example.org/pics/"
        path = "/sshots/load.php"
        upload_rows("apache (README site)", a.readme, path, a.store, base, auth,
                    served_by=a.readme)
        request_rows("apache (README site)", a.readme, path, a.store, base, auth)
        deletion_rows("apache (README site)", a.readme, path, a.store, base, auth,
                      served_by=a.readme, other=a.nobase)
        run_row("apache: no password", a.readme, path, a.store, base,
                lambda: post_pic(a.readme, path, GOOD), 401, plain=False)
        # A 9 MiB picture passes PHP's limits there; one past them is 413.
        big = sized_png(9 * 1024 * 1024, seed=9)
        run_row("apache: 9 MiB picture", a.readme, path, a.store, base,
                lambda: post_pic(a.readme, path, big, auth), 200)
        huge = b"\0" * (26 * 1024 * 1024)
        run_row("apache: 26 MiB body", a.readme, path, a.store, base,
                lambda: request(a.readme, "POST", path, *(lambda b, h: (b, {**h, **auth}))(
                    *form([("pic", "p.png", huge)]))), 413)

        # Serving: only NAME.png, inert, never a listing, nothing runs.
        name = sorted(pictures(a.store))[0]
        planted = {"0123456789abcdef0123456789abcdef.png": b"<?php echo 'ran'; ?><html>",
                   "x.php": b"<?php echo 'ran'; ?>", "x.html": b"<script>1</script>",
                   ".upload-x.tmp": b"partial"}
        for n, data in planted.items():
            with open(os.path.join(a.store, n), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(a.store, n), 0o644)
        for what, url_path, want, headers in [
            ("a picture", f"/pics/{name}", 200, {}),
            ("PHP source under a picture's name", "/pics/0123456789abcdef0123456789abcdef.png",
             200, {}),
            ("the store's directory", "/pics/", 403, {}),
            ("index.html", "/pics/index.html", 403, {}),
            ("a PHP file in the store", "/pics/x.php", 403, {}),
            ("an HTML file in the store", "/pics/x.html", 403, {}),
            ("a temporary file", "/pics/.upload-x.tmp", 403, {}),
            ("a picture's token file", f"/pics/{token_file(name)}", 403, {}),
            ("the store through the document root", f"/sshots/pics/{name}", 404, auth),
        ]:
            status, head, body = request(a.readme, "GET", url_path,
                                         headers={"Host": "shots.example.org", **headers})
            check(status == want, f"apache: GET {what}: status {status}, want {want}")
            check(body != b"ran" and not body.startswith(b"ran"), f"apache: {what} ran PHP")
            if status == 200:
                check(head.get("content-type") == "image/png"
                      and head.get("x-content-type-options") == "nosniff"
                      and head.get("content-security-policy") == "default-src 'none'; sandbox",
                      f"apache: GET {what}: headers {head}")
        for n in planted:
            os.unlink(os.path.join(a.store, n))

        # Without KADRIX_BASE_URL the link comes from ServerName, whatever Host says.
        run_row("apache without KADRIX_BASE_URL: forged Host", a.nobase, path, a.store,
                "http://shots.example.org/sshots/pics/",
                lambda: post_pic(a.nobase, path, GOOD, {**auth, "Host": "evil.example"}), 200)

        # The Debian package's configuration.
        site_rows("apache (package configuration)", a.package, "/kadrix/load.php",
                  a.package_store, "http://shots.example.org/kadrix/pics/", "/kadrix/pics/",
                  "/kadrix/", auth)

        # load.php dropped into a document root that lists directories.
        drop = "http://127.0.0.1:%d/sshots/pics/" % a.dropin
        run_row("apache drop-in: a picture", a.dropin, path, a.dropin_store, drop,
                lambda: post_pic(a.dropin, path, GOOD), 200)
        status, _, body = request(a.dropin, "GET", "/sshots/pics/")
        names = pictures(a.dropin_store)
        check(names and status == 200 and body == b"",
              f"apache drop-in: GET /sshots/pics/ gives {status}: {body[:300]!r}")
    finally:
        a.stop()
        err = read(os.path.join(a.root, "error.log"))
        if FAILURES:
            print("apache error.log:\n" + err[-3000:], file=sys.stderr)


def serving_rows(what, port, pics, store, doc_path, auth):
    """The store as the web server serves it: a picture, inert; nothing but NAME.png,
    never a listing, nothing run; not reachable through the document root."""
    name = sorted(pictures(store))[0]
    planted = {"0123456789abcdef0123456789abcdef.png": b"<?php echo 'ran'; ?><html>",
               "x.php": b"<?php echo 'ran'; ?>", "x.html": b"<script>1</script>",
               ".upload-x.tmp": b"partial"}
    for n, data in planted.items():
        with open(os.path.join(store, n), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(store, n), 0o644)
    try:
        for row, url_path, want, headers in [
            ("a picture", f"{pics}{name}", 200, {}),
            ("PHP source under a picture's name", f"{pics}0123456789abcdef0123456789abcdef.png",
             200, {}),
            ("the store's directory", pics, 404, {}),
            ("index.html", f"{pics}index.html", 404, {}),
            ("a PHP file in the store", f"{pics}x.php", 404, {}),
            ("an HTML file in the store", f"{pics}x.html", 404, {}),
            ("a temporary file", f"{pics}.upload-x.tmp", 404, {}),
            ("a picture's token file", f"{pics}{token_file(name)}", 404, {}),
            ("the store through the document root", f"{doc_path}{name}", 404, auth),
        ]:
            status, head, body = request(port, "GET", url_path,
                                         headers={"Host": "shots.example.org", **headers})
            # Refused is 403 or 404, as the web server words it.
            got = 404 if status == 403 else status
            check(got == want, f"{what}: GET {row}: status {status}, want {want}")
            check(b"ran" not in body[:8] and name.encode() not in body or status == 200,
                  f"{what}: GET {row}: {body[:200]!r}")
            check(not body.startswith(b"ran"), f"{what}: {row} ran PHP")
            if status == 200:
                check(head.get("content-type") == "image/png"
                      and head.get("x-content-type-options") == "nosniff"
                      and head.get("content-security-policy") == "default-src 'none'; sandbox",
                      f"{what}: GET {row}: headers {head}")
    finally:
        for n in planted:
            os.unlink(os.path.join(store, n))


def site_rows(what, port, path, store, base, pics, doc, auth):
    """The whole table on one site of a web server: uploads, refusals, deletion, the
    password, PHP's limits, the serving of the store (at `pics`; `doc`: where the
    document root would show it)."""
    upload_rows(what, port, path, store, base, auth, served_by=port)
    request_rows(what, port, path, store, base, auth)
    deletion_rows(what, port, path, store, base, auth, served_by=port)
    run_row(f"{what}: no password", port, path, store, base,
            lambda: post_pic(port, path, GOOD), 401, plain=False)
    run_row(f"{what}: a wrong password", port, path, store, base,
            lambda: post_pic(port, path, GOOD, {"Authorization": "Basic YWxpY2U6eA=="}),
            401, plain=False)
    run_row(f"{what}: 9 MiB picture", port, path, store, base,
            lambda: post_pic(port, path, sized_png(9 * 1024 * 1024, seed=9), auth), 200)
    huge = b"\0" * (26 * 1024 * 1024)
    run_row(f"{what}: 26 MiB body", port, path, store, base,
            lambda: request(port, "POST", path, *(lambda b, h: (b, {**h, **auth}))(
                *form([("pic", "p.png", huge)]))), 413, plain=False)
    serving_rows(what, port, pics, store, doc, auth)


def case_nginx(tmp):
    """The table on nginx with PHP-FPM: the README's site, and the package's snippet."""
    why = Nginx.missing()
    if why:
        sys.exit(skip(why))
    n = Nginx(tmp)
    try:
        auth = n.auth()
        site_rows("nginx (README site)", n.readme, "/sshots/load.php", n.store,
                  "http://shots.example.org/pics/", "/pics/", "/sshots/pics/", auth)
        site_rows("nginx (package snippet)", n.package, "/kadrix/load.php", n.package_store,
                  f"http://shots.example.org:{n.package}/kadrix/pics/", "/kadrix/pics/",
                  "/kadrix/", auth)
    finally:
        n.stop()
        if FAILURES:
            print("nginx and php-fpm logs:\n" + read(n.log)[-2000:]
                  + read(os.path.join(n.root, "error.log"))[-2000:]
                  + read(os.path.join(n.root, "fpm.log"))[-2000:], file=sys.stderr)


def case_full_store(tmp):
    """A store on a small tmpfs: only whole pictures stay, the rest is 507."""
    store = os.path.join(tmp, "store")
    os.makedirs(store)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "kadrix-store", store], check=True)
    try:
        pics = [sized_png(300 * 1024, seed=100 + i) for i in range(24)]
        # The reserve: 1 MiB of 2 MiB must stay free.
        php = Php(tempfile.mkdtemp(dir=tmp), RUN_SH_FLAGS, store=store,
                  env={"KADRIX_RESERVE_BYTES": str(1024 * 1024)})
        try:
            # 2 MiB, about 300 KiB each: the fourth would leave less than 1 MiB.
            statuses = [post_pic(php.port, "/sshots/load.php", p)[0] for p in pics[:4]]
            check(statuses == [200, 200, 200, 507], f"reserve: statuses {statuses}")
            check(len(pictures(store)) == 3, f"reserve: {len(pictures(store))} stored")
        finally:
            php.stop()
        for n in pictures(store):
            os.unlink(os.path.join(store, n))
            os.unlink(os.path.join(store, token_file(n)))
        # No reserve: uploads in parallel fill the file system to the last byte; some
        # pass the free-space check together and find the disk full while writing.
        php = Php(tempfile.mkdtemp(dir=tmp), RUN_SH_FLAGS, store=store,
                  env={"KADRIX_RESERVE_BYTES": "0"}, workers=6)
        try:
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                replies = list(pool.map(
                    lambda p: post_pic(php.port, "/sshots/load.php", p), pics))
        finally:
            php.stop()
        stored = {}
        for (status, _, body), data in zip(replies, pics):
            if status == 200:
                m = REPLY.match(body)
                if check(m is not None, f"full store: 200 without the reply: {body!r}"):
                    stored[m.group(1).decode().rsplit("/", 1)[1]] = data
            else:
                check(status == 507 and REFUSAL.match(body),
                      f"full store: {status} {body[:200]!r}, want 507")
        check(stored and len(stored) < len(pics),
              f"full store: {len(stored)} of {len(pics)} stored; the disk never filled")
        check(pictures(store) == set(stored),
              f"full store: holds {sorted(pictures(store))}, answered {sorted(stored)}")
        for n, data in stored.items():
            check(read_bytes(os.path.join(store, n)) == data, f"full store: {n} is not whole")
        check_store_clean(store, "full store")
    finally:
        subprocess.run(["umount", store])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def case_shared_store(tmp):
    """Two servers on one store, a few hundred uploads at once: every link is served,
    byte-exact, none overwritten, nothing else left in the store."""
    www = os.path.join(tmp, "www")
    store = os.path.join(www, "sshots/pics")
    servers = [Php(tempfile.mkdtemp(dir=tmp), RUN_SH_FLAGS, www=www, store=store,
                   env={"KADRIX_RESERVE_BYTES": "0"}, workers=4) for _ in range(2)]
    try:
        pics = [make_png(24 + i % 7, 16 + i % 5, seed=1000 + i) for i in range(300)]

        def up(i):
            s = servers[i % 2]
            return i, s, post_pic(s.port, "/sshots/load.php", pics[i])

        links = {}
        with concurrent.futures.ThreadPoolExecutor(24) as pool:
            for i, s, (status, _, body) in pool.map(up, range(len(pics))):
                m = REPLY.match(body) if status == 200 else None
                if check(m is not None, f"shared store: upload {i}: {status} {body[:200]!r}"):
                    link = m.group(1).decode()
                    check(link.startswith(s.base), f"shared store: {link} not under {s.base}")
                    links[link.rsplit("/", 1)[1]] = (link, i, m.group(2).decode())
        check(len(links) == len(pics), f"shared store: {len(links)} distinct names "
                                       f"for {len(pics)} uploads")
        check(pictures(store) == set(links), "shared store: the store holds other pictures "
                                             f"({len(pictures(store))})")
        ports = [s.port for s in servers]
        for n, (link, i, _) in links.items():
            # Each link from the server that gave it, and from the other one.
            for port in ports:
                status, _, body = fetch(link.replace(f":{urlsplit(link).port}/", f":{port}/"), port)
                check(status == 200 and body == pics[i],
                      f"shared store: {link} from port {port}: {status}, {len(body)} bytes")
        check_store_clean(store, "shared store")

        # Every picture deleted through the server that did not store it, all at once.
        def delete(item):
            link, i, address = item
            port = servers[(i + 1) % 2].port
            address = address.replace(f":{urlsplit(address).port}/", f":{port}/")
            return address, to_server(address, port, "POST")

        with concurrent.futures.ThreadPoolExecutor(24) as pool:
            for address, (status, _, body) in pool.map(delete, links.values()):
                check(status == 200 and body == b"picture deleted\n",
                      f"shared store: {address}: {status} {body[:200]!r}")
        check(listing(store) == set(), f"shared store: left {sorted(listing(store))[:6]}")
    finally:
        for s in servers:
            s.stop()


def skip(why):
    """The exit status for a case that cannot run here: skipped (77), unless the test
    command, having installed everything, asks for all (KADRIX_REQUIRE_ALL)."""
    print(f"SKIP: {why}")
    return 1 if os.environ.get("KADRIX_REQUIRE_ALL") else 77


def main():
    cases = {"php": case_php, "apache": case_apache, "full-store": case_full_store,
             "shared-store": case_shared_store, "cleanup": case_cleanup,
             "nginx": case_nginx}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("php"):
        return skip("php-cli is not installed")
    if sys.argv[1] == "full-store":
        if not IS_ROOT:
            return skip("mounting a tmpfs needs root")
        if not os.environ.get("KADRIX_OWN_MOUNTS"):  # a private mount namespace
            os.environ["KADRIX_OWN_MOUNTS"] = "1"
            os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                                  os.path.abspath(__file__), "full-store"])
    tmp = tempfile.mkdtemp(prefix="kadrix-endpoint-")
    os.chmod(tmp, 0o755)  # the servers' own users reach into it
    try:
        cases[sys.argv[1]](tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} checks failed", file=sys.stderr)
        return 1
    print("PASS: " + sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
