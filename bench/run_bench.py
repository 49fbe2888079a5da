#!/usr/bin/python3
"""The benchmark harness behind scripts/run-bench.

Serves files from a tmpfs through nginx on loopback, runs our benchmark program
and the peer programs on them a fixed number of rounds each (interleaved, after a
warm-up), takes wall time and CPU time (user + system, from wait4) of every
process, and writes a Markdown report with medians and ratios taken in the same
run. Everything talks to 127.0.0.1 only; every process has a deadline; nginx is
stopped whatever happens.
"""

import argparse
import datetime
import json
import os
import platform
import random
import re
import shutil
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import zlib

MiB = 1024 * 1024
GiB = 1024 * MiB

# The sizes of the cases; --scale divides them for a quick trial run.
BULK_SIZE = 1 * GiB
MID_SIZE = 256 * MiB
TEXT_SIZE = 256 * MiB
SMALL_SIZE = 1024
MANY_REQUESTS = 1000
MANY_HOSTS = 10

# No single process of the benchmark may run longer than this.
PROCESS_TIMEOUT = 300
PYTHON = "/usr/bin/python3"

PYTHON_REQUESTS_CLIENT = r"""
import sys, requests
response = requests.get(sys.argv[1], stream=True)
total = 0
for chunk in response.iter_content(65536):
    total += len(chunk)
print(response.status_code, total)
sys.exit(0 if response.status_code == 200 else 1)
"""


class BenchError(Exception):
    pass


# ---------------------------------------------------------------- processes

class Run:
    def __init__(self, argv, status, wall, user, system, stdout, stderr):
        self.argv = argv
        self.status = status
        self.wall = wall
        self.user = user
        self.system = system
        self.stdout = stdout
        self.stderr = stderr

    @property
    def cpu(self):
        return self.user + self.system

    def json(self):
        for line in reversed(self.stdout.splitlines()):
            line = line.strip()
            if line.startswith("{"):
                return json.loads(line)
        raise BenchError("no JSON from %s: %s" % (self.argv[0], self.stderr[-500:]))


def run_process(argv, work, env=None, timeout=PROCESS_TIMEOUT):
    """Runs argv to its end; wall time around it and its rusage from wait4."""
    out_path = os.path.join(work, "last.stdout")
    err_path = os.path.join(work, "last.stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                   env=env)
        killer = threading.Timer(timeout, lambda: os.kill(process.pid, signal.SIGKILL))
        killer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            killer.cancel()
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, "r", errors="replace") as out, open(err_path, "r", errors="replace") as err:
        stdout, stderr = out.read(), err.read()
    return Run(argv, process.returncode, wall, usage.ru_utime, usage.ru_stime, stdout, stderr)


def free_ports(count):
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def wait_for_port(port, deadline, process):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def command_output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


# ---------------------------------------------------------------- content

def write_random(path, size):
    block = random.Random(1).randbytes(min(size, 64 * MiB))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= min(left, len(block))


def text_block(seed, size):
    """Text that compresses about as well as HTML or JSON does (about 1 to 5)."""
    words = ["request", "response", "header", "field", "value", "status", "body", "chunk",
             "server", "client", "GET", "POST", "200", "OK", "<div>", "</div>",
             "class=\"row\"", "id", "name", "true", "false", "null", "{", "}", "[", "]"]
    rng = random.Random(seed)
    parts = []
    length = 0
    while length < size:
        word = rng.choice(words)
        sep = "\n" if rng.random() < 1 / 12 else " "
        extra = str(rng.randrange(1000)) if rng.random() < 1 / 16 else ""
        piece = word + sep + extra
        parts.append(piece)
        length += len(piece)
    return "".join(parts).encode()[:size]


def write_text(path, gz_path, size):
    blocks = [text_block(seed, MiB) for seed in range(4)]
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    with open(path, "wb") as f, open(gz_path, "wb") as g:
        left = size
        index = 0
        while left > 0:
            block = blocks[index % len(blocks)][:left]
            f.write(block)
            g.write(compressor.compress(block))
            left -= len(block)
            index += 1
        g.write(compressor.flush())


def make_certificates(directory):
    """A throw-away CA and a server certificate for 127.0.0.1, made at run time."""
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")

    def openssl(*args):
        result = subprocess.run(["openssl"] + list(args), capture_output=True, text=True,
                                timeout=60, cwd=directory)
        if result.returncode != 0:
            raise BenchError("openssl %s failed: %s" % (args[0], result.stderr))

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Brevan bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", ext)
    return (os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem"),
            os.path.join(directory, "server.key"))


# ---------------------------------------------------------------- nginx

