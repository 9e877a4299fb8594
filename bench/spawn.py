"""How the benchmark scripts start and time every command they measure.

Every command (our program, the peers, the floors) is started through
bench/launch, in two ways:

  host       the launcher holds only descriptors 0-2 when it forks, so the
             command starts with the smallest descriptor table (64 slots),
             as it does under a host that holds few descriptors of its own;
  inherited  the launcher holds descriptor 255 (close-on-exec) across the
             fork, so the command starts with a 256-slot table and that
             descriptor closed, as it does under a login shell. This is how
             the scripts used to start everything; it hides the cost of
             growing the table while several threads run. Kept beside the
             host column for one release, so that the difference is seen.

A run's wall time runs from the fork to the reaping; its CPU time is the
command's user and system time (wait4), and CPUs used is CPU time over wall
time. Rounds alternate the order of the commands; medians are taken per
command and start.
"""
import os
import statistics
import subprocess
from typing import NamedTuple

HOST = "host"
INHERITED = "inherited"
STYLES = (HOST, INHERITED)
INHERITED_TABLE = 256
HOST_TABLE = 64


class Run(NamedTuple):
    wall: float  # seconds
    cpu: float  # seconds, user + system
    rss_kib: int
    status: int


class Launcher:
    def __init__(self, launch, work, env=None):
        self.launch = launch
        self.work = work
        self.env = env
        self.report = os.path.join(work, "launch.report")

    def run(self, style, argv, stdin_path=None, out_path=None):
        table = ["--table", str(INHERITED_TABLE)] if style == INHERITED else []
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        with open(out_path or os.devnull, "wb") as out:
            subprocess.run([self.launch, *table, "--report", self.report, "--", *argv], stdin=stdin,
                           stdout=out, stderr=subprocess.DEVNULL, env=self.env, close_fds=True)
        if stdin_path:
            stdin.close()
        with open(self.report) as f:
            wall, user, system, rss, status = (int(x) for x in f.read().split())
        return Run(wall / 1e9, (user + system) / 1e9, rss, status)

    def table_size(self, style):
        """The descriptor table a command started this way sees, in slots."""
        out = os.path.join(self.work, "fdsize")
        self.run(style, ["grep", "^FDSize:", "/proc/self/status"], None, out)
        with open(out) as f:
            return int(f.read().split()[1])

    def check(self):
        """A comment line naming the two starts; stops the script if either
        does not give the table it stands for."""
        sizes = {style: self.table_size(style) for style in STYLES}
        if sizes[HOST] != HOST_TABLE or sizes[INHERITED] != INHERITED_TABLE:
            raise SystemExit(f"bench/launch did not give the expected descriptor tables: {sizes}")
        return (f"# every command started through bench/launch: host = {sizes[HOST]}-slot descriptor table "
                f"(a host holding few descriptors), inherited = {sizes[INHERITED]} slots (a login shell)")


class Timings:
    def __init__(self):
        self.runs = {}

    def add(self, tool, style, run):
        self.runs.setdefault((tool, style), []).append(run)

    def wall(self, tool, style):
        return statistics.median(r.wall for r in self.runs[(tool, style)])

    def cpus(self, tool, style):
        return statistics.median(r.cpu / r.wall for r in self.runs[(tool, style)] if r.wall > 0)

    def rss_kib(self, tool):
        return max(r.rss_kib for (t, _), runs in self.runs.items() if t == tool for r in runs)


def alternate(launcher, cmds, rounds, out_of, before=None, warm=True):
    """Times every command of `cmds` ({tool: (argv, stdin_path)}) in both
    starts, `rounds` times, the order reversed every other round, after one
    warm-up run of each (unless warm is False). Each run's output goes to
    out_of(tool); `before`, if given, is called before every run."""
    order = [(tool, style) for tool in cmds for style in STYLES]
    timings = Timings()
    if warm:
        for tool, (argv, stdin) in cmds.items():
            if before:
                before()
            launcher.run(HOST, argv, stdin, out_of(tool))
    for r in range(rounds):
        for tool, style in (order if r % 2 == 0 else reversed(order)):
            argv, stdin = cmds[tool]
            if before:
                before()
            timings.add(tool, style, launcher.run(style, argv, stdin, out_of(tool)))
    return timings


def header(refs, unit="ms"):
    """Column heads for columns(): per start, the median, its ratio to each
    reference command, and CPUs used; then host over inherited."""
    cells = []
    for style in STYLES:
        cells.append(f"{style + ' ' + unit:>11}" + "".join(f" {'/' + ref:>8}" for ref in refs) + f" {'CPUs':>5}")
    return " | ".join(cells) + f" | {'host/inh':>8}"


def columns(timings, tool, refs, scale=1000.0, digits=1):
    cells = []
    for style in STYLES:
        wall = timings.wall(tool, style)
        ratios = "".join(
            f" {wall / timings.wall(ref, style):7.2f}x" if (ref, style) in timings.runs else f" {'-':>8}" for ref in refs)
        cells.append(f"{wall * scale:11.{digits}f}{ratios} {timings.cpus(tool, style):5.2f}")
    return " | ".join(cells) + f" | {timings.wall(tool, HOST) / timings.wall(tool, INHERITED):7.2f}x"


def machine_line():
    """Cores and load, for the record of a shared machine."""
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"# {len(os.sched_getaffinity(0))} cores, load average {load} at the start"
