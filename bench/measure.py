#!/usr/bin/env python3
"""Ravlok's benchmark: runs the measurements under one Wine prefix and prints
one table, the figures beside their targets. Called by bench/run.sh, which
builds the programs and starts the Wine harness first.

    measure.py BUILD_DIR HARNESS_DIR

Progress goes to standard error, the table to standard output.
"""
import os
import random
import signal
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")
OBJDUMP = "i686-w64-mingw32-objdump"

WORK_PERIOD_S = 62          # WorkTime=1: the loop ends at about 60 s, then the 2 s pause
HELPER_COUNTS = [50, 200, 500]
# Up and down again: each count is measured twice, so that a change of the
# machine's load during the run weighs on every count alike.
HELPER_VISITS = HELPER_COUNTS + HELPER_COUNTS[-2::-1]
FIND_REPETITIONS = 100      # find_bench also stops a count after about 8 s
KILLS = 7
KILL_DELAY_S = (0.2, 10.2)  # after a start: a whole guard cycle, so kills fall at every phase
RESTART_BOUND_S = 25        # give up waiting for a restart after this long
SAMPLE_EVERY_S = 0.01
MOST_PROGRAMS = 8           # [ProcessSafe] and [ProcessSafe2] to [ProcessSafe8]
RUNS_EACH = 3               # copies of each kind in the CPU minute
GUARD_PART_FROM_S = 8       # start-up over, first check (10 s) to come: the guard's part after it
FAST_INTERVAL_S = 1
FAST_KILLS = 10
FAST_KILL_DELAY_S = (0.2, 1.2)  # a whole 1-second cycle
DEFAULT_INTERVAL_S = 10
HANG_RESTART_S = 10
# The helper's window stops answering this long after its start, and up to a
# whole default cycle later, so hangs fall at every phase; never before the
# check one default interval after its start has seen it answering, since a
# copy counts as hung only after that (or 60 s after its creation).
HANG_AFTER_MS = 8000
HANG_SPREAD_MS = 10000
SYSTEM_HANG_S = 5           # the system calls a window hung after 5 s without answering
HANG_CYCLES = 4             # hangs timed in each run
HANG_RUN_BOUND_S = 240      # a run that has not timed its hangs by then gives up
EXIT_KILLS = 12
EXIT_KILL_DELAY_S = (11.0, 11.5)  # each copy runs 10 s or more, so no end is quick
EIGHT_ROUNDS = 3            # eight killed together, this many times
NOT_QUICK_S = 10.5          # a copy older than this ends as no quick end

CPU_TARGET = 1.25          # against the design's own floor
MEMORY_TARGET = 1.10
FIND_TARGET = 2.0
LINEAR_SLOPES = (0.67, 1.5)
RESTART_TARGET_S = 10.5
PROGRAMS_CPU_TARGET = 1.15
# A limit no copy reaches: the size is read at every check and never acted on.
MEMORY_LIMIT_MIB = 4095
MEMORY_CPU_TARGET = 1.05
FAST_RESTART_TARGET_S = 1.5
EXIT_CPU_TARGET = 1.05
START_KEYS_CPU_TARGET = 1.05
# Every key of how a program is started, on both programs of a pair (the
# second also After the first), against the same pair without them.
START_KEYS = {"Show": "minimized", "Environment": "RAVLOK_BENCH=1|RAVLOK_TEMP=%TEMP%",
              "StartDelay": 2, "StopCodes": "0|0x10", "CloseAtEnd": 1}
# The status file kept and the settings file looked at every second.
STATUS_RELOAD_KEYS = {"Status": 1, "Reload": 1}
STATUS_RELOAD_CPU_TARGET = 1.05
EXIT_MEDIAN_TARGET_S = 0.5
EXIT_MAX_TARGET_S = 1.0
# Against restart_floor.exe on the same kills: the medians.
EXIT_FLOOR_TARGET = 1.15
EIGHT_BACK_TARGET_S = 1.5
# Hang to new start: the system's 5 s, HangRestart's own seconds of hung
# checks, at most one interval before the first check that sees the hang,
# and the end and the new start.
HANG_SLACK_S = 0.5
# 20 MiB through the file Ravlok hands a console program, against the same
# program writing a file of its own, each copy timing its own writes.
OUTPUT_BYTES = 20 * 1024 * 1024
OUTPUT_INTERVAL_S = 5
OUTPUT_TARGET = 1.10
OUTPUT_CPU_TARGET = 1.05
SIZE_TARGET = 64 * 1024
# The DLLs of a Windows installation that a program may import.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "msvcrt.dll", "ntdll.dll", "shlwapi.dll",
    "version.dll", "winmm.dll", "ws2_32.dll", "imm32.dll", "uxtheme.dll",
}