class Nginx:
    """One unprivileged nginx: ten plain ports (the hosts of the many-requests
    case; the first serves everything else too) and one TLS 1.3 port."""

    def __init__(self, work, www, certificate, key):
        self.prefix = os.path.join(work, "nginx")
        self.www = www
        self.certificate = certificate
        self.key = key
        self.process = None
        os.makedirs(os.path.join(self.prefix, "logs"), exist_ok=True)
        os.makedirs(os.path.join(self.prefix, "tmp"), exist_ok=True)

    def _config(self):
        p = self.prefix
        temp = "".join("\t%s_temp_path %s/tmp;\n" % (name, p)
                       for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        listens = "".join("\t\tlisten 127.0.0.1:%d;\n" % port for port in self.ports)
        return f"""worker_processes 1;
daemon off;
master_process on;
error_log {p}/logs/error.log warn;
pid {p}/logs/nginx.pid;
events {{ worker_connections 4096; }}
http {{
	access_log off;
	sendfile on;
	tcp_nopush on;
	keepalive_requests 100000;
	types {{ text/plain txt; application/octet-stream bin; }}
	default_type application/octet-stream;
{temp}
	server {{
{listens}		root {self.www};
		# The gzip bytes made beforehand, passed through the SSI filter, which
		# drops the length: a chunked, gzip-encoded response that costs nginx
		# no compression.
		location = /text-chunked.txt {{
			alias {self.www}/text.txt.gz;
			default_type text/plain;
			add_header Content-Encoding gzip;
			ssi on;
			ssi_types *;
		}}
		# The same bytes with their length (gzip_static).
		location /static/ {{
			alias {self.www}/;
			gzip_static on;
		}}
	}}
	server {{
		listen 127.0.0.1:{self.tls_port} ssl;
		root {self.www};
		ssl_certificate {self.certificate};
		ssl_certificate_key {self.key};
		ssl_protocols TLSv1.3;
		ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;
	}}
}}
"""

    def start(self):
        for attempt in range(3):
            ports = free_ports(MANY_HOSTS + 1)
            self.ports, self.tls_port = ports[:MANY_HOSTS], ports[MANY_HOSTS]
            config = os.path.join(self.prefix, "nginx.conf")
            with open(config, "w") as f:
                f.write(self._config())
            log = open(os.path.join(self.prefix, "logs", "stderr.log"), "wb")
            self.process = subprocess.Popen(
                ["nginx", "-p", self.prefix + "/", "-c", config, "-e",
                 os.path.join(self.prefix, "logs", "error.log")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            deadline = time.monotonic() + 15
            if all(wait_for_port(port, deadline, self.process)
                   for port in self.ports + [self.tls_port]):
                return
            self.stop()
        raise BenchError("nginx did not start; see %s/logs" % self.prefix)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)

    @property
    def port(self):
        return self.ports[0]


# ---------------------------------------------------------------- measuring

class Client:
    """One line of a table: how to run it, and how to check that it worked."""

    def __init__(self, name, argv, check, env=None, ours=False):
        self.name = name
        self.argv = argv
        self.check = check
        self.env = env
        self.ours = ours


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.rounds = args.rounds
        self.failures = []
        self.sections = []
        # (case, figure, target, value text, met) rows for the summary.
        self.summary = []

    def goal(self, case, figure, target, value, met):
        self.summary.append((case, figure, target, value, met))

    # Runs every client `rounds` times, interleaved, after one warm-up round
    # (which `warm` may replace by a cheaper run). Returns name -> list of runs.
    def measure(self, clients, warm=None):
        results = {client.name: [] for client in clients}
        for client in clients:
            argv = warm(client) if warm else client.argv
            run_process(argv, self.work, env=client.env)
        for _ in range(self.rounds):
            for client in clients:
                run = run_process(client.argv, self.work, env=client.env)
                problem = None
                if run.status != 0:
                    problem = "exit status %d: %s %s" % (run.status, run.stdout.strip()[-400:],
                                                         run.stderr.strip()[-400:])
                else:
                    try:
                        problem = client.check(run)
                    except (BenchError, ValueError, KeyError) as error:
                        problem = str(error)
                if problem:
                    raise BenchError("%s failed: %s" % (client.name, problem))
                results[client.name].append(run)
        return results

    def strace_counts(self, argv, env=None):
        """Read-family and wait-family system calls of one run of argv."""
        out = os.path.join(self.work, "strace.txt")
        calls = {"read": 0, "wait": 0}
        run = run_process(["strace", "-f", "-c", "-o", out, "-e",
                           "trace=read,readv,recvfrom,recvmsg,poll,ppoll,select,pselect6,"
                           "epoll_wait,epoll_pwait"] + argv, self.work, env=env)
        if run.status != 0:
            raise BenchError("strace run of %s failed: %s" % (argv[0], run.stderr[-300:]))
        with open(out) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 5 or not fields[3].isdigit():
                    continue
                name = fields[-1]
                if name in ("read", "readv", "recvfrom", "recvmsg"):
                    calls["read"] += int(fields[3])
                elif name in ("poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"):
                    calls["wait"] += int(fields[3])
        return calls

    def calls_per_mib(self, big_argv, small_argv, size, env=None):
        """Calls per MiB of body: a large download less a 1 KiB one, so that
        start-up reads (libraries, configuration) do not count."""
        big = self.strace_counts(big_argv, env)
        small = self.strace_counts(small_argv, env)
        return {key: max(0, big[key] - small[key]) / (size / MiB) for key in big}

    def fail(self, section, error):
        self.failures.append("%s: %s" % (section, error))
        self.sections.append("## %s\n\nNot measured: %s\n" % (section, error))


def median(values):
    return statistics.median(values)


def fmt(value, digits=2):
    if value is None:
        return "–"
    if isinstance(value, str):
        return value
    if abs(value) >= 1000:
        return "{:,.0f}".format(value)
    return "%.*f" % (digits, value)


def ratio(ours, theirs):
    if ours is None or theirs in (None, 0):
        return "–"
    return "%.2f" % (ours / theirs)


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- the cases

def bench_program(build):
    return os.path.join(build, "bench", "client", "brevan-bench")


def check_ours(expected):
    def check(run):
        data = run.json()
        if not data.get("ok"):
            return "not ok: %s" % run.stdout.strip()[-300:]
        if data["body_bytes"] != expected:
            return "%d body bytes, expected %d" % (data["body_bytes"], expected)
        if data["observed"] and data["observed_bytes"] != expected:
            return "observer saw %d bytes written, expected %d" % (data["observed_bytes"], expected)
        return None
    return check


def check_curl(run):
    fields = run.stdout.split()
    if not fields or fields[0] != "200":
        return "status %s" % run.stdout.strip()
    return None


def check_curl_size(expected):
    def check(run):
        fields = run.stdout.split()
        if len(fields) != 2 or fields[0] != "200" or int(fields[1]) != expected:
            return "got %s, expected 200 %d" % (run.stdout.strip(), expected)
        return None
    return check


def check_exit_only(run):
    return None


def check_python(expected):
    def check(run):
        fields = run.stdout.split()
        if fields != ["200", str(expected)]:
            return "got %s" % run.stdout.strip()
        return None
    return check


def check_recv(expected):
    def check(run):
        data = run.json()
        return None if data["ok"] and data["body_bytes"] == expected else run.stdout.strip()
    return check


def throughput_rows(results, size, clients, reference, counts=None, extra=None):
    """Rows of MB/s, CPU and (optionally) calls per MiB, with ratios to `reference`."""
    figures = {}
    for client in clients:
        runs = results[client.name]
        wall = median([r.wall for r in runs])
        cpu = median([r.cpu for r in runs])
        figures[client.name] = (wall, size / wall / 1e6, cpu, cpu / (size / GiB))
    ref = figures[reference]
    rows = []
    for client in clients:
        wall, mbs, cpu, cpu_gib = figures[client.name]
        row = [client.name, fmt(wall, 3), fmt(mbs, 0), fmt(cpu, 3), fmt(cpu_gib, 3)]
        if counts is not None:
            c = counts.get(client.name)
            row += [fmt(c["read"], 1) if c else "–", fmt(c["wait"], 1) if c else "–"]
        if extra is not None:
            row += extra(client)
        row += [ratio(ref[1], mbs), ratio(ref[3], cpu_gib)]
        rows.append(row)
    return rows, figures


def case_bulk(bench, nginx, files):
    title = "1. Bulk download, 1 GiB with Content-Length, discarding target"
    size = files["big_size"]
    url = "http://127.0.0.1:%d/big.bin" % nginx.port
    small_url = "http://127.0.0.1:%d/small.txt" % nginx.port
    mid_url = "http://127.0.0.1:%d/mid.bin" % nginx.port
    out_file = os.path.join(bench.work, "download.bin")
    ours = bench_program(bench.args.build)
    ours64 = bench_program(bench.args.build64) if bench.args.build64 else None

    def curl(u):
        return ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", u]

    def ours_get(program, u, sink, expect):
        return [program, "get", u, "--sink", sink, "--expect", str(expect)]

    clients = [Client("us (8 KiB buffer)", ours_get(ours, url, "discard", size), check_ours(size),
                      ours=True)]
    if ours64:
        clients.append(Client("us (64 KiB buffer)", ours_get(ours64, url, "discard", size),
                              check_ours(size), ours=True))
    clients += [
        Client("us, file target (tmpfs)", ours_get(ours, url, "file:" + out_file, size),
               check_ours(size), ours=True),
        Client("us, no observer (what the messages cost)",
               ours_get(ours, url, "discard", size) + ["--observer", "none"], check_ours(size),
               ours=True),
        Client("curl -o /dev/null", curl(url), check_curl_size(size)),
        Client("wget -O /dev/null", ["wget", "-q", "-O", "/dev/null", url], check_exit_only),
        Client("python3 requests, 64 KiB chunks", [PYTHON, "-c", PYTHON_REQUESTS_CLIENT, url],
               check_python(size)),
        Client("ceiling: recv() loop, 256 KiB buffer",
               [os.path.join(bench.args.build, "bench", "ceilings", "bench-recv"), "127.0.0.1",
                str(nginx.port), "/big.bin", str(size)], check_recv(size)),
    ]

    def small_argv(client):
        argv = list(client.argv)
        if client.ours:
            argv[2], argv[6] = small_url, str(SMALL_SIZE)
        elif argv[0].endswith("bench-recv"):
            argv = argv[:3] + ["/small.txt", str(SMALL_SIZE)]
        else:
            argv[-1] = small_url
        return argv

    def mid_argv(client):
        argv = list(client.argv)
        if client.ours:
            argv[2], argv[6] = mid_url, str(files["mid_size"])
        elif argv[0].endswith("bench-recv"):
            argv = argv[:3] + ["/mid.bin", str(files["mid_size"])]
        else:
            argv[-1] = mid_url
        return argv

    results = bench.measure(clients, warm=small_argv)
    counts = {}
    for client in clients:
        counts[client.name] = bench.calls_per_mib(mid_argv(client), small_argv(client),
                                                  files["mid_size"], client.env)

    def memory(client):
        if not client.ours:
            return ["–"]
        growth = [r.json()["rss_growth_kib"] for r in results[client.name]]
        return ["%.1f / %.1f" % (median(growth) / 1024, max(growth) / 1024)]

    rows, figures = throughput_rows(results, size, clients, clients[0].name, counts, memory)
    ours, curl_figures = figures[clients[0].name], figures.get("curl -o /dev/null")
    if curl_figures:
        wall_ratio = ours[1] / curl_figures[1]
        cpu_ratio = ours[3] / curl_figures[3]
        bench.goal("1", "1 GiB download, 8 KiB buffer: MB/s ÷ curl's", ">= 1.0",
                   "%.2f" % wall_ratio, wall_ratio >= 1.0)
        bench.goal("1", "1 GiB download: CPU per GiB ÷ curl's", "<= 1.5", "%.2f" % cpu_ratio,
                   cpu_ratio <= 1.5)
    text = ("## %s\n\nThe ceiling is a plain blocking recv() loop with a 256 KiB buffer; it is "
            "not a hard limit: curl, reading about 100 KiB a call, may pass it in a run.\n\n%s\n" % (title, table(
                ["client", "wall s", "MB/s", "CPU s", "CPU s/GiB", "read calls/MiB",
                 "poll calls/MiB", "RSS growth MiB (median / max)", "MB/s: us ÷ this",
                 "CPU/GiB: us ÷ this"], rows)))
    bench.sections.append(text)
    bench.bulk = {"results": results, "figures": figures, "clients": clients}
    try:
        case_window_download(bench, url, size, figures)
    except BenchError as error:
        bench.sections.append("### Through the application's window\n\nNot measured: %s\n" % error)
        bench.failures.append("1. window download: %s" % error)


def case_window_download(bench, url, size, bulk_figures):
    """The same download through the real MainWindow, body saved to a file."""
    program = os.path.join(bench.args.build, "bench", "window", "bench-window-download")
    if not os.path.exists(program):
        raise BenchError("bench-window-download was not built (the Qt window did not build here)")
    if not shutil.which("xvfb-run"):
        raise BenchError("xvfb-run is not installed")
    body_dir = os.path.join(bench.work, "window-body")
    home = os.path.join(bench.work, "window-home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, TMPDIR=body_dir, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
               XDG_CACHE_HOME=home, XDG_STATE_HOME=home, XDG_RUNTIME_DIR=home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    out_file = os.path.join(bench.work, "curl-download.bin")
    runs = []
    curl_runs = []
    for round_index in range(bench.rounds + 1):
        shutil.rmtree(body_dir, ignore_errors=True)
        os.makedirs(body_dir)
        run = run_process(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", program, url,
                           str(size)], bench.work, env=env)
        try:
            data = run.json()
        except BenchError:
            data = {"ok": False}
        if run.status != 0 or not data.get("ok"):
            raise BenchError("bench-window-download: %s %s" % (run.stdout[-300:], run.stderr[-300:]))
        curl = run_process(["curl", "-s", "-o", out_file, "-w", "%{http_code} %{size_download}", url],
                           bench.work)
        problem = check_curl_size(size)(curl)
        if problem:
            raise BenchError("curl -o file: %s" % problem)
        if round_index > 0:
            runs.append(data)
            curl_runs.append(curl)
    shutil.rmtree(body_dir, ignore_errors=True)
    if os.path.exists(out_file):
        os.remove(out_file)

    window_wall = median([d["seconds"] for d in runs])
    window_cpu = median([d["cpu_seconds_download"] for d in runs])
    growth = [d["rss_growth_kib"] / 1024 for d in runs]
    curl_wall = median([r.wall for r in curl_runs])
    curl_cpu = median([r.cpu for r in curl_runs])
    window_mbs = size / window_wall / 1e6
    rows = [["us: the application's window (MainWindow under Xvfb, save to disk on)",
             fmt(window_wall, 3), fmt(window_mbs, 0), fmt(window_cpu, 3),
             fmt(window_cpu / (size / GiB), 3), "%.1f / %.1f" % (median(growth), max(growth)),
             "1.00", "1.00"]]
    file_client = "us, file target (tmpfs)"
    if file_client in bulk_figures:
        wall, mbs, cpu, cpu_gib = bulk_figures[file_client]
        rows.append(["brevan-bench, file target (tmpfs), from the table above", fmt(wall, 3),
                     fmt(mbs, 0), fmt(cpu, 3), fmt(cpu_gib, 3), "–", ratio(window_mbs, mbs),
                     ratio(window_cpu / (size / GiB), cpu_gib)])
    curl_mbs = size / curl_wall / 1e6
    rows.append(["curl -o FILE (tmpfs)", fmt(curl_wall, 3), fmt(curl_mbs, 0), fmt(curl_cpu, 3),
                 fmt(curl_cpu / (size / GiB), 3), "–", ratio(window_mbs, curl_mbs),
                 ratio(window_cpu / (size / GiB), curl_cpu / (size / GiB))])
    bench.sections.append(
        "### Through the application's window\n\nThe same download through the real `MainWindow`, "
        "as a user sends it: under Xvfb, \"save to disk\" on, the body going to the window's "
        "temporary file on a tmpfs (TMPDIR), the debug log taking every event. The window's time "
        "runs from pressing Send to the window being idle with the whole body in its file, and "
        "its CPU time is the process's over the same span (Xvfb not included); both are taken "
        "by the program itself, start-up left out. curl writes the same body to a file on the "
        "same tmpfs, timed from outside as above.\n\n%s\n"
        % table(["client", "wall s", "MB/s", "CPU s", "CPU s/GiB", "RSS growth MiB (median / max)",
                 "MB/s: window ÷ this", "CPU/GiB: window ÷ this"], rows))


def case_gzip(bench, nginx, files):
    title = "2. 256 MiB text, chunked and gzip-encoded"
    size = files["text_size"]
    ours = bench_program(bench.args.build)
    ours64 = bench_program(bench.args.build64) if bench.args.build64 else None
    variants = [("chunked", "/text-chunked.txt"), ("Content-Length (gzip_static)", "/static/text.txt")]
    text = "## %s\n\n" % title
    text += ("The compressed bytes are made once beforehand (zlib level 6, %s bytes, ratio %.2f). "
             "nginx sends them through its SSI filter, which drops the length, so the response is "
             "chunked and gzip-encoded without costing nginx any compression; a second line serves "
             "the same bytes with their length. Sizes and MB/s count the decoded bytes.\n\n"
             % ("{:,}".format(files["gz_size"]), size / files["gz_size"]))
    for variant, path in variants:
        url = "http://127.0.0.1:%d%s" % (nginx.port, path)
        clients = [Client("us (8 KiB buffer)", [ours, "get", url, "--sink", "discard", "--expect",
                                                str(size)], check_ours(size), ours=True)]
        if ours64:
            clients.append(Client("us (64 KiB buffer)", [ours64, "get", url, "--sink", "discard",
                                                         "--expect", str(size)],
                                  check_ours(size), ours=True))
        clients.append(Client("curl --compressed", ["curl", "-s", "--compressed", "-o", "/dev/null",
                                                    "-w", "%{http_code}", url], check_curl))
        results = bench.measure(clients)
        rows, figures = throughput_rows(results, size, clients, clients[0].name)
        gzip_ratio = figures[clients[0].name][1] / figures["curl --compressed"][1]
        bench.goal("2", "256 MiB gzip, %s: MB/s ÷ curl --compressed's" % variant, ">= 1.05",
                   "%.2f" % gzip_ratio, gzip_ratio >= 1.05)
        inflate = run_process([os.path.join(bench.args.build, "bench", "ceilings", "bench-inflate"),
                               files["gz"], str(bench.rounds)], bench.work)
        data = inflate.json()
        if not data["ok"] or data["inflated_bytes"] != size:
            raise BenchError("bench-inflate: %s" % inflate.stdout)
        seconds = median(data["seconds"])
        ref = figures[clients[0].name]
        rows.append(["ceiling: zlib inflate in memory (in-process time)", fmt(seconds, 3),
                     fmt(size / seconds / 1e6, 0), fmt(seconds, 3), fmt(seconds / (size / GiB), 3),
                     ratio(ref[1], size / seconds / 1e6), ratio(ref[3], seconds / (size / GiB))])
        text += "### %s\n\n%s\n" % (variant, table(
            ["client", "wall s", "MB/s", "CPU s", "CPU s/GiB", "MB/s: us ÷ this",
             "CPU/GiB: us ÷ this"], rows))
    bench.sections.append(text)


def case_https(bench, nginx, files):
    title = "3. HTTPS bulk download, 256 MiB, TLS 1.3"
    size = files["mid_size"]
    url = "https://127.0.0.1:%d/mid.bin" % nginx.tls_port
    env = dict(os.environ, SSL_CERT_FILE=files["ca"])
    ours = bench_program(bench.args.build)
    ours64 = bench_program(bench.args.build64) if bench.args.build64 else None
    clients = [Client("us (8 KiB buffer)", [ours, "get", url, "--sink", "discard", "--expect",
                                            str(size)], check_ours(size), env=env, ours=True)]
    if ours64:
        clients.append(Client("us (64 KiB buffer)", [ours64, "get", url, "--sink", "discard",
                                                     "--expect", str(size)], check_ours(size),
                              env=env, ours=True))
    clients.append(Client("curl -o /dev/null", ["curl", "-s", "--cacert", files["ca"], "-o",
                                                "/dev/null", "-w", "%{http_code} %{size_download}",
                                                url], check_curl_size(size)))
    # What was negotiated, once.
    verbose = run_process(["curl", "-sv", "--cacert", files["ca"], "-o", "/dev/null",
                           "https://127.0.0.1:%d/small.txt" % nginx.tls_port], bench.work)
    match = re.search(r"SSL connection using (\S+) / (\S+)", verbose.stderr)
    negotiated = "%s, %s" % match.groups() if match else "unknown"
    results = bench.measure(clients)
    rows, figures = throughput_rows(results, size, clients, clients[0].name)
    ours, curl_figures = figures[clients[0].name], figures["curl -o /dev/null"]
    bench.goal("3", "256 MiB HTTPS: MB/s ÷ curl's", ">= 1.0", "%.2f" % (ours[1] / curl_figures[1]),
               ours[1] / curl_figures[1] >= 1.0)
    bench.goal("3", "256 MiB HTTPS: CPU per GiB ÷ curl's", "<= 1.3",
               "%.2f" % (ours[3] / curl_figures[3]), ours[3] / curl_figures[3] <= 1.3)

    speeds = []
    for _ in range(bench.rounds):
        out = command_output(["openssl", "speed", "-evp", "aes-128-gcm", "-bytes", "16384",
                              "-seconds", "1", "-mr"])
        match = re.search(r"^\+F:\d+:[^:]+:([\d.]+)", out, re.M)
        if match:
            speeds.append(float(match.group(1)))
    ref = figures[clients[0].name]
    if speeds:
        mbs = median(speeds) / 1e6
        rows.append(["ceiling: openssl speed -evp aes-128-gcm, 16 KiB blocks, one core", "–",
                     fmt(mbs, 0), "–", fmt(1 / (mbs * 1e6 / GiB), 3), ratio(ref[1], mbs),
                     ratio(ref[3], 1 / (mbs * 1e6 / GiB))])
    text = ("## %s\n\nNegotiated (curl -v): %s. nginx is pinned to that suite with "
            "`ssl_conf_command Ciphersuites`; the certificate comes from a CA made at run time, "
            "given to us through SSL_CERT_FILE and to curl with --cacert.\n\n%s\n"
            % (title, negotiated, table(["client", "wall s", "MB/s", "CPU s", "CPU s/GiB",
                                         "MB/s: us ÷ this", "CPU/GiB: us ÷ this"], rows)))
    bench.sections.append(text)


def case_many(bench, nginx, files):
    title = "4. Many requests: 1000 GETs of 1 KiB over 10 hosts"
    urls = ["http://127.0.0.1:%d/small.txt" % nginx.ports[i % MANY_HOSTS]
            for i in range(MANY_REQUESTS)]
    url_file = os.path.join(bench.work, "urls.txt")
    with open(url_file, "w") as f:
        f.write("\n".join(urls) + "\n")
    config = os.path.join(bench.work, "curl-urls.cfg")
    with open(config, "w") as f:
        for url in urls:
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)

    def check_many_curl(run):
        codes = run.stdout.split()
        if len(codes) != MANY_REQUESTS or any(code != "200" for code in codes):
            return "%d answers, %d of them 200" % (len(codes), codes.count("200"))
        return None

    def check_many_ours(run):
        data = run.json()
        if not data["ok"] or data["succeeded"] != MANY_REQUESTS:
            return run.stdout.strip()[-300:]
        return None

    curl = ["curl", "-s", "--parallel", "--parallel-max", "20", "-w", "%{http_code}\\n"]
    clients = [
        Client("us (one session, default limits: 2 per host, 10 hosts)",
               [bench_program(bench.args.build), "many", url_file, "--sink", "discard", "--expect",
                str(SMALL_SIZE)], check_many_ours, ours=True),
        Client("curl --parallel --parallel-max 20 -H \"Connection: close\"",
               curl + ["-H", "Connection: close", "-K", config], check_many_curl),
        Client("curl --parallel --parallel-max 20, connections reused (reference)",
               curl + ["-K", config], check_many_curl),
    ]
    results = bench.measure(clients)
    figures = {c.name: (median([r.wall for r in results[c.name]]),
                        median([r.cpu for r in results[c.name]])) for c in clients}
    ref = figures[clients[0].name]
    rows = []
    for client in clients:
        wall, cpu = figures[client.name]
        rows.append([client.name, fmt(wall, 3), fmt(MANY_REQUESTS / wall, 0), fmt(cpu, 3),
                     ratio(MANY_REQUESTS / ref[0], MANY_REQUESTS / wall), ratio(ref[1], cpu)])
    warnings = median([r.json()["warnings"] for r in results[clients[0].name]])
    many_ratio = figures[clients[1].name][0] / ref[0]
    bench.goal("4", "1000 GETs over 10 hosts: requests/s ÷ curl --parallel's (Connection: close)",
               ">= 1.0", "%.2f" % many_ratio, many_ratio >= 1.0)
    text = ("## %s\n\nAll 1000 requests are handed to the session at once; the limits hold "
            "them back (median %s queue warnings a run). Our connections are never reused.\n\n%s\n"
            % (title, fmt(warnings, 0), table(["client", "total s", "requests/s", "CPU s",
                                                "req/s: us ÷ this", "CPU: us ÷ this"], rows)))
    bench.sections.append(text)
    bench.many = results[clients[0].name]
    # Three batches in one session, not timed: what each batch leaves behind.
    leak = run_process(clients[0].argv + ["--batches", "3"], bench.work)
    if leak.status != 0 or not leak.json()["ok"]:
        raise BenchError("the three-batch run failed: %s %s" % (leak.stdout[-300:],
                                                                leak.stderr[-300:]))
    bench.leak = leak.json()
    after = bench.leak["batches"][0]["after"]["rss_kib"] - bench.leak["idle"]["rss_kib"]
    bench.goal("4", "1000 GETs: resident memory after the run − before", "<= 5 MiB",
               "%.1f MiB" % (after / 1024), after <= 5 * 1024)


def google_benchmark(bench, folder, program, extra=()):
    """Runs a Google Benchmark program of the build with this run's repetitions and
    returns the median entry of each benchmark by name (without "/real_time")."""
    out = os.path.join(bench.work, folder + ".json")
    run = run_process([os.path.join(bench.args.build, "bench", folder, program)] + list(extra)
                      + ["--benchmark_repetitions=%d" % bench.rounds,
                         "--benchmark_min_time=%s" % bench.args.min_time,
                         "--benchmark_report_aggregates_only=true",
                         "--benchmark_out_format=json", "--benchmark_out=" + out], bench.work)
    if run.status != 0:
        raise BenchError("%s: %s" % (program, run.stderr[-500:]))
    with open(out) as f:
        data = json.load(f)
    medians = {}
    for entry in data["benchmarks"]:
        if entry.get("error_occurred"):
            raise BenchError("%s: %s" % (entry["run_name"], entry.get("error_message")))
        # One repetition has no aggregates: its single run stands for the median.
        if entry.get("aggregate_name") == "median" or (
                bench.rounds == 1 and entry.get("run_type") == "iteration"):
            medians[entry["run_name"].split("/real_time")[0]] = entry
    return medians


def real_time_ns(entry):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def case_parsers(bench):
    title = "5. Parsers in process (Google Benchmark)"
    medians = google_benchmark(bench, "parsers", "bench-parsers")
    missing = [name for name in ("header/ours", "header/beast", "chunked/ours", "chunked/beast",
                                 "gzip/ours", "gzip/beast+zlib") if name not in medians]
    if missing:
        raise BenchError("bench-parsers did not report %s" % ", ".join(missing))

    def ns(name):
        return real_time_ns(medians[name])

    def mbs(name):
        return medians[name]["bytes_per_second"] / 1e6

    groups = [
        ("typical header section: status line and 12 fields", "header",
         [("beast", "Boost.Beast")], []),
        ("1 MiB chunked body in 8 KiB chunks", "chunked", [("beast", "Boost.Beast")],
         ["memcpy", "two-copies"]),
        ("1 MiB text body, gzip-encoded, with Content-Length", "gzip",
         [("beast+zlib", "Boost.Beast + zlib inflate")], ["zlib-inflate"]),
    ]
    text = ("## %s\n\nEach response goes through a fresh parser, read in 8192-byte pieces from "
            "memory into the transfer buffer (ours) or a window of the same size (Beast's "
            "`http::response_parser`, eager, with a body that copies into the same sink); the "
            "payload is copied into a 1 MiB destination. Beast's gzip body is inflated by zlib "
            "straight into the destination. The chunked body's second ceiling, two-copies, moves "
            "its payload the way a receive step must and does nothing else: 8192-byte reads "
            "from memory into a buffer, each copied on into the destination. Medians of %d "
            "repetitions.\n\n"
            % (title, bench.rounds))
    rows = []
    for label, group, peers, ceilings in groups:
        ours_ns = ns(group + "/ours")
        rows.append([label, "us", fmt(ours_ns / 1e3, 2), fmt(mbs(group + "/ours"), 0), "1.00"])
        for peer, peer_label in peers:
            rows.append(["", peer_label, fmt(ns(group + "/" + peer) / 1e3, 2),
                         fmt(mbs(group + "/" + peer), 0), ratio(ours_ns, ns(group + "/" + peer))])
        for ceiling in ceilings:
            name = group + "/" + ceiling
            if name in medians:
                rows.append(["", "ceiling: " + ceiling, fmt(ns(name) / 1e3, 2), fmt(mbs(name), 0),
                             ratio(ours_ns, ns(name))])
    header_ratio = ns("header/ours") / ns("header/beast")
    chunked_ratio = ns("chunked/ours") / ns("chunked/beast")
    bench.goal("5", "header section parse: time ÷ Beast's", "<= 1.0", "%.2f" % header_ratio,
               header_ratio <= 1.0)
    bench.goal("5", "1 MiB chunked parse: time ÷ Beast's", "<= 1.0", "%.2f" % chunked_ratio,
               chunked_ratio <= 1.0)
    if "chunked/memcpy" in medians:
        memcpy_ratio = ns("chunked/ours") / ns("chunked/memcpy")
        bench.goal("5", "1 MiB chunked parse: time ÷ memcpy's", "<= 1.5", "%.2f" % memcpy_ratio,
                   memcpy_ratio <= 1.5)
    text += table(["response", "parser", "µs per response", "MB/s (payload; header: its bytes)",
                   "time: us ÷ this"], rows)
    bench.sections.append(text + "\n")


def case_messages(bench):
    title = "10. Observer messages in process (Google Benchmark)"
    medians = google_benchmark(bench, "messages", "bench-messages")
    rows = []
    for name, label in (("messages/build", "build DownloadProgress and BytesWritten, read a field "
                         "of each (one thread)"),
                        ("messages/port-to-port", "posting thread to a BLooper's handler that "
                         "reads them"),
                        ("messages/port-to-port-by-turn", "the same, posted as the data thread "
                         "does: 128 at a time, one wake-up a turn")):
        if name not in medians:
            raise BenchError("bench-messages did not report %s" % name)
        rate = medians[name]["items_per_second"]
        rows.append([label, fmt(rate / 1e6, 2), fmt(1e9 / rate, 0)])
    text = ("## %s\n\nA message is what one receive step posts: DownloadProgress with three "
            "fields, then BytesWritten with two. Port to port, the poster never lets the handler "
            "fall more than 1024 messages behind, so the rate is that of the slower thread. "
            "Medians of %d repetitions.\n\n%s\n"
            % (title, bench.rounds, table(["what", "million messages per second",
                                          "ns per message"], rows)))
    bench.sections.append(text)


def case_view(bench):
    title = "6. The front end under load: 1,000,000 observer events at the response view"
    program = os.path.join(bench.args.build, "bench", "view", "bench-view-load")
    if not os.path.exists(program):
        raise BenchError("bench-view-load was not built (the Qt views did not build here)")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    runs = []
    for _ in range(bench.rounds):
        run = run_process([program], bench.work, env=env)
        data = run.json()
        if run.status != 0 or not data["ok"]:
            raise BenchError("bench-view-load: %s %s" % (run.stdout[-300:], run.stderr[-300:]))
        runs.append((run, data))

    def med(key):
        return median([d[key] for _, d in runs])

    bench.goal("6", "1,000,000 events at the window: 99th percentile timer delay", "< 16 ms",
               "%.1f ms" % med("tick_delay_p99_ms"), med("tick_delay_p99_ms") < 16)
    bench.goal("6", "1,000,000 events: largest timer delay", "< 50 ms",
               "%.1f ms" % med("tick_delay_max_ms"), med("tick_delay_max_ms") < 50)
    bench.goal("6", "1,000,000 events: resident memory at the end", "< 200 MiB",
               "%.0f MiB" % (med("rss_end_kib") / 1024), med("rss_end_kib") / 1024 < 200)

    rows = [
        ["largest delay of the 1 ms timer", fmt(med("tick_delay_max_ms"), 1) + " ms",
         fmt(max(d["tick_delay_max_ms"] for _, d in runs), 1) + " ms"],
        ["99th percentile delay of the 1 ms timer", fmt(med("tick_delay_p99_ms"), 1) + " ms",
         fmt(max(d["tick_delay_p99_ms"] for _, d in runs), 1) + " ms"],
        ["timer ticks served during the run", fmt(med("ticks"), 0),
         fmt(min(d["ticks"] for _, d in runs), 0) + " (fewest)"],
        ["rows per second, first post to last row in the list", fmt(med("rows_per_second"), 0),
         fmt(min(d["rows_per_second"] for _, d in runs), 0) + " (slowest)"],
        ["time the poster needed for 1,000,000 posts", fmt(med("posting_seconds"), 2) + " s",
         fmt(max(d["posting_seconds"] for _, d in runs), 2) + " s"],
        ["resident memory at the end", fmt(med("rss_end_kib") / 1024, 0) + " MiB",
         fmt(max(d["rss_end_kib"] for _, d in runs) / 1024, 0) + " MiB"],
        ["CPU time of the process (user + system)", fmt(median([r.cpu for r, _ in runs]), 2) + " s",
         fmt(max(r.cpu for r, _ in runs), 2) + " s"],
    ]
    text = ("## %s\n\nA thread posts the messages of a long download (DownloadProgress and "
            "BytesWritten alternating) through the window's messenger as fast as it can; the "
            "window hands each to `ResponseTabView::AddDebugMessage` with the Debug tab on screen "
            "(QT_QPA_PLATFORM=offscreen). A 1 ms precise timer on the window's thread records how "
            "late each tick comes. There is no peer for this case.\n\n%s\n"
            % (title, table(["figure", "median", "worst round"], rows)))
    bench.sections.append(text)


def case_window_memory(bench):
    size_mib = 4096 // bench.args.scale
    title = "8. A %s MiB body in the window: resident memory" % "{:,}".format(size_mib)
    program = os.path.join(bench.args.build, "bench", "window", "bench-window-memory")
    if not os.path.exists(program):
        raise BenchError("bench-window-memory was not built (the Qt views did not build here)")
    if shutil.which("xvfb-run") is None:
        raise BenchError("xvfb-run is missing (scripts/install-deps installs it)")
    # One round: the body is large, and the figure is a peak, not a time.
    run = run_process(["xvfb-run", "-a", program, "--size", str(size_mib)], bench.work)
    data = run.json()
    if not data.get("ok"):
        raise BenchError("bench-window-memory: %s %s" % (run.stdout[-300:], run.stderr[-300:]))
    rows = [
        ["resident memory before Send", fmt(data["rss_before_mib"], 1) + " MiB"],
        ["peak resident memory until idle", fmt(data["rss_peak_mib"], 1) + " MiB"],
        ["growth (peak less before)", fmt(data["growth_mib"], 1) + " MiB"],
        ["growth per MiB of body", fmt(data["growth_mib"] / size_mib, 3) + " MiB"],
        ["debug log rows", fmt(data["log_rows"], 0)],
        ["seconds from Send to idle", fmt(data["seconds"], 1) + " s"],
        ["body file while the window is open", "{:,} bytes".format(data["body_file_bytes"])],
        ["body files left once the window is gone", str(data["files_left"])],
    ]
    text = ("## %s\n\nThe real main window (\"Save Response Body to Disk\" off) under Xvfb "
            "fetches a text body of %s MiB from a server on loopback that streams it. The body "
            "target keeps the body in memory up to 64 MiB; past that the whole body goes to a "
            "body file and memory keeps only its first MiB, so the peak comes just before "
            "that spill. The debug log gets a row per observer event. Peak resident memory is "
            "VmHWM, reset just before Send.\n\n%s\n"
            % (title, "{:,}".format(size_mib), table(["figure", "value"], rows)))
    bench.sections.append(text)


def case_history(bench):
    entries = 100000 // bench.args.scale
    title = "7. History filter over %s entries (Google Benchmark)" % "{:,}".format(entries)
    medians = google_benchmark(bench, "history", "bench-history",
                               ["--entries", str(entries),
                                "--database", os.path.join(bench.work, "history.sqlite3")])

    def ms(name):
        if name not in medians:
            raise BenchError("bench-history did not report %s" % name)
        return real_time_ns(medians[name]) / 1e6

    filters = [("none", "(empty: the newest 200)"), ("many", "api"), ("some", "/orders/9"),
               ("status", "404"), ("rare", "/orders/12345? (one match)"),
               ("no-match", "no-such-text (reads every row)")]
    rows = []
    for name, label in filters:
        ours = ms("filter/%s/ours" % name)
        ceiling = ms("filter/%s/memory-scan" % name)
        rows.append([label, fmt(ours, 2), fmt(ceiling, 2), ratio(ours, ceiling),
                     "yes" if ours <= 50 else "**no**"])
    typing = ms("typing/ours")
    rows.append(["typing /orders/12345? key by key (per key)", fmt(typing / 14, 2), "–", "–",
                 "yes" if typing / 14 <= 50 else "**no**"])
    text = ("## %s\n\nThe first page of the History list (200 rows, newest first) from "
            "`HistoryStore::Page` over a database on a tmpfs (every fourth entry with a 2 KiB "
            "body), for filters that match many rows, a few or none. The ceiling is the same "
            "search over the same rows held in memory, already in lower case: the least a filter "
            "can cost. The target is an answer within 50 ms. Medians of %d repetitions.\n\n"
            % (title, bench.rounds))
    text += table(["filter", "ms, ours", "ms, ceiling: memory scan", "time: us ÷ ceiling",
                   "within 50 ms"], rows)
    bench.sections.append(text + "\n")


def case_body(bench):
    title = "9. The Body tab: laying out a 1 MiB body, and the find bar per keystroke"
    program = os.path.join(bench.args.build, "bench", "body", "bench-body-view")
    if not os.path.exists(program):
        raise BenchError("bench-body-view was not built (the Qt views did not build here)")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    run = run_process([program, "--rounds", str(bench.rounds)], bench.work, env=env)
    if run.status != 0:
        raise BenchError("bench-body-view: %s %s" % (run.stdout[-300:], run.stderr[-300:]))
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    peer = [d["stall_ms"] for d in lines if d["case"] == "peer_stall"]
    rows = []
    for body, label in (("json", "minified JSON, application/json (Pretty)"),
                        ("xml", "XML, application/xml (Pretty)"), ("text", "text/plain")):
        runs = [d for d in lines if d["case"] == "stall" and d["body"] == body]
        worst = [d["stall_max_ms"] for d in runs]
        rows.append([label, fmt(median(worst), 1) + " ms", fmt(max(worst), 1) + " ms",
                     fmt(median([d["seconds_to_done"] for d in runs]), 2) + " s",
                     ratio(median(worst), median(peer)) if body == "json" else "–",
                     "yes" if max(worst) < 50 else "NO"])
    rows.append(["peer: QJsonDocument + toJson(Indented) + setPlainText, one step",
                 fmt(median(peer), 1) + " ms", fmt(max(peer), 1) + " ms", "–", "–", "–"])
    text = ("## %s\n\nThe Body tab on screen (offscreen, 900×700). A 1 ms precise timer on the "
            "window's thread records how late each tick comes from `ShowBody` until the body is "
            "laid out, coloured and in the view, and 200 ms more; the call itself counts as a "
            "late tick. The peer is a one-shot display of the same JSON. Target: no stall above "
            "50 ms.\n\n%s\n" % (title, table(["body (1 MiB)", "largest stall, median",
                                             "worst round", "time until shown",
                                             "stall ÷ peer's", "< 50 ms"], rows)))
    rows = []
    for query, sensitive in (("quick brown fox", False), ("lazy dog", True), ("o", False)):
        runs = [d for d in lines if d["case"] == "search" and d["query"] == query]
        worst = [d["keystroke_max_ms"] for d in runs]
        peer_worst = [d["peer_max_ms"] for d in runs]
        rows.append(["\"%s\"%s, %s" % (query, " (case)" if sensitive else "", runs[0]["count"]),
                     fmt(median([d["keystroke_median_ms"] for d in runs]), 1) + " ms",
                     fmt(median(worst), 1) + " ms", fmt(max(worst), 1) + " ms",
                     fmt(median(peer_worst), 1) + " ms", ratio(median(worst), median(peer_worst)),
                     "yes" if max(worst) < 50 else "NO"])
    text += ("\nThe find bar over a 1 MiB text body (about 17,000 lines), the query typed one character "
             "at a time; a keystroke is the search, the count, the marks and the scroll, and the "
             "events that follow. The peer counts the same matches with `QString::indexOf` and "
             "marks nothing. Target: under 50 ms a keystroke.\n\n%s\n"
             % table(["query, matches", "keystroke, median", "slowest keystroke, median",
                      "worst round", "peer's slowest", "slowest ÷ peer's", "< 50 ms"], rows))
    bench.sections.append(text)


def case_session(bench):
    title = "Session: memory, descriptors and threads"
    rows = []
    bulk = bench.bulk["results"]
    for name in ("us, file target (tmpfs)", "us (8 KiB buffer)", "us (64 KiB buffer)"):
        if name in bulk:
            growth = [r.json()["rss_growth_kib"] / 1024 for r in bulk[name]]
            rows.append(["1 GiB download, %s: resident memory growth over the download" % name,
                         "%.1f MiB (max %.1f)" % (median(growth), max(growth)),
                         "yes" if max(growth) < 16 else "NO", "< 16 MiB"])
    many = [r.json() for r in bench.many]
    fd = max(d["done"]["fds"] - d["idle"]["fds"] for d in many)
    threads = max(d["done"]["threads"] - d["idle"]["threads"] for d in many)
    settle = max(d["batches"][0]["settle_seconds"] for d in many)
    rows += [
        ["1000 requests, session alive: descriptors after − before", "%+d" % fd,
         "yes" if fd == 0 else "NO", "0"],
        ["1000 requests, session alive: threads after − before", "%+d" % threads,
         "yes" if threads == 0 else "NO", "0"],
        ["time the last sockets took to close after the last completion message",
         "%.1f ms" % (settle * 1000), "–", "–"],
    ]
    leak = getattr(bench, "leak", None)
    if leak:
        batches = [b["after"] for b in leak["batches"]]
        idle = leak["idle"]
        heap = [batches[0]["heap_bytes"] - idle["heap_bytes"]] + [
            batches[i]["heap_bytes"] - batches[i - 1]["heap_bytes"] for i in range(1, len(batches))]
        steady = max(abs(h) for h in heap[1:])
        rows += [
            ["three batches of 1000 in one session: heap in use after each batch − before it "
             "(mallinfo2)", ", ".join("%+d B" % h for h in heap),
             "yes" if steady < 16 * 1024 else "NO", "≈ 0 from the second batch on"],
            ["three batches: descriptors and threads after each batch − before the first",
             ", ".join("%+d/%+d" % (b["fds"] - idle["fds"], b["threads"] - idle["threads"])
                       for b in batches),
             "yes" if all(b["fds"] == idle["fds"] and b["threads"] == idle["threads"]
                          for b in batches) else "NO", "0/0"],
            ["three batches: resident memory after each batch − before the first",
             ", ".join("%+d KiB" % (b["rss_kib"] - idle["rss_kib"]) for b in batches), "–",
             "freed memory stays with the allocator"],
            ["session destroyed: descriptors, threads, heap against before it was made",
             "%+d, %+d, %+d B" % (leak["final"]["fds"] - leak["initial"]["fds"],
                                  leak["final"]["threads"] - leak["initial"]["threads"],
                                  leak["final"]["heap_bytes"] - leak["initial"]["heap_bytes"]),
             "yes" if leak["final"]["fds"] == leak["initial"]["fds"]
             and leak["final"]["threads"] == leak["initial"]["threads"] else "NO",
             "0, 0, one-time set-up only"],
        ]
    figures = bench.bulk["figures"]
    ours = figures.get("us (8 KiB buffer)")
    curl = figures.get("curl -o /dev/null")
    if ours and curl:
        rows.append(["1 GiB to a discarding target: our MB/s next to curl's",
                     "%s vs %s MB/s (%s)" % (fmt(ours[1], 0), fmt(curl[1], 0),
                                             ratio(ours[1], curl[1])), "–", "see case 1"])
    text = ("## %s\n\nWorst round of each figure (%d rounds). “Before” is taken with the "
            "session made and idle, “after” once every result and target is gone and the "
            "descriptors have settled (at most 2 s). The three-batch run is one extra run of "
            "the many-requests client.\n\n%s\n"
            % (title, bench.rounds, table(["measure", "figure", "within", "bound"], rows)))
    bench.sections.append(text)


# ---------------------------------------------------------------- report

def machine_summary():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()
    return "%s, %d cores online, Linux %s; load average %.1f at the start" % (
        model, os.cpu_count() or 0, platform.release(), load[0])


def source_revision():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return command_output(["git", "-C", root, "rev-parse", "--short", "HEAD"]).strip() or "?"


def source_dirty():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return bool(command_output(["git", "-C", root, "status", "--porcelain", "--untracked-files=no",
                                "--", "network", "platform", "app", "bench"]).strip())


def versions():
    def first(argv, pattern):
        out = command_output(argv)
        match = re.search(pattern, out)
        return match.group(1) if match else "?"
    requests_version = first([PYTHON, "-c", "import requests; print(requests.__version__)"],
                             r"(\S+)")
    nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr
    nginx_version = re.search(r"nginx/(\S+)", nginx)
    return ("curl %s, wget %s, nginx %s, python3-requests %s, Boost %s, %s" % (
        first(["curl", "--version"], r"curl (\S+)"),
        first(["wget", "--version"], r"Wget (\S+)"),
        nginx_version.group(1) if nginx_version else "?",
        requests_version,
        first(["dpkg-query", "-W", "-f=${Version}", "libboost-dev"], r"(\S+)"),
        command_output(["openssl", "version"]).strip().split(" (")[0]))


def write_report(bench, path, started, elapsed):
    head = [
        "# Benchmark results",
        "",
        "Written by `make bench` (scripts/run-bench, bench/run_bench.py) on %s; the run took "
        "%.0f s. Every figure is the median of %d rounds taken in this one run on this one "
        "machine, peers and ours interleaved round by round after a warm-up."
        % (started.strftime("%Y-%m-%d %H:%M UTC"), elapsed, bench.rounds),
        "",
        "- Code: commit %s%s." % (source_revision(), " with local changes" if source_dirty() else ""),
        "- Machine: %s." % machine_summary(),
        "- Peers: %s." % versions(),
        "- Ours: `brevan-bench` built in Release, running each download through one "
        "`BHttpSession` with a lent body target and an observer thread that takes every message; "
        "a second build with a 64 KiB transfer buffer (BREVAN_TRANSFER_BUFFER_SIZE=65536) "
        "stands beside it in cases 1 to 3.",
        "- Files are served by one nginx worker from a tmpfs on 127.0.0.1 (`sendfile on; "
        "access_log off`). Wall and CPU time (user + system, wait4) are those of the whole "
        "client process, start-up included (python's import of requests too). MB/s is 10^6 "
        "bytes of body per second of wall time.",
        "- Read and poll calls per MiB come from `strace -f -c` on a 256 MiB download less a "
        "1 KiB one; read calls are read, readv, recvfrom and recvmsg, EAGAIN included.",
        "- Ratios are ours ÷ the line's: above 1 in a MB/s or requests/s column means we are "
        "faster; below 1 in a CPU or time column means we need less.",
        "",
    ]
    if bench.args.scale != 1 or bench.rounds < 5:
        head.insert(2, "**Trial run (sizes divided by %d, %d rounds): not a result.**\n"
                    % (bench.args.scale, bench.rounds))
    if bench.failures:
        head += ["**Not measured in this run:** " + "; ".join(bench.failures), ""]
    if bench.summary:
        head += ["## Summary: the speed figures against their targets", "",
                 "Medians of this run, as the cases below give them.", "",
                 table(["case", "figure", "target", "this run", "met"],
                       [[case, figure, target, value, "yes" if met else "no"]
                        for case, figure, target, value, met in bench.summary])]
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n" + "\n".join(bench.sections))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--work", required=True, help="an empty directory on a tmpfs")
    parser.add_argument("--build", required=True)
    parser.add_argument("--build64", help="build directory with the 64 KiB transfer buffer")
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", default="0.2", help="Google Benchmark minimum seconds")
    parser.add_argument("--scale", type=int, default=1, help="divide the sizes (trial runs)")
    parser.add_argument("--cases", default="1,2,3,4,5,6,7,8,9,10", help="which cases to run")
    args = parser.parse_args()

    # The script that started us stops us with SIGTERM; stop nginx on the way.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = datetime.datetime.now(datetime.timezone.utc)
    start = time.monotonic()
    bench = Bench(args)
    # nginx started by root serves through workers running as "nobody": they must
    # be able to reach the files (mktemp makes its directory 0700).
    os.chmod(args.work, 0o755)
    www = os.path.join(args.work, "www")
    os.makedirs(www, mode=0o755, exist_ok=True)
    files = {"big_size": BULK_SIZE // args.scale, "mid_size": MID_SIZE // args.scale,
             "text_size": TEXT_SIZE // args.scale}
    print("run-bench: making the files in %s" % www, flush=True)
    write_random(os.path.join(www, "big.bin"), files["big_size"])
    write_random(os.path.join(www, "mid.bin"), files["mid_size"])
    write_random(os.path.join(www, "small.txt"), SMALL_SIZE)
    files["gz"] = os.path.join(www, "text.txt.gz")
    write_text(os.path.join(www, "text.txt"), files["gz"], files["text_size"])
    files["gz_size"] = os.path.getsize(files["gz"])
    certificates = os.path.join(args.work, "tls")
    os.makedirs(certificates, exist_ok=True)
    files["ca"], certificate, key = make_certificates(certificates)

    nginx = Nginx(args.work, www, certificate, key)
    selected = set(args.cases.split(","))
    cases = [
        ("1", "1. Bulk download", lambda: case_bulk(bench, nginx, files)),
        ("2", "2. Chunked gzip download", lambda: case_gzip(bench, nginx, files)),
        ("3", "3. HTTPS download", lambda: case_https(bench, nginx, files)),
        ("4", "4. Many requests", lambda: case_many(bench, nginx, files)),
        ("5", "5. Parsers", lambda: case_parsers(bench)),
        ("6", "6. Front end under load", lambda: case_view(bench)),
        ("7", "7. History filter", lambda: case_history(bench)),
        ("8", "8. A large body in the window", lambda: case_window_memory(bench)),
        ("9", "9. Body tab", lambda: case_body(bench)),
        ("10", "10. Observer messages", lambda: case_messages(bench)),
    ]
    try:
        nginx.start()
        for key, name, function in cases:
            if key not in selected:
                continue
            print("run-bench: case %s" % name, flush=True)
            try:
                function()
            except BenchError as error:
                print("run-bench: %s: %s" % (name, error), file=sys.stderr, flush=True)
                bench.fail(name, error)
        if {"1", "4"} <= selected and hasattr(bench, "bulk") and hasattr(bench, "many"):
            case_session(bench)
    finally:
        nginx.stop()
    write_report(bench, args.out, started, time.monotonic() - start)
    print("run-bench: wrote %s in %.0f s" % (args.out, time.monotonic() - start), flush=True)
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
