#!/usr/bin/env python3
"""Two web servers over a replicated GlusterFS volume, each in a network namespace of
its own, each with the volume mounted over FUSE as its store.

The volume is replica 3 with an arbiter (two data bricks, one for the metadata only,
so that losing one data brick keeps the quorum), served by one glusterd in the test's
own network namespace, which is bridged to the two servers' namespaces. glusterd's
state, logs and sockets are bind-mounted over from the test's directory inside a
private mount namespace: nothing of the machine's own is touched.

- The free-space reserve is measured on the volume (64 MiB), not on the machine.
- 300 uploads in parallel over both servers give 300 distinct names; one data brick is
  killed while they run: every upload is answered 200 and its picture is whole on the
  other server, or 5xx and nothing of it is left.
- The brick returns, the volume heals: the brick holds every picture, both servers
  serve every picture byte for byte.
- The package's cleanup, run on one server, removes the old pictures (and their token
  files) for both.

Runs as root; skipped only where FUSE is missing. Usage: replicated_store_test.py
"""
import concurrent.futures
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_test as E  # noqa: E402  (the pictures, the reply's shape, the checks)

CLEANUP_PHP = os.path.join(E.SRC, "server/package/cleanup.php")
BRIDGE = "10.77.0.1"
NODES = {"a": "10.77.0.2", "b": "10.77.0.3"}
PORT = 8080
BASE = "http://shots.example.org/pics/"
BRICK_MIB = 64
check = E.check


def run(*argv, ok=True, netns=None, timeout=60):
    if netns:
        argv = ("nsenter", f"--net=/run/netns/{netns}", *argv)
    r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if ok and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.returncode} {r.stdout} {r.stderr}")
    return r


def ask(host, method, path, body=b"", headers=None, port=PORT, timeout=60):
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request(method, path, body=body if method == "POST" else None,
                     headers=headers or {})
        reply = conn.getresponse()
        return reply.status, reply.read()
    except (ConnectionError, socket.timeout) as e:
        return 0, repr(e).encode()
    finally:
        conn.close()


def upload(host, data):
    body, head = E.form([("pic", "sshot.png", data)])
    return ask(host, "POST", "/sshots/load.php", body, head)


def served(host, name):
    return ask(host, "GET", "/pics/" + name, headers={"Host": "shots.example.org"})


def poll(what, predicate, seconds, every=0.1):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError(f"{what}: not within {seconds} s")
        time.sleep(every)