def say(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Bench:
    def __init__(self, build, harness):
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.env = dict(os.environ, RAVLOK_HARNESS_DIR=os.path.abspath(harness),
                        RAVLOK_CODEPAGE="936")
        self.work = os.path.join(self.build, "bench-run")
        subprocess.run(["rm", "-rf", self.work], check=True)
        os.makedirs(self.work)
        self.started = []

    # A Windows program in the background; its output goes to a file, never a pipe.
    def start(self, exe, *args, log):
        out = open(os.path.join(self.work, log), "wb")
        child = subprocess.Popen([WINE_RUN, windows_path(exe), *args], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.started.append(child)
        return child

    def place(self, folder, *programs):
        path = os.path.join(self.work, folder)
        os.makedirs(path, exist_ok=True)
        for program in programs:
            subprocess.run(["cp", os.path.join(self.bin, program), path], check=True)
        return path

    def guard_settings(self, folder, minutes, guarded_exe, **keys):
        self.guard_programs(folder, minutes, [(guarded_exe, "", keys)])

    # Each program: (its executable, the arguments after its path, its own
    # keys such as Interval or HangRestart), in [ProcessSafe], [ProcessSafe2]...
    def guard_programs(self, folder, minutes, programs, log=False, system=None):
        text = "[SYSTEM]\r\nWorkTime=%d\r\n" % minutes
        if log:
            text += "Log=1\r\n"
        for key, value in (system or {}).items():
            text += "%s=%s\r\n" % (key, value)
        text += "[ErrorVisible]\r\nMode=1\r\n"
        for number, (exe, arguments, keys) in enumerate(programs, 1):
            # A backslash in an argument would make the text in front of it
            # the working folder: the program goes in quotes then.
            program = windows_path(exe)
            if "\\" in arguments:
                program = '"%s"' % program
            text += ("[%s]\r\nMode=1\r\nProcessName=%s\r\nProcessPath=%s\r\n"
                     % (section_name(number), os.path.basename(exe),
                        (program + " " + arguments).strip()))
            for key, value in keys.items():
                text += "%s=%s\r\n" % (key, value)
        with open(os.path.join(folder, "RavlokDat.ini"), "wb") as f:
            f.write(text.encode("ascii"))

    def stop_all(self):
        for child in self.started:
            if child.poll() is None:
                child.kill()


def section_name(number):
    return "ProcessSafe" if number == 1 else "ProcessSafe%d" % number


def linux_pids(windows_exe_path):
    """Linux processes that run the given Windows executable (the loader's
    process is the Windows process; its command line is the Windows path)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().split(b"\0")[0].decode("utf-8", "replace")
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            exe = os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except OSError:
            continue
        if state != "Z" and exe.startswith("wine") and cmdline.lower() == windows_exe_path.lower():
            pids.append(int(entry))
    return pids


def wait_for_pid(windows_exe_path, timeout):
    end = time.time() + timeout
    while time.time() < end:
        pids = linux_pids(windows_exe_path)
        if pids:
            return pids[0]
        time.sleep(0.005)
    raise RuntimeError("%s did not start" % windows_exe_path)


class Sampler:
    """CPU of every thread a process has had, from the scheduler, in ns, and
    its peak resident memory; the last readings before the process ended."""

    def __init__(self, pid):
        self.pid = pid
        self.thread_ns = {}
        self.hwm_kb = 0
        self.alive = True
        self.started = time.time()
        self.marked_ns = None

    # The CPU so far, once, at the first sample after that many seconds.
    def mark_after(self, seconds):
        if self.marked_ns is None and self.alive and time.time() - self.started >= seconds:
            self.marked_ns = self.cpu_ns()

    def sample(self):
        if not self.alive:
            return
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    raise OSError("ended")
            tasks = os.listdir("/proc/%d/task" % self.pid)
            for tid in tasks:
                try:
                    with open("/proc/%d/task/%s/schedstat" % (self.pid, tid)) as f:
                        self.thread_ns[tid] = int(f.read().split()[0])
                except OSError:
                    pass
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm_kb = max(self.hwm_kb, int(line.split()[1]))
        except OSError:
            self.alive = False

    def cpu_ns(self):
        return sum(self.thread_ns.values())


def measure_footprint(bench):
    say("footprint: Ravlok.exe (guard and closer on) beside design_floor.exe, idle_window.exe"
        " and idle_shell.exe, %d s" % WORK_PERIOD_S)
    guarded = os.path.join(bench.place("footprint-guarded", "bench_guarded.exe"),
                           "bench_guarded.exe")
    references = ("design_floor.exe", "idle_window.exe", "idle_shell.exe")
    folder = bench.place("footprint", "Ravlok.exe", *references)
    bench.guard_settings(folder, 1, guarded)
    exes = [os.path.join(folder, name) for name in ("Ravlok.exe",) + references]
    runs = [bench.start(exes[0], log="footprint-ravlok.out")]
    for exe in exes[1:]:
        runs.append(bench.start(exe, str(WORK_PERIOD_S * 1000),
                                log="footprint-%s.out" % os.path.basename(exe)))
    samplers = [Sampler(wait_for_pid(windows_path(exe), 30)) for exe in exes]
    deadline = time.time() + WORK_PERIOD_S + 60
    while any(s.alive for s in samplers) and time.time() < deadline:
        for s in samplers:
            s.sample()
        time.sleep(SAMPLE_EVERY_S)
    codes = [run.wait(30) for run in runs]
    for pid in linux_pids(windows_path(guarded)):
        os.kill(pid, signal.SIGKILL)
    if codes != [0] * len(exes):
        raise RuntimeError("footprint runs ended with %s" % codes)
    return samplers


def measure_program_cpu(bench):
    """One minute with RUNS_EACH copies of Ravlok.exe of each kind side by
    side, each in a folder of its own and guarding programs of names of its
    own: one program, eight programs ([ProcessSafe] to [ProcessSafe8]), one
    program with Interval=1, one with MemoryRestart (its size read at every
    check, never past the limit), one with ExitRestart=1, one with Status=1
    and Reload=1; two programs, and two with every key of how a program is
    started (START_KEYS); and one and eight programs that already run when
    Ravlok starts, so that it only checks them, which tells the cost of its
    rounds from that of its starts. The median of each kind, so that one
    copy's luck with the machine does not decide a ratio."""
    say("CPU: %d copies each of Ravlok.exe with 1 program, with %d, with Interval=%d, with"
        " MemoryRestart=%d, with ExitRestart=1, with Status=1 and Reload=1, and with 1 and %d"
        " already running, %d s"
        % (RUNS_EACH, MOST_PROGRAMS, FAST_INTERVAL_S, MEMORY_LIMIT_MIB, MOST_PROGRAMS,
           WORK_PERIOD_S))
    kinds = (("one", 1, {}, False), ("many", MOST_PROGRAMS, {}, False),
             ("fast", 1, {"Interval": FAST_INTERVAL_S}, False),
             ("memory", 1, {"MemoryRestart": MEMORY_LIMIT_MIB}, False),
             ("one-running", 1, {}, True),
             ("many-running", MOST_PROGRAMS, {}, True),
             ("exit", 1, {"ExitRestart": 1}, False),
             # Each program its own file (Output=<its name>.txt) and its own job.
             ("many-output", MOST_PROGRAMS, {"Output": None, "Tree": 1}, False),
             ("status-reload", 1, {}, False),
             ("two", 2, {}, False),
             ("keys", 2, START_KEYS, False))
    ravloks, guarded, running = [], {}, []
    for kind, count, keys, already in kinds:
        for copy in range(1, RUNS_EACH + 1):
            label = "cpu-%s-%d" % (kind, copy)
            programs_dir = bench.place(label + "-guarded")
            programs = []
            for number in range(1, count + 1):
                exe = os.path.join(programs_dir, "%s_guarded%d_%d.exe"
                                   % (kind.replace("-", "_"), copy, number))
                subprocess.run(["cp", os.path.join(bench.bin, "bench_guarded.exe"), exe],
                               check=True)
                programs.append(exe)
                if already:
                    bench.start(exe, log="%s-%d.out" % (label, number))
                    running.append(exe)
            folder = bench.place(label, "Ravlok.exe")
            settings = []
            for number, exe in enumerate(programs, 1):
                program_keys = own_keys(keys, exe)
                if keys is START_KEYS:
                    program_keys = dict(keys, Folder=windows_path(programs_dir))
                    if number > 1:
                        program_keys["After"] = section_name(1)
                settings.append((exe, "", program_keys))
            bench.guard_programs(folder, 1, settings,
                                 system=STATUS_RELOAD_KEYS if kind == "status-reload" else None)
            ravloks.append((kind, os.path.join(folder, "Ravlok.exe"), label))
            guarded.setdefault(kind, []).append(programs)
    end = time.time() + 30
    while not all(read_starts(exe + ".log") for exe in running) and time.time() < end:
        time.sleep(0.05)
    if not all(read_starts(exe + ".log") for exe in running):
        raise RuntimeError("the programs to be found running did not start")
    runs = [bench.start(exe, log=label + "-ravlok.out") for _, exe, label in ravloks]
    samplers = [Sampler(wait_for_pid(windows_path(exe), 30)) for _, exe, _ in ravloks]
    deadline = time.time() + WORK_PERIOD_S + 60
    while any(s.alive for s in samplers) and time.time() < deadline:
        for s in samplers:
            s.sample()
            s.mark_after(GUARD_PART_FROM_S)
        time.sleep(SAMPLE_EVERY_S)
    codes = [run.wait(30) for run in runs]
    for programs in guarded.values():
        for exe in (e for copy in programs for e in copy):
            for pid in linux_pids(windows_path(exe)):
                os.kill(pid, signal.SIGKILL)
    if codes != [0] * len(runs):
        raise RuntimeError("CPU runs ended with %s" % codes)
    cpu, guard_part = {}, {}
    for (kind, _, _), sampler in zip(ravloks, samplers):
        cpu.setdefault(kind, []).append(sampler.cpu_ns())
        guard_part.setdefault(kind, []).append(sampler.cpu_ns() - (sampler.marked_ns or 0))
    # Of programs Ravlok must start, the fewest any copy of a kind started;
    # of those already running, the most any copy started again.
    started = {}
    for kind, _, _, already in kinds:
        copies = [sum(1 for exe in copy if len(read_starts(exe + ".log")) > (1 if already else 0))
                  for copy in guarded[kind]]
        started[kind] = max(copies) if already else min(copies)
    return cpu, started, guard_part


def own_keys(keys, exe):
    """The keys of one program: an Output of None names a file of its own."""
    if "Output" not in keys or keys["Output"] is not None:
        return keys
    return dict(keys, Output=os.path.splitext(os.path.basename(exe))[0] + ".txt")


def read_writes(log):
    """The microseconds each copy of the console helper took for its writes."""
    try:
        with open(log) as f:
            return [int(line.split()[4]) for line in f
                    if line.endswith(" us\n") and " wrote " in line]
    except OSError:
        return []


def measure_output(bench):
    """Two one-minute runs side by side, their checks half an interval apart:
    one Ravlok.exe starts the console helper with Output= (the file it hands
    the copy, OutputLimit=1, so each copy begins a new one), the other starts
    the same helper writing a file of its own made anew; each copy writes
    OUTPUT_BYTES as fast as it can and times its own writes."""
    say("Output: %d MiB a copy through Output= and to a file of its own, %d s"
        % (OUTPUT_BYTES >> 20, WORK_PERIOD_S))
    runs = []
    for label, through in (("output-through", True), ("output-direct", False)):
        helper = os.path.join(bench.place(label + "-guarded"), label.replace("-", "_") + ".exe")
        subprocess.run(["cp", os.path.join(bench.bin, "console_app.exe"), helper], check=True)
        folder = bench.place(label, "Ravlok.exe")
        arguments = "--bytes %d" % OUTPUT_BYTES
        keys = {"Interval": OUTPUT_INTERVAL_S}
        if through:
            keys.update(Output="output.txt", OutputLimit=1)
        else:
            arguments += " --to " + windows_path(os.path.join(folder, "output.txt"))
        bench.guard_programs(folder, 1, [(helper, arguments, keys)])
        runs.append((helper, os.path.join(folder, "Ravlok.exe"), label))
    children = []
    for number, (_, ravlok_exe, label) in enumerate(runs):
        if number:
            time.sleep(OUTPUT_INTERVAL_S / 2)
        children.append(bench.start(ravlok_exe, log=label + "-ravlok.out"))
    codes = [child.wait(WORK_PERIOD_S + 60) for child in children]
    if codes != [0] * len(children):
        raise RuntimeError("Output runs ended with %s" % codes)
    end = time.time() + 30
    while time.time() < end and any(linux_pids(windows_path(h)) for h, _, _ in runs):
        time.sleep(0.05)
    return [read_writes(helper + ".log") for helper, _, _ in runs]


def measure_find(bench):
    say("FindProcessByName against a bare process walk, %s helper processes"
        % "/".join(map(str, HELPER_COUNTS)))
    out = os.path.join(bench.work, "find.out")
    with open(out, "wb") as f:
        subprocess.run([WINE_RUN, windows_path(os.path.join(bench.bin, "find_bench.exe")),
                        windows_path(os.path.join(bench.bin, "bench_sleeper.exe")),
                        str(FIND_REPETITIONS)] + [str(n) for n in HELPER_VISITS],
                       env=bench.env, stdin=subprocess.DEVNULL, stdout=f,
                       stderr=subprocess.STDOUT, check=True, timeout=600)
    visits = {}
    for line in open(out, errors="replace"):
        words = line.split()
        if words and words[0] == "count":
            values = dict(zip(words[0::2], words[1::2]))
            visits.setdefault(int(values["count"]), []).append(
                (int(values["processes"]), int(values["repetitions"]),
                 float(values["find_us"]), float(values["walk_us"])))
    if sorted(visits) != HELPER_COUNTS or sum(map(len, visits.values())) != len(HELPER_VISITS):
        raise RuntimeError("find_bench gave no figures:\n" + open(out, errors="replace").read())
    # Per count: the processes listed, all repetitions, the mean of the medians.
    rows = {}
    for count, seen in visits.items():
        rows[count] = (max(v[0] for v in seen), sum(v[1] for v in seen),
                       statistics.mean(v[2] for v in seen), statistics.mean(v[3] for v in seen),
                       len(seen))
    return rows


def read_starts(log):
    try:
        with open(log) as f:
            return [tuple(int(x) for x in line.split()) for line in f if line.endswith("\n")]
    except OSError:
        return []


class Restarted:
    """One program that is started again after each kill: its log of starts
    and the Windows path of its executable."""

    def __init__(self, exe):
        self.exe = exe
        self.log = exe + ".log"
        self.killed_ns = 0
        self.starts = 0
        self.pid = 0

    def wait_first_start(self, what):
        end = time.time() + 30
        while not read_starts(self.log) and time.time() < end:
            time.sleep(0.01)
        if not read_starts(self.log):
            raise RuntimeError("%s never started the program" % what)

    # Found first, so that the kills of several programs follow each other
    # at once.
    def find(self):
        self.starts = len(read_starts(self.log))
        self.pid = wait_for_pid(windows_path(self.exe), 5)

    def kill(self):
        self.killed_ns = time.time_ns()
        os.kill(self.pid, signal.SIGKILL)

    def restarted(self):
        return len(read_starts(self.log)) > self.starts

    def latency(self):
        now = read_starts(self.log)
        return (now[-1][1] - self.killed_ns) / 1e9 if len(now) > self.starts else float("inf")

    def kill_all(self):
        for pid in linux_pids(windows_path(self.exe)):
            os.kill(pid, signal.SIGKILL)


def measure_restarts(bench, label, exe_name, kills, delays, floor=False, **keys):
    """Kills at random moments after each start, from the Linux side; each
    latency is from the kill to the next start the program logs. With floor,
    restart_floor.exe keeps a copy of its own running beside Ravlok's, killed
    at the same moments: the latencies of both, side by side."""
    say("%s: restart latency over %d kills at random moments" % (label, kills))
    guarded_dir = bench.place(label + "-guarded")
    guarded = os.path.join(guarded_dir, exe_name)
    subprocess.run(["cp", os.path.join(bench.bin, "bench_guarded.exe"), guarded], check=True)
    folder = bench.place(label, "Ravlok.exe")
    bench.guard_settings(folder, 10, guarded, **keys)
    ravlok_exe = os.path.join(folder, "Ravlok.exe")
    ravlok = bench.start(ravlok_exe, log=label + "-ravlok.out")
    starters = [wait_for_pid(windows_path(ravlok_exe), 30)]
    programs = [Restarted(guarded)]
    if floor:
        floor_dir = bench.place(label + "-floor", "restart_floor.exe")
        floor_guarded = os.path.join(floor_dir, "floor_" + exe_name)
        subprocess.run(["cp", os.path.join(bench.bin, "bench_guarded.exe"), floor_guarded],
                       check=True)
        floor_exe = os.path.join(floor_dir, "restart_floor.exe")
        bench.start(floor_exe, "600000", windows_path(floor_guarded), log=label + "-floor.out")
        starters.append(wait_for_pid(windows_path(floor_exe), 30))
        programs.append(Restarted(floor_guarded))
    for program, what in zip(programs, ("Ravlok.exe", "restart_floor.exe")):
        program.wait_first_start(what)
    rng = random.Random()
    latencies = [[] for _ in programs]
    for kill in range(kills):
        time.sleep(rng.uniform(*delays))
        for program in programs:
            program.find()
        for program in programs:
            program.kill()
        end = time.time() + RESTART_BOUND_S
        while not all(p.restarted() for p in programs) and time.time() < end:
            time.sleep(0.002)
        for program, seen in zip(programs, latencies):
            seen.append(program.latency())
        say("%s: kill %d: restarted after %s" % (label, kill + 1, " / ".join(
            "none" if x[-1] == float("inf") else "%.3f s" % x[-1] for x in latencies)))
    # The starters first, so that none starts its program again.
    for pid in starters:
        os.kill(pid, signal.SIGKILL)
    ravlok.wait(30)
    for program in programs:
        program.kill_all()
    return tuple(latencies) if floor else latencies[0]


def measure_eight_killed(bench):
    """Eight programs with ExitRestart=1 under one Ravlok.exe, each copy past
    its quick-end time, killed together from the Linux side: from the first
    kill to the moment the last of the eight has started again, in s."""
    say("eight with ExitRestart=1 killed together, %d times" % EIGHT_ROUNDS)
    label = "eight-killed"
    guarded_dir = bench.place(label + "-guarded")
    programs = []
    for number in range(1, MOST_PROGRAMS + 1):
        exe = os.path.join(guarded_dir, "eight_guarded%d.exe" % number)
        subprocess.run(["cp", os.path.join(bench.bin, "bench_guarded.exe"), exe], check=True)
        programs.append(exe)
    folder = bench.place(label, "Ravlok.exe")
    bench.guard_programs(folder, 10, [(exe, "", {"ExitRestart": 1}) for exe in programs])
    ravlok_exe = os.path.join(folder, "Ravlok.exe")
    ravlok = bench.start(ravlok_exe, log=label + "-ravlok.out")
    ravlok_pid = wait_for_pid(windows_path(ravlok_exe), 30)
    logs = [exe + ".log" for exe in programs]
    rounds = []
    for round_ in range(EIGHT_ROUNDS):
        end = time.time() + RESTART_BOUND_S
        while min(len(read_starts(log)) for log in logs) < round_ + 1 and time.time() < end:
            time.sleep(0.01)
        starts = [read_starts(log) for log in logs]
        if min(len(s) for s in starts) < round_ + 1:
            raise RuntimeError("Ravlok.exe did not start all eight programs")
        youngest_ns = max(s[-1][1] for s in starts)
        time.sleep(max(0.0, youngest_ns / 1e9 + NOT_QUICK_S - time.time()))
        pids = [s[-1][0] for s in starts]
        counts = [len(s) for s in starts]
        linux = [pid for exe in programs for pid in linux_pids(windows_path(exe))]
        killed_ns = time.time_ns()
        for pid in linux:
            os.kill(pid, signal.SIGKILL)
        end = time.time() + RESTART_BOUND_S
        while time.time() < end and any(len(read_starts(log)) <= count
                                        for log, count in zip(logs, counts)):
            time.sleep(0.002)
        again = [read_starts(log) for log in logs]
        if any(len(a) <= count for a, count in zip(again, counts)):
            rounds.append(float("inf"))
            say("%s: round %d: not all eight back within %d s" % (label, round_ + 1,
                                                                  RESTART_BOUND_S))
            continue
        rounds.append((max(a[-1][1] for a in again) - killed_ns) / 1e9)
        say("%s: round %d: all eight (pids %s) back after %.3f s"
            % (label, round_ + 1, " ".join(map(str, pids)), rounds[-1]))
    os.kill(ravlok_pid, signal.SIGKILL)
    ravlok.wait(30)
    for exe in programs:
        for pid in linux_pids(windows_path(exe)):
            os.kill(pid, signal.SIGKILL)
    return rounds


def read_hang_log(log):
    """The hang helper's lines: (pid, "start" or "hang", Unix ns), in order."""
    try:
        with open(log) as f:
            lines = [line.split() for line in f if line.endswith("\n")]
    except OSError:
        return []
    return [(int(w[0]), w[1], int(w[2])) for w in lines if len(w) == 3]


def hang_latencies(events):
    """From each hang to the next start of another copy, in s."""
    latencies = []
    for at, (pid, what, ns) in enumerate(events):
        if what != "hang":
            continue
        for later_pid, later_what, later_ns in events[at + 1:]:
            if later_what == "start" and later_pid != pid:
                latencies.append((later_ns - ns) / 1e9)
                break
    return latencies


def measure_hangs(bench, label, exe_name, **keys):
    """The hang helper under Ravlok with HangRestart: its window stops
    answering HANG_AFTER_MS after each start, so every copy hangs, is ended
    and started again; HANG_CYCLES hangs are timed from the helper's own
    record of its stop to the next copy's start."""
    say("%s: hang to new start with HangRestart=%d, %d hangs" % (label, HANG_RESTART_S, HANG_CYCLES))
    helper = os.path.join(bench.place(label + "-guarded"), exe_name)
    subprocess.run(["cp", os.path.join(bench.bin, "hang_app.exe"), helper], check=True)
    log = helper + ".log"
    folder = bench.place(label, "Ravlok.exe")
    arguments = "--hang-after %d --hang-within %d --stay 600" % (HANG_AFTER_MS, HANG_SPREAD_MS)
    bench.guard_programs(folder, 10, [(helper, arguments, dict(keys, HangRestart=HANG_RESTART_S))],
                         log=True)
    ravlok_exe = os.path.join(folder, "Ravlok.exe")
    ravlok = bench.start(ravlok_exe, log=label + "-ravlok.out")
    ravlok_pid = wait_for_pid(windows_path(ravlok_exe), 30)
    end = time.time() + HANG_RUN_BOUND_S
    reported = 0
    while time.time() < end:
        latencies = hang_latencies(read_hang_log(log))
        for latency in latencies[reported:]:
            say("%s: hang %d: new start after %.3f s" % (label, reported + 1, latency))
            reported += 1
        if len(latencies) >= HANG_CYCLES:
            break
        time.sleep(0.05)
    events = read_hang_log(log)
    os.kill(ravlok_pid, signal.SIGKILL)
    ravlok.wait(30)
    for pid in linux_pids(windows_path(helper)):
        os.kill(pid, signal.SIGKILL)
    latencies = hang_latencies(events)[:HANG_CYCLES]
    hangs = sum(1 for e in events if e[1] == "hang")
    if len(latencies) < HANG_CYCLES:
        say("%s: %d of %d hangs followed by a new start within %d s"
            % (label, len(latencies), HANG_CYCLES, HANG_RUN_BOUND_S))
    return latencies, hangs


def measure_binary(bench):
    exe = os.path.join(bench.bin, "Ravlok.exe")
    dump = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    dlls = [line.split(":", 1)[1].strip() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")]
    return os.path.getsize(exe), dlls


def verdict(ok):
    return "yes" if ok else "NO"


def spread(values):
    finite = sorted(x for x in values if x != float("inf"))
    if not finite:
        return "no restart"
    worst = max(values)
    return "min %.3f, median %.3f, max %s" % (
        finite[0], statistics.median(finite), "none" if worst == float("inf") else "%.3f" % worst)


def table(footprint, find, program_cpu, restarts, fast_restarts, hangs, fast_hangs,
          exit_restarts, eight_back, output, binary):
    rows = []
    ravlok, floor, idle, shell = footprint
    # Judged against the design's own floor: its start-up, its hidden window
    # and one process walk every 10 s; the bare window and the shell alone
    # stand beside it for reading.
    cpu_ratio = ravlok.cpu_ns() / floor.cpu_ns()
    rows.append(("CPU time, 1-minute work period (ms)", "%.3f" % (ravlok.cpu_ns() / 1e6),
                 "%.3f design floor" % (floor.cpu_ns() / 1e6), "%.2fx" % cpu_ratio,
                 "<= %.2fx" % CPU_TARGET, verdict(cpu_ratio <= CPU_TARGET)))
    for reference, what in ((idle, "idle window"), (shell, "idle shell")):
        rows.append(("  (same, beside %s)" % what, "", "%.3f %s" % (reference.cpu_ns() / 1e6, what),
                     "%.2fx" % (ravlok.cpu_ns() / reference.cpu_ns()), "for reading", "-"))
    mem_ratio = ravlok.hwm_kb / floor.hwm_kb
    rows.append(("Peak resident memory, VmHWM (KiB)", "%d" % ravlok.hwm_kb,
                 "%d design floor" % floor.hwm_kb, "%.2fx" % mem_ratio,
                 "<= %.2fx" % MEMORY_TARGET, verdict(mem_ratio <= MEMORY_TARGET)))
    for reference, what in ((idle, "idle window"), (shell, "idle shell")):
        rows.append(("  (same, beside %s)" % what, "", "%d %s" % (reference.hwm_kb, what),
                     "%.2fx" % (ravlok.hwm_kb / reference.hwm_kb), "for reading", "-"))
    cpu, started, guard_part = program_cpu
    one, many, fast = (statistics.median(cpu[k]) for k in ("one", "many", "fast"))
    many_ratio = many / one
    rows.append(("CPU time, %d programs, default interval, median of %d (%d of %d started) (ms)"
                 % (MOST_PROGRAMS, RUNS_EACH, started["many"], MOST_PROGRAMS), "%.3f" % (many / 1e6),
                 "%.3f one program" % (one / 1e6), "%.2fx" % many_ratio,
                 "<= %.2fx" % PROGRAMS_CPU_TARGET,
                 verdict(many_ratio <= PROGRAMS_CPU_TARGET and started["many"] == MOST_PROGRAMS)))
    one_running, many_running = (statistics.median(cpu[k]) for k in ("one-running",
                                                                     "many-running"))
    checks_ratio = many_running / one_running
    rows.append(("  (same, all already running: checks only, %d started again) (ms)"
                 % started["many-running"], "%.3f" % (many_running / 1e6),
                 "%.3f one running" % (one_running / 1e6), "%.2fx" % checks_ratio,
                 "<= %.2fx" % PROGRAMS_CPU_TARGET,
                 verdict(checks_ratio <= PROGRAMS_CPU_TARGET and started["many-running"] == 0)))
    part = {k: statistics.median(v) for k, v in guard_part.items()}
    rows.append(("  (the guard's part, from %d s to the end: started / found running) (ms)"
                 % GUARD_PART_FROM_S,
                 "%.3f / %.3f" % (part["many"] / 1e6, part["many-running"] / 1e6),
                 "%.3f / %.3f one" % (part["one"] / 1e6, part["one-running"] / 1e6),
                 "%.2fx / %.2fx" % (part["many"] / part["one"],
                                    part["many-running"] / part["one-running"]),
                 "for reading", "-"))
    rows.append(("CPU time, one program, Interval=%d, median of %d (ms)"
                 % (FAST_INTERVAL_S, RUNS_EACH), "%.3f" % (fast / 1e6),
                 "%.3f Interval=%d" % (one / 1e6, DEFAULT_INTERVAL_S), "%.2fx" % (fast / one),
                 "for reading", "-"))
    rows.append(("  (the guard's part, from %d s to the end) (ms)" % GUARD_PART_FROM_S,
                 "%.3f" % (part["fast"] / 1e6), "%.3f Interval=%d" % (part["one"] / 1e6,
                                                                     DEFAULT_INTERVAL_S),
                 "%.2fx" % (part["fast"] / part["one"]), "for reading", "-"))
    memory = statistics.median(cpu["memory"])
    memory_ratio = memory / one
    rows.append(("CPU time, one program, MemoryRestart=%d (read, never past), median of %d (ms)"
                 % (MEMORY_LIMIT_MIB, RUNS_EACH), "%.3f" % (memory / 1e6),
                 "%.3f without" % (one / 1e6), "%.2fx" % memory_ratio,
                 "<= %.2fx" % MEMORY_CPU_TARGET,
                 verdict(memory_ratio <= MEMORY_CPU_TARGET and started["memory"] == 1)))
    rows.append(("  (the guard's part, from %d s to the end) (ms)" % GUARD_PART_FROM_S,
                 "%.3f" % (part["memory"] / 1e6), "%.3f without" % (part["one"] / 1e6),
                 "%.2fx" % (part["memory"] / part["one"]), "for reading", "-"))
    exit_cpu = statistics.median(cpu["exit"])
    exit_ratio = exit_cpu / one
    rows.append(("CPU time, one program, ExitRestart=1, median of %d (%d started) (ms)"
                 % (RUNS_EACH, started["exit"]), "%.3f" % (exit_cpu / 1e6),
                 "%.3f without" % (one / 1e6), "%.2fx" % exit_ratio,
                 "<= %.2fx" % EXIT_CPU_TARGET,
                 verdict(exit_ratio <= EXIT_CPU_TARGET and started["exit"] == 1)))
    with_output = statistics.median(cpu["many-output"])
    output_cpu_ratio = with_output / many
    rows.append(("CPU time, %d programs each with Output and Tree, median of %d (%d started) (ms)"
                 % (MOST_PROGRAMS, RUNS_EACH, started["many-output"]), "%.3f" % (with_output / 1e6),
                 "%.3f without" % (many / 1e6), "%.2fx" % output_cpu_ratio,
                 "<= %.2fx" % OUTPUT_CPU_TARGET,
                 verdict(output_cpu_ratio <= OUTPUT_CPU_TARGET
                         and started["many-output"] == MOST_PROGRAMS)))
    through, direct = output
    if through and direct:
        output_ratio = statistics.median(through) / statistics.median(direct)
        rows.append(("%d MiB written through Output=, median of %d copies (ms)"
                     % (OUTPUT_BYTES >> 20, len(through)),
                     "%.1f" % (statistics.median(through) / 1e3),
                     "%.1f own file, %d copies" % (statistics.median(direct) / 1e3, len(direct)),
                     "%.2fx" % output_ratio, "<= %.2fx" % OUTPUT_TARGET,
                     verdict(output_ratio <= OUTPUT_TARGET)))
    else:
        rows.append(("%d MiB written through Output=" % (OUTPUT_BYTES >> 20),
                     "%d copies" % len(through), "%d copies own file" % len(direct), "-",
                     "<= %.2fx" % OUTPUT_TARGET, verdict(False)))
    status_cpu = statistics.median(cpu["status-reload"])
    status_ratio = status_cpu / one
    rows.append(("CPU time, one program, Status=1 and Reload=1, median of %d (%d started) (ms)"
                 % (RUNS_EACH, started["status-reload"]), "%.3f" % (status_cpu / 1e6),
                 "%.3f without" % (one / 1e6), "%.2fx" % status_ratio,
                 "<= %.2fx" % STATUS_RELOAD_CPU_TARGET,
                 verdict(status_ratio <= STATUS_RELOAD_CPU_TARGET
                         and started["status-reload"] == 1)))
    rows.append(("  (the guard's part, from %d s to the end) (ms)" % GUARD_PART_FROM_S,
                 "%.3f" % (part["status-reload"] / 1e6), "%.3f without" % (part["one"] / 1e6),
                 "%.2fx" % (part["status-reload"] / part["one"]), "for reading", "-"))
    two, keyed = (statistics.median(cpu[k]) for k in ("two", "keys"))
    keys_ratio = keyed / two
    rows.append(("CPU time, two programs, Show Folder Environment StartDelay StopCodes After"
                 " CloseAtEnd,"
                 " median of %d (%d of 2 started) (ms)" % (RUNS_EACH, started["keys"]),
                 "%.3f" % (keyed / 1e6), "%.3f without" % (two / 1e6), "%.2fx" % keys_ratio,
                 "<= %.2fx" % START_KEYS_CPU_TARGET,
                 verdict(keys_ratio <= START_KEYS_CPU_TARGET and started["keys"] == 2)))
    for count in HELPER_COUNTS:
        processes, repetitions, find_us, walk_us, visits = find[count]
        ratio = find_us / walk_us
        rows.append(("FindProcessByName, %d helpers (%d procs, %d runs in %d) (ms)"
                     % (count, processes, repetitions, visits), "%.2f" % (find_us / 1e3),
                     "%.2f bare walk" % (walk_us / 1e3), "%.2fx" % ratio,
                     "<= %.1fx" % FIND_TARGET, verdict(ratio <= FIND_TARGET)))
    # Linear: the cost added per process is about the same from 50 to 200
    # helpers as from 200 to 500; a walk that grew with the square of the
    # count would add 2.3 times as much per process in the second step.
    def slopes(column):
        (p0, p1, p2) = (find[n][0] for n in HELPER_COUNTS)
        (t0, t1, t2) = (find[n][column] for n in HELPER_COUNTS)
        return (t1 - t0) / (p1 - p0), (t2 - t1) / (p2 - p1)
    find_slopes, walk_slopes = slopes(2), slopes(3)
    steps = find_slopes[1] / find_slopes[0]
    rows.append(("FindProcessByName per added process, 2 steps (ms)",
                 "%.3f then %.3f" % (find_slopes[0] / 1e3, find_slopes[1] / 1e3),
                 "%.3f then %.3f bare walk" % (walk_slopes[0] / 1e3, walk_slopes[1] / 1e3),
                 "%.2fx (walk %.2fx)" % (steps, walk_slopes[1] / walk_slopes[0]),
                 "linear: %.2f-%.1fx" % LINEAR_SLOPES,
                 verdict(LINEAR_SLOPES[0] <= steps <= LINEAR_SLOPES[1])))
    rows.append(("Restart latency, %d kills (s)" % len(restarts), spread(restarts), "-", "-",
                 "each <= %.1f s" % RESTART_TARGET_S, verdict(max(restarts) <= RESTART_TARGET_S)))
    rows.append(("Restart latency, Interval=%d, %d kills (s)" % (FAST_INTERVAL_S,
                                                                 len(fast_restarts)),
                 spread(fast_restarts), "-", "-", "each <= %.1f s" % FAST_RESTART_TARGET_S,
                 verdict(max(fast_restarts) <= FAST_RESTART_TARGET_S)))
    exit_restarts, floor_restarts = exit_restarts
    finite = sorted(x for x in exit_restarts if x != float("inf"))
    rows.append(("Restart latency, ExitRestart=1, %d kills %.0f s apart (s)"
                 % (len(exit_restarts), EXIT_KILL_DELAY_S[0]), spread(exit_restarts), "-", "-",
                 "median <= %.1f s, max <= %.1f s" % (EXIT_MEDIAN_TARGET_S, EXIT_MAX_TARGET_S),
                 verdict(len(finite) == len(exit_restarts) and finite
                         and statistics.median(finite) <= EXIT_MEDIAN_TARGET_S
                         and max(finite) <= EXIT_MAX_TARGET_S)))
    floor_finite = sorted(x for x in floor_restarts if x != float("inf"))
    floor_ratio = (statistics.median(finite) / statistics.median(floor_finite)
                   if finite and floor_finite else float("inf"))
    rows.append(("  (same kills, beside a program that only waits on the handle and starts "
                 "again) (s)", spread(exit_restarts), spread(floor_restarts) + " floor",
                 "%.2fx" % floor_ratio, "median <= %.2fx" % EXIT_FLOOR_TARGET,
                 verdict(len(finite) == len(exit_restarts) and floor_ratio <= EXIT_FLOOR_TARGET)))
    rows.append(("8 programs, ExitRestart=1, killed together: all back, %d rounds (s)"
                 % len(eight_back), spread(eight_back), "-", "-",
                 "each <= %.1f s" % EIGHT_BACK_TARGET_S,
                 verdict(max(eight_back) <= EIGHT_BACK_TARGET_S)))
    for (latencies, hung), interval, what in ((hangs, DEFAULT_INTERVAL_S, "default interval"),
                                              (fast_hangs, FAST_INTERVAL_S,
                                               "Interval=%d" % FAST_INTERVAL_S)):
        bound = SYSTEM_HANG_S + HANG_RESTART_S + interval + HANG_SLACK_S
        rows.append(("Hang to new start, HangRestart=%d, %s, %d of %d hangs (s)"
                     % (HANG_RESTART_S, what, len(latencies), HANG_CYCLES),
                     spread(latencies) if latencies else "no new start (%d hangs)" % hung,
                     "-", "-", "each <= %.1f s (5 + %d + %d + %.1f)"
                     % (bound, HANG_RESTART_S, interval, HANG_SLACK_S),
                     verdict(len(latencies) == HANG_CYCLES and max(latencies) <= bound)))
    size, dlls = binary
    rows.append(("Ravlok.exe size (bytes)", "%d" % size, "%.1f KiB" % (size / 1024), "-",
                 "< %d KiB" % (SIZE_TARGET // 1024), verdict(size < SIZE_TARGET)))
    system_only = all(d.lower() in SYSTEM_DLLS for d in dlls)
    rows.append(("Ravlok.exe imports", ", ".join(dlls), "-", "-", "system DLLs only",
                 verdict(system_only)))

    header = ("measure", "Ravlok", "reference", "ratio", "target", "met")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = "+".join("-" * (w + 2) for w in widths)
    out = ["+" + line + "+"]
    for r in [header, None] + rows:
        if r is None:
            out.append("+" + line + "+")
            continue
        out.append("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    out.append("+" + line + "+")
    def figures(values):
        return " ".join("none" if x == float("inf") else "%.3f" % x for x in values)
    for kind in ("one", "many", "fast", "memory", "one-running", "many-running", "exit",
                 "many-output", "status-reload"):
        out.append("CPU of each copy, %s (ms): %s; the guard's part: %s" % (kind, " ".join(
            "%.3f" % (ns / 1e6) for ns in program_cpu[0][kind]), " ".join(
            "%.3f" % (ns / 1e6) for ns in program_cpu[2][kind])))
    out.append("restart latencies (s): " + figures(restarts))
    out.append("restart latencies, Interval=%d (s): %s" % (FAST_INTERVAL_S,
                                                           figures(fast_restarts)))
    out.append("hang to new start (s): " + figures(hangs[0]))
    out.append("hang to new start, Interval=%d (s): %s" % (FAST_INTERVAL_S, figures(fast_hangs[0])))
    out.append("restart latencies, ExitRestart=1 (s): " + figures(exit_restarts))
    out.append("restart latencies, the floor, same kills (s): " + figures(floor_restarts))
    out.append("eight killed together, all back (s): " + figures(eight_back))
    out.append("%d MiB through Output= (ms): %s" % (OUTPUT_BYTES >> 20, " ".join(
        "%.1f" % (us / 1e3) for us in output[0])))
    out.append("%d MiB to a file of its own (ms): %s" % (OUTPUT_BYTES >> 20, " ".join(
        "%.1f" % (us / 1e3) for us in output[1])))
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bench = Bench(sys.argv[1], sys.argv[2])
    try:
        footprint = measure_footprint(bench)
        find = measure_find(bench)
        # Alone: every process in the system lengthens each round's walk.
        program_cpu = measure_program_cpu(bench)
        # These runs guard programs of their own names in folders of their
        # own, so they do not meet: side by side.
        with ThreadPoolExecutor(max_workers=7) as pool:
            restarts = pool.submit(measure_restarts, bench, "restart", "bench_guarded.exe",
                                   KILLS, KILL_DELAY_S)
            fast_restarts = pool.submit(measure_restarts, bench, "restart-fast",
                                        "fast_guarded.exe", FAST_KILLS, FAST_KILL_DELAY_S,
                                        Interval=FAST_INTERVAL_S)
            hangs = pool.submit(measure_hangs, bench, "hang", "hang_default.exe")
            fast_hangs = pool.submit(measure_hangs, bench, "hang-fast", "hang_fast.exe",
                                     Interval=FAST_INTERVAL_S)
            exit_restarts = pool.submit(measure_restarts, bench, "restart-exit",
                                        "exit_guarded.exe", EXIT_KILLS, EXIT_KILL_DELAY_S,
                                        floor=True, ExitRestart=1)
            eight_back = pool.submit(measure_eight_killed, bench)
            output = pool.submit(measure_output, bench)
            results = [program_cpu] + [f.result() for f in (restarts, fast_restarts, hangs,
                                                             fast_hangs, exit_restarts,
                                                             eight_back, output)]
        binary = measure_binary(bench)
    finally:
        bench.stop_all()
    print(table(footprint, find, *results, binary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
