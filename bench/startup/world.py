"""What the start-up benchmarks share: an X server with an XEmbed tray, the programs they
start (and end), and what they read of a running program in /proc."""
import os
import signal
import subprocess
import time


# A session bus that starts no service by itself (no service folders): nothing runs on it
# but what a benchmark starts there, whatever this machine has installed.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


class World:
    """Processes started here are ended, last first, by close()."""

    def __init__(self):
        self.procs = []
        self.buses = []

    def session_bus(self, env, folder):
        """Starts a session bus of BUS_CONFIG; its address."""
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-address=1",
                              "--print-pid=1"], env=env, capture_output=True, text=True,
                             check=True).stdout.split()
        self.buses.append(int(out[1]))
        return out[0]

    def start(self, args, env, **kw):
        p = subprocess.Popen(args, env=env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    @staticmethod
    def stop(p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)
        for pid in self.buses:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def x_server(self, env):
        """Starts Xvfb on a display it picks itself (no race with other servers); its name."""
        rfd, wfd = os.pipe()
        self.start(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   env, pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd) as f:
            return ":" + f.readline().strip()

    def tray(self, env, timeout=15):
        """Starts trayer and waits until its window is there."""
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if subprocess.run(["xdotool", "search", "--class", "trayer"], env=env,
                              capture_output=True).stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("trayer never came up")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ns(pid):
    """CPU time the process has used, in nanoseconds (all its threads)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError):
            pass  # a thread that ended meanwhile
    return total


def idle_at(pid, quiet=0.25, timeout=30):
    """The moment the program last used CPU before a quiet stretch of `quiet` seconds."""
    end = time.monotonic() + timeout
    last = cpu_ns(pid)
    since = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.005)
        now = cpu_ns(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return since
    raise RuntimeError("the program never came to rest")
