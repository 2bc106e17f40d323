"""Runs every row of the peer comparison and prints one table (run.sh builds
the programs first and then calls this). Each figure is the median of
`--rounds` rounds; the rounds of the two sides alternate, so a busy moment of
the machine falls on both.

    compare.py --build DIR [--rounds 3] [--seconds 3] [--invoices 100000] [--only web,pdf,gst,start] [--keep]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PY = "/usr/bin/python3"  # Debian's: the one that sees Flask, waitress and reportlab

procs = []


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def start_server(argv, env=None, log_path=None, want_cookie=False):
    """Starts a server that prints its port ("PORT n" or an http://127.0.0.1:n
    address) and, with want_cookie, a signed-in session ("COOKIE c") before or
    after it; returns (process, port, cookie). A server that was asked for a
    cookie and printed none is an error: its POST rows would run signed out."""
    if log_path:
        with open(log_path, "ab") as err:
            p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, env=env, text=True, cwd=ROOT)
    else:
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True, cwd=ROOT)
    procs.append(p)
    port, cookie = None, None
    deadline = time.time() + 120
    while (port is None or (want_cookie and cookie is None)) and time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        if line.startswith("COOKIE "):
            cookie = line.split(" ", 1)[1].strip()
        m = re.search(r"^PORT (\d+)|http://127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1) or m.group(2))
    if port is None:
        raise RuntimeError("%s printed no port (see %s)" % (argv[0], log_path))
    if want_cookie and cookie is None:
        raise RuntimeError("%s printed no signed-in session (see %s)" % (argv[0], log_path))
    return p, port, cookie


def stop(p, wait=60):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(wait)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if p in procs:
        procs.remove(p)


def run_json(argv, env=None):
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=ROOT)
    if out.returncode != 0:
        raise RuntimeError("%s failed:\n%s\n%s" % (" ".join(argv), out.stdout[-2000:], out.stderr[-2000:]))
    return out.stdout


def last_json(text):
    return json.loads([l for l in text.splitlines() if l.startswith("{")][-1])


def median(xs):
    return statistics.median(xs)


class Bench:
    def __init__(self, args):
        self.a = args
        self.build = os.path.abspath(args.build)
        self.tool = self.bin("veldora-load-bench")
        self.work = tempfile.mkdtemp(prefix="veldora-peers-")
        self.results = {}
        self.schema = os.path.join(self.work, "schema.sql")
        with open(self.schema, "w") as f:
            f.write(run_json([self.tool, "schema"]))

    def bin(self, name):
        # Programs land in the build folder itself (CMAKE_RUNTIME_OUTPUT_DIRECTORY);
        # older build folders kept the benchmarks in bench/.
        for d in (self.build, os.path.join(self.build, "bench")):
            if os.path.exists(os.path.join(d, name)):
                return os.path.join(d, name)
        return os.path.join(self.build, name)

    def load(self, port, clients, get=None, post=None, cookie=None):
        argv = [self.tool, "load", "--port", str(port), "--clients", str(clients), "--seconds", str(self.a.seconds)]
        if cookie:
            argv += ["--cookie", cookie]
        argv += ["--get", get] if get else ["--post", post, "--form-page", "/bench/page"]
        return last_json(run_json(argv))

    # ---- rows 1-3: the web pipeline ----------------------------------------------

    def web_rows(self, in_memory=False):
        """Rows 1-3; with in_memory the two data folders are on tmpfs, where a
        commit's fsync costs nothing: what is left is the software's own work."""
        base = tempfile.mkdtemp(prefix="veldora-peers-", dir="/dev/shm") if in_memory else self.work
        logs = os.path.join(self.work, "servers.log")
        env = dict(os.environ, TMPDIR=base)
        # Both sides post signed in: the same session work (the user's
        # preferences and companies read for the page) on each.
        vel, vport, vcookie = start_server([self.tool, "serve-app"], env=env, log_path=logs, want_cookie=True)
        peer, pport, pcookie = start_server(
            [PY, os.path.join(HERE, "app.py"), "--data", os.path.join(base, "peer-web"), "--schema", self.schema,
             "--bench-user"], log_path=logs, want_cookie=True)
        bare = None
        try:
            rows = {"post1": {"veldora": [], "peer": []}, "post8": {"veldora": [], "peer": []}}
            if not in_memory:
                page = urllib.request.urlopen("http://127.0.0.1:%d/login" % vport, timeout=30).read()
                page_file = os.path.join(self.work, "login.html")
                with open(page_file, "wb") as f:
                    f.write(page)
                bare, bport, _ = start_server([self.tool, "serve-bytes", page_file], log_path=logs)
                rows["get"] = {"veldora": [], "bare": [], "peer": []}
                for r in range(self.a.rounds):
                    log("round %d: sign-in page" % (r + 1))
                    rows["get"]["veldora"].append(self.load(vport, 1, get="/login"))
                    rows["get"]["peer"].append(self.load(pport, 1, get="/login"))
                    rows["get"]["bare"].append(self.load(bport, 1, get="/login"))
            for r in range(self.a.rounds):
                log("round %d: form posts%s" % (r + 1, " (data in memory)" if in_memory else ""))
                rows["post1"]["veldora"].append(self.load(vport, 1, post="/bench/save", cookie=vcookie))
                rows["post1"]["peer"].append(self.load(pport, 1, post="/bench/save", cookie=pcookie))
                rows["post8"]["veldora"].append(self.load(vport, 8, post="/bench/save", cookie=vcookie))
                rows["post8"]["peer"].append(self.load(pport, 8, post="/bench/save", cookie=pcookie))
        finally:
            for p in (bare, peer, vel):
                if p:
                    stop(p)
            if in_memory:
                shutil.rmtree(base, ignore_errors=True)
        self.results["web_mem" if in_memory else "web"] = rows

    # ---- rows 4-5: PDFs --------------------------------------------------------------

    def gbench(self, name, flt=None):
        """One run of a Google-benchmark program: its iteration entries."""
        argv = [self.bin(name), "--benchmark_format=json"]
        if flt:
            argv.append("--benchmark_filter=" + flt)
        return [b for b in json.loads(run_json(argv))["benchmarks"] if b.get("run_type") == "iteration"]

    def pdf_rows(self):
        vel, peer = {}, {}
        for r in range(self.a.rounds):
            log("round %d: PDF builds" % (r + 1))
            for b in self.gbench("veldora-pdf-bench"):
                if b["name"].startswith("BM_OnePageInvoice"):
                    vel.setdefault("invoice_ms", []).append(b["real_time"])
                    vel.setdefault("invoice_bytes", []).append(b["bytes"])
                elif b["name"].startswith("BM_FiftyPageTable"):
                    vel.setdefault("table_ms", []).append(b["real_time"])
                    vel.setdefault("table_bytes", []).append(b["bytes"])
                    vel.setdefault("table_pages", []).append(b["pages"])
            for k, v in last_json(run_json([PY, os.path.join(HERE, "pdf_peer.py")])).items():
                peer.setdefault(k, []).append(v)
        self.results["pdf"] = {"veldora": vel, "peer": peer}

    # ---- row 6: one GST line ------------------------------------------------------

    def gst_row(self):
        vel, peer = {}, {}
        for r in range(self.a.rounds):
            log("round %d: GST line" % (r + 1))
            for b in self.gbench("veldora-helpers-bench", "BM_GstLineTotals"):
                key = "text_ns" if b["name"].startswith("BM_GstLineTotalsFromText") else "numbers_ns"
                vel.setdefault(key, []).append(b["real_time"])
            for k, v in last_json(run_json([PY, os.path.join(HERE, "gst_peer.py")])).items():
                peer.setdefault(k, []).append(v)
        self.results["gst"] = {"veldora": vel, "peer": peer}

    # ---- row 7: start to first answer ---------------------------------------------

    def start_once(self, argv, env_pairs):
        cmd = [self.tool, "start", "--path", "/"]
        for e in env_pairs:
            cmd += ["--env", e]
        return last_json(run_json(cmd + ["--"] + argv))

    def veldora_start(self, folder):
        env = ["PELVARO_DATA_DIR=" + os.path.join(folder, "data"), "LOCALAPPDATA=" + os.path.join(folder, "appdata"),
               "XDG_DATA_HOME=" + os.path.join(folder, "appdata")]
        return self.start_once([os.path.join(self.build, "veldora"), "--headless"], env)

    def start_rows(self):
        big = os.path.join(self.work, "big", "billing.db")
        log("making a billing.db with %d invoices" % self.a.invoices)
        t0 = time.time()
        run_json([self.bin("veldora-init-db-bench"), "--invoices=%d" % self.a.invoices, "--write-db=" + big])
        log("  made in %.1f s (%.0f MB)" % (time.time() - t0, os.path.getsize(big) / 2 ** 20))
        res = {"fresh": [], "peer": [], "big": []}
        for r in range(self.a.rounds):
            log("round %d: starts" % (r + 1))
            fresh = os.path.join(self.work, "start-fresh-%d" % r)
            res["fresh"].append(self.veldora_start(fresh))
            peer = os.path.join(self.work, "start-peer-%d" % r)
            res["peer"].append(self.start_once(
                [PY, os.path.join(HERE, "app.py"), "--data", os.path.join(peer, "data"), "--schema", self.schema],
                []))
            folder = os.path.join(self.work, "start-big-%d" % r)
            os.makedirs(os.path.join(folder, "data"))
            shutil.copy(big, os.path.join(folder, "data", "billing.db"))
            res["big"].append(self.veldora_start(folder))
            for d in (fresh, peer, folder):
                shutil.rmtree(d, ignore_errors=True)
        self.results["start"] = res

    # ---- the table ------------------------------------------------------------------

    def table(self):
        """The table: each side's median, the ratio, and each side's spread
        over the rounds ((max - min) / median) to show how steady it was."""
        R = self.results
        lines = []

        def fmt(x, unit):
            if unit == "ms":
                return "%.3f ms" % x if x < 10 else "%.1f ms" % x
            if unit == "ns":
                return "%.0f ns" % x
            return "%.0f KB" % (x / 1024)

        def spread(xs):
            return "%.0f%%" % (100 * (max(xs) - min(xs)) / median(xs)) if median(xs) else "-"

        def row(no, what, vs, ps, unit, ratio=None, extra=""):
            v = median(vs)
            p = median(ps) if ps else None
            if ratio is None:
                ratio = "%.1fx" % (p / v) if p is not None and v else "-"
            lines.append("| %-3s | %-50s | %11s | %11s | %9s | %9s | %s" % (
                no, what, fmt(v, unit), fmt(p, unit) if p is not None else "-", ratio,
                spread(vs) + "/" + (spread(ps) if ps else "-"), extra))

        lines.append("| row | measure (median of %d rounds)%s | %11s | %11s | %9s | %9s | notes" % (
            self.a.rounds, " " * 21, "VELDORA", "peer", "peer / V", "spread"))
        lines.append("|-----|%s|%s|%s|%s|%s|------" % ("-" * 52, "-" * 13, "-" * 13, "-" * 11, "-" * 11))

        def web(key):
            w = R[key]
            return lambda side, kind, k: [x[k] for x in w[kind][side]]

        if "web" in R:
            g = web("web")
            v1, b1 = median(g("veldora", "get", "p50_ms")), median(g("bare", "get", "p50_ms"))
            row("1", "GET sign-in page, 1 keep-alive connection, p50", g("veldora", "get", "p50_ms"),
                g("peer", "get", "p50_ms"), "ms",
                extra="bare cpp-httplib, same %d bytes: %.3f ms; VELDORA = %.0f%% of it"
                % (R["web"]["get"]["bare"][0]["bytes"], b1, 100 * v1 / b1))
            row("2", "POST through the pipeline, 1 client, p50", g("veldora", "post1", "p50_ms"),
                g("peer", "post1", "p50_ms"), "ms",
                extra="req/s %.0f vs %.0f" % (median(g("veldora", "post1", "rps")), median(g("peer", "post1", "rps"))))
            row("3", "same POST, 8 concurrent clients, p99", g("veldora", "post8", "p99_ms"),
                g("peer", "post8", "p99_ms"), "ms",
                extra="req/s %.0f vs %.0f" % (median(g("veldora", "post8", "rps")), median(g("peer", "post8", "rps"))))
        if "web_mem" in R:
            g = web("web_mem")
            row("2m", "row 2, data folders in memory (no fsync wait)", g("veldora", "post1", "p50_ms"),
                g("peer", "post1", "p50_ms"), "ms",
                extra="req/s %.0f vs %.0f" % (median(g("veldora", "post1", "rps")), median(g("peer", "post1", "rps"))))
            row("3m", "row 3, data folders in memory (no fsync wait)", g("veldora", "post8", "p99_ms"),
                g("peer", "post8", "p99_ms"), "ms",
                extra="req/s %.0f vs %.0f" % (median(g("veldora", "post8", "rps")), median(g("peer", "post8", "rps"))))
        if "pdf" in R:
            v, p = R["pdf"]["veldora"], R["pdf"]["peer"]
            row("4", "fitted one-page invoice PDF, per build", v["invoice_ms"], p["invoice_ms"], "ms",
                extra="%.0f KB vs %.0f KB" % (median(v["invoice_bytes"]) / 1024, median(p["invoice_bytes"]) / 1024))
            row("5", "2,360-row table PDF (%d pages), per build" % median(v["table_pages"]), v["table_ms"],
                p["table_ms"], "ms")
            row("5b", "  the same PDF's file size", v["table_bytes"], p["table_bytes"], "KB")
        if "gst" in R:
            v, p = R["gst"]["veldora"], R["gst"]["peer"]
            row("6", "GST line split, inputs as text, per call", v["text_ns"], p["text_ns"], "ns")
            row("6b", "GST line split, inputs as numbers, per call", v["numbers_ns"], p["numbers_ns"], "ns")
        if "start" in R:
            s = R["start"]
            col = lambda side, k: [x[k] for x in s[side]]
            fresh = median(col("fresh", "to_answer_ms"))
            row("7", "start to first answer, fresh data folder", col("fresh", "to_answer_ms"),
                col("peer", "to_answer_ms"), "ms",
                extra="address printed after %.0f ms vs %.0f ms" % (
                    median(col("fresh", "to_address_ms")), median(col("peer", "to_address_ms"))))
            row("7b", "start to first answer, %s invoices" % format(self.a.invoices, ","),
                col("big", "to_answer_ms"), None, "ms", ratio="%.1fx of 7" % (median(col("big", "to_answer_ms")) / fresh),
                extra="no peer: a multiple of VELDORA's fresh start")
        return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--invoices", type=int, default=100000)
    ap.add_argument("--only", default="web,pdf,gst,start", help="comma-separated: web, pdf, gst, start")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    # A stop from outside still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(args)
    load_before = os.getloadavg()
    try:
        only = args.only.split(",")
        if "web" in only:
            b.web_rows()
            b.web_rows(in_memory=True)
        if "pdf" in only:
            b.pdf_rows()
        if "gst" in only:
            b.gst_row()
        if "start" in only:
            b.start_rows()
    finally:
        for p in list(procs):
            stop(p)
        with open(os.path.join(b.work, "results.json"), "w") as f:
            json.dump(b.results, f, indent=1)
    load_after = os.getloadavg()
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    print("VELDORA %s vs Flask %s + Jinja2 %s on waitress, reportlab %s, Python %s decimal" % (
        commit, flask_version(), jinja_version(), reportlab_version(),
        python_version()))
    print("%s, %d cores, load average %.1f before and %.1f after" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), os.cpu_count(), load_before[0], load_after[0]))
    print(b.table())
    if args.keep:
        print("work folder: " + b.work)
    else:
        shutil.rmtree(b.work, ignore_errors=True)


def _peer_version(code):
    return subprocess.run([PY, "-c", code], stdout=subprocess.PIPE, text=True).stdout.strip()


def flask_version():
    return _peer_version("import importlib.metadata as m; print(m.version('flask'))")


def jinja_version():
    return _peer_version("import jinja2; print(jinja2.__version__)")


def reportlab_version():
    return _peer_version("import reportlab; print(reportlab.Version)")


def python_version():
    return _peer_version("import platform; print(platform.python_version())")


if __name__ == "__main__":
    main()