class Cluster:
    """glusterd with the volume "kadrix", and per node: its namespace, its mount (the
    store, at www/pics of its document root) and its php -S."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.tag = f"kgl{os.getpid()}"
        self.netns = []
        self.procs = []
        self.servers = {}
        self.bricks = {}
        self.log = os.path.join(tmp, "glusterd.out")
        try:
            self.setup()
        except BaseException:
            self.close()
            raise

    def setup(self):
        tmp = self.tmp
        # glusterd's socket is /run/glusterd.socket, beside the folders bound below: a /run
        # of this mount namespace's own keeps two runs of this test on one machine apart
        # (the second one's CLI would talk to the first one's daemon).
        run("mount", "-t", "tmpfs", "-o", "mode=755", "kadrix-run", "/run")
        run("ip", "link", "set", "lo", "up")
        run("ip", "link", "add", "br0", "type", "bridge")
        run("ip", "addr", "add", f"{BRIDGE}/24", "dev", "br0")
        run("ip", "link", "set", "br0", "up")
        for node, address in NODES.items():
            ns = f"{self.tag}{node}"
            run("ip", "netns", "add", ns)
            self.netns.append(ns)
            run("ip", "link", "add", f"{self.tag}{node}", "type", "veth", "peer", "name",
                "eth0", "netns", ns)
            run("ip", "link", "set", f"{self.tag}{node}", "master", "br0", "up")
            for argv in (("ip", "link", "set", "lo", "up"),
                         ("ip", "addr", "add", f"{address}/24", "dev", "eth0"),
                         ("ip", "link", "set", "eth0", "up")):
                run(*argv, netns=ns)
        # glusterd's own directories, from the test's.
        for target in ("/var/lib/glusterd", "/var/log/glusterfs", "/run/gluster"):
            own = os.path.join(tmp, "glusterd" + target.replace("/", "-"))
            os.makedirs(own)
            os.makedirs(target, exist_ok=True)
            run("mount", "--bind", own, target)
        for brick, mib in (("a", BRICK_MIB), ("b", BRICK_MIB), ("arbiter", 16)):
            d = os.path.join(tmp, "bricks", brick)
            os.makedirs(d)
            run("mount", "-t", "tmpfs", "-o", f"size={mib}m", f"kadrix-brick-{brick}", d)
            self.bricks[brick] = os.path.join(d, "brick")
        with open(self.log, "wb") as out:
            self.procs.append(subprocess.Popen(["glusterd", "-N"], stdout=out,
                                               stderr=subprocess.STDOUT))
        poll("glusterd answering", lambda: run("gluster", "--mode=script", "volume", "list",
                                               ok=False).returncode == 0, 30)
        # All bricks on this one glusterd: "force" accepts replicas on one host.
        run("gluster", "--mode=script", "volume", "create", "kadrix", "replica", "3",
            "arbiter", "1", *(f"{BRIDGE}:{self.bricks[b]}" for b in ("a", "b", "arbiter")),
            "force")
        run("gluster", "--mode=script", "volume", "set", "kadrix", "network.ping-timeout", "10")
        run("gluster", "--mode=script", "volume", "start", "kadrix")
        for node, address in NODES.items():
            www = os.path.join(tmp, node, "www")
            os.makedirs(os.path.join(www, "sshots"))
            shutil.copy(E.LOAD_PHP, os.path.join(www, "sshots/load.php"))
            store = os.path.join(www, "pics")
            os.makedirs(store)
            run("glusterfs", f"--volfile-server={BRIDGE}", "--volfile-id=kadrix",
                f"--log-file={tmp}/mount-{node}.log", store, netns=f"{self.tag}{node}")
            poll(f"the volume mounted on {node}", lambda s=store: os.path.ismount(s), 30)
            self.servers[node] = store

    def start_php(self, node, port=PORT, env=None):
        www = os.path.dirname(self.servers[node])
        e = {k: v for k, v in os.environ.items() if not k.startswith("KADRIX_")}
        e.update({"KADRIX_STORE_DIR": self.servers[node], "KADRIX_BASE_URL": BASE,
                  "KADRIX_RESERVE_BYTES": str(1024 * 1024), "PHP_CLI_SERVER_WORKERS": "6"})
        e.update(env or {})
        log = os.path.join(self.tmp, f"php-{node}-{port}.log")
        with open(log, "wb") as out:
            proc = subprocess.Popen(
                ["nsenter", f"--net=/run/netns/{self.tag}{node}", "php", *E.RUN_SH_FLAGS,
                 "-S", f"{NODES[node]}:{port}", "-t", www],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=e,
                start_new_session=True)
        self.procs.append(proc)

        def up():
            if proc.poll() is not None:
                raise RuntimeError(f"php on {node} exited: {E.read(log)}")
            try:
                socket.create_connection((NODES[node], port), timeout=1).close()
                return True
            except OSError:
                return False
        poll(f"php -S on {node}", up, 20)
        return proc

    def stop_proc(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def kill_brick(self, brick):
        """Kills the brick's process outright. Its pid file goes too: the machine's init
        may leave the dead process unreaped, and glusterd would take it for running."""
        pidfile = next(os.path.join(d, f) for d, _, files in os.walk("/run/gluster/vols/kadrix")
                       for f in files if f.endswith(".pid")
                       and self.bricks[brick].replace("/", "-") in f)
        os.kill(int(E.read(pidfile).strip()), signal.SIGKILL)
        os.unlink(pidfile)

    def healed(self):
        """Whether all three bricks are connected with nothing left to heal (asks the
        self-heal daemon to heal now, not at its next round)."""
        run("gluster", "--mode=script", "volume", "heal", "kadrix", ok=False)
        out = run("gluster", "volume", "heal", "kadrix", "info", ok=False).stdout
        counts = re.findall(r"Number of entries: (\S+)", out)
        return out.count("Status: Connected") == 3 and counts == ["0"] * 3

    def ours(self):
        """The processes in the namespaces this test made: glusterd's bricks and
        helpers, the FUSE clients, the servers."""
        mine = {os.stat("/proc/self/ns/net").st_ino}
        mine |= {os.stat(f"/run/netns/{ns}").st_ino for ns in self.netns}
        pids = []
        for p in os.listdir("/proc"):
            if p.isdigit() and int(p) != os.getpid():
                try:
                    zombie = E.read(f"/proc/{p}/stat").rsplit(")", 1)[1].split()[0] == "Z"
                    if not zombie and os.stat(f"/proc/{p}/ns/net").st_ino in mine:
                        pids.append(int(p))
                except (OSError, IndexError):
                    pass
        return pids

    def close(self):
        for proc in self.procs[1:]:
            self.stop_proc(proc)
        for store in self.servers.values():
            run("umount", "-l", store, ok=False)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in self.ours():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                poll("the cluster's processes gone", lambda: not self.ours(), 10)
                break
            except RuntimeError:
                continue
        for brick in self.bricks.values():
            run("umount", "-l", os.path.dirname(brick), ok=False)
        for ns in self.netns:
            run("ip", "netns", "del", ns, ok=False)


def test(c):
    # The reserve is measured on the volume: 64 MiB asked on a volume of 64 MiB is
    # refused, though the machine's own disk has room.
    vfs = os.statvfs(c.servers["a"])
    size = vfs.f_blocks * vfs.f_frsize
    check(size <= BRICK_MIB * 1024 * 1024, f"the volume's size is {size}, not its bricks'")
    probe = c.start_php("a", port=PORT + 1, env={"KADRIX_RESERVE_BYTES": str(BRICK_MIB << 20)})
    try:
        status, body = ask(NODES["a"], "POST", "/sshots/load.php",
                            *E.form([("pic", "p.png", E.GOOD)]), port=PORT + 1)
        check(status == 507, f"a reserve of the volume's size: {status} {body[:200]!r}")
    finally:
        c.stop_proc(probe)
    for node in NODES:
        c.start_php(node)

    # 300 uploads over both servers; brick a is killed after the first 100 replies.
    pics = [E.make_png(24 + i % 7, 16 + i % 5, seed=5000 + i) for i in range(300)]
    nodes = list(NODES)
    replies = {}
    killed = False
    with concurrent.futures.ThreadPoolExecutor(24) as pool:
        futures = {pool.submit(upload, NODES[nodes[i % 2]], pics[i]): i for i in range(300)}
        for future in concurrent.futures.as_completed(futures):
            replies[futures[future]] = future.result()
            if len(replies) == 100 and not killed:
                c.kill_brick("a")
                killed = True
    stored = {}
    refused = 0
    for i, (status, body) in sorted(replies.items()):
        other = NODES[nodes[(i + 1) % 2]]
        if status == 200:
            m = E.REPLY.match(body)
            if check(m is not None, f"upload {i}: 200 without the reply: {body[:200]!r}"):
                name = m.group(1).decode().rsplit("/", 1)[1]
                check(name not in stored, f"upload {i}: the name {name} was given twice")
                stored[name] = i
                got = served(other, name)
                check(got == (200, pics[i]),
                      f"upload {i}: {name} from the other server: {got[0]}, {len(got[1])} bytes")
        else:
            refused += 1
            check(500 <= status < 600 and E.REFUSAL.match(body),
                  f"upload {i}: {status} {body[:200]!r}, want 200 or 5xx")
    print(f"{len(stored)} stored, {refused} refused while a brick was down")
    check(len(stored) + refused == 300, f"{len(stored)} + {refused} replies for 300 uploads")
    for node, store in c.servers.items():
        names = set(os.listdir(store))
        want = set(stored) | {E.token_file(n) for n in stored} | {"index.html"}
        check(names - want == set(), f"{node}: the store holds {sorted(names - want)[:10]}")
        check(set(stored) <= names, f"{node}: pictures missing: {sorted(set(stored) - names)[:10]}")

    # The brick returns; once healed it holds every picture, and both servers serve them.
    run("gluster", "--mode=script", "volume", "start", "kadrix", "force")
    poll("the volume healed", c.healed, 120, every=1)
    for name, i in stored.items():
        check(E.read_bytes(os.path.join(c.bricks["a"], name)) == pics[i],
              f"after the heal: brick a's {name} is not the picture")
        for node, address in NODES.items():
            got = served(address, name)
            check(got == (200, pics[i]), f"after the heal: {name} from {node}: {got[0]}")

    # The cleanup on one server removes the old pictures for both.
    old = sorted(stored)[:10]
    past = time.time() - 91 * 86400
    for name in old:
        for n in (name, E.token_file(name)):
            os.utime(os.path.join(c.servers["a"], n), (past, past))
    r = subprocess.run(["nsenter", f"--net=/run/netns/{c.tag}a", "php", CLEANUP_PHP],
                       env={**os.environ, "KADRIX_STORE_DIR": c.servers["a"]},
                       capture_output=True, text=True)
    check(r.returncode == 0, f"the cleanup on a: {r.returncode} {r.stdout} {r.stderr}")
    poll("the old pictures gone from b",
         lambda: all(served(NODES["b"], n)[0] == 404 for n in old), 20)
    left = set(os.listdir(c.servers["b"]))
    check(not left & (set(old) | {E.token_file(n) for n in old}),
          f"b still holds {sorted(left & set(old))}")
    young = sorted(stored)[10:]
    check(set(young) <= left, "the cleanup removed young pictures")
    check(all(served(NODES["b"], n)[0] == 200 for n in young[:20]),
          "young pictures are no longer served by b")


def main():
    if os.geteuid() != 0:
        return E.skip("network namespaces and mounts need root")
    if not os.path.exists("/dev/fuse"):
        return E.skip("FUSE is missing (/dev/fuse)")
    for prog in ("glusterd", "glusterfs", "gluster", "php", "nsenter"):
        if not shutil.which(prog):
            return E.skip(f"{prog} is not installed")
    if not os.environ.get("KADRIX_OWN_NAMESPACES"):
        os.environ["KADRIX_OWN_NAMESPACES"] = "1"
        os.execvp("unshare", ["unshare", "-m", "-n", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__)])
    tmp = tempfile.mkdtemp(prefix="kadrix-replicated-")
    os.chmod(tmp, 0o755)
    c = None
    try:
        c = Cluster(tmp)
        test(c)
    except RuntimeError as e:
        E.fail(str(e))
    finally:
        if c:
            if E.FAILURES:
                logs = os.path.join(tmp, "glusterd-var-log-glusterfs")
                for log in [c.log, os.path.join(tmp, "mount-a.log"),
                            os.path.join(logs, "glusterd.log"), os.path.join(logs, "glustershd.log"),
                            *(os.path.join(logs, "bricks", n) for n in
                              sorted(os.listdir(os.path.join(logs, "bricks"))))]:
                    print(f"--- {log}:\n" + E.read(log)[-1200:], file=sys.stderr)
            c.close()
        shutil.rmtree(tmp, ignore_errors=True)
    if E.FAILURES:
        print(f"{len(E.FAILURES)} checks failed", file=sys.stderr)
        return 1
    print("PASS: replicated store")
    return 0


if __name__ == "__main__":
    sys.exit(main())
