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

CPU_TARGET = 1.25
MEMORY_TARGET = 1.10
FIND_TARGET = 2.0
LINEAR_SLOPES = (0.67, 1.5)
RESTART_TARGET_S = 10.5
SIZE_TARGET = 48 * 1024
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

    def guard_settings(self, folder, minutes, guarded_exe):
        text = ("[SYSTEM]\r\nWorkTime=%d\r\n[ErrorVisible]\r\nMode=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                "ProcessName=%s\r\nProcessPath=%s\r\n"
                % (minutes, os.path.basename(guarded_exe), windows_path(guarded_exe)))
        with open(os.path.join(folder, "RavlokDat.ini"), "wb") as f:
            f.write(text.encode("ascii"))

    def stop_all(self):
        for child in self.started:
            if child.poll() is None:
                child.kill()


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
    say("footprint: Ravlok.exe (guard and closer on) beside idle_window.exe and idle_shell.exe,"
        " %d s" % WORK_PERIOD_S)
    guarded = os.path.join(bench.place("footprint-guarded", "bench_guarded.exe"),
                           "bench_guarded.exe")
    folder = bench.place("footprint", "Ravlok.exe", "idle_window.exe", "idle_shell.exe")
    bench.guard_settings(folder, 1, guarded)
    exes = [os.path.join(folder, name) for name in ("Ravlok.exe", "idle_window.exe",
                                                    "idle_shell.exe")]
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
    if codes != [0, 0, 0]:
        raise RuntimeError("footprint runs ended with %s" % codes)
    return samplers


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


def measure_restarts(bench):
    say("restart latency over %d kills at random moments" % KILLS)
    guarded_dir = bench.place("restart-guarded", "bench_guarded.exe")
    guarded = os.path.join(guarded_dir, "bench_guarded.exe")
    log = guarded + ".log"
    folder = bench.place("restart", "Ravlok.exe")
    bench.guard_settings(folder, 10, guarded)
    ravlok_exe = os.path.join(folder, "Ravlok.exe")
    ravlok = bench.start(ravlok_exe, log="restart-ravlok.out")
    ravlok_pid = wait_for_pid(windows_path(ravlok_exe), 30)
    end = time.time() + 30
    while not read_starts(log) and time.time() < end:
        time.sleep(0.01)
    if not read_starts(log):
        raise RuntimeError("Ravlok.exe never started the guarded program")
    rng = random.Random()
    latencies = []
    for kill in range(KILLS):
        time.sleep(rng.uniform(*KILL_DELAY_S))
        starts = len(read_starts(log))
        pid = wait_for_pid(windows_path(guarded), 5)
        killed_ns = time.time_ns()
        os.kill(pid, signal.SIGKILL)
        end = time.time() + RESTART_BOUND_S
        while len(read_starts(log)) == starts and time.time() < end:
            time.sleep(0.002)
        now = read_starts(log)
        if len(now) == starts:
            latencies.append(float("inf"))
            say("kill %d: no restart within %d s" % (kill + 1, RESTART_BOUND_S))
            continue
        latencies.append((now[-1][1] - killed_ns) / 1e9)
        say("kill %d: restarted after %.3f s" % (kill + 1, latencies[-1]))
    os.kill(ravlok_pid, signal.SIGKILL)
    ravlok.wait(30)
    for pid in linux_pids(windows_path(guarded)):
        os.kill(pid, signal.SIGKILL)
    return latencies


def measure_binary(bench):
    exe = os.path.join(bench.bin, "Ravlok.exe")
    dump = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    dlls = [line.split(":", 1)[1].strip() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")]
    return os.path.getsize(exe), dlls


def verdict(ok):
    return "yes" if ok else "NO"


def table(footprint, find, restarts, binary):
    rows = []
    ravlok, idle, shell = footprint
    cpu_ratio = ravlok.cpu_ns() / idle.cpu_ns()
    rows.append(("CPU time, 1-minute work period (ms)", "%.3f" % (ravlok.cpu_ns() / 1e6),
                 "%.3f idle window" % (idle.cpu_ns() / 1e6), "%.2fx" % cpu_ratio,
                 "<= %.2fx" % CPU_TARGET, verdict(cpu_ratio <= CPU_TARGET)))
    rows.append(("  (same, beside idle window + COM, rich edit, controls)", "",
                 "%.3f idle shell" % (shell.cpu_ns() / 1e6),
                 "%.2fx" % (ravlok.cpu_ns() / shell.cpu_ns()), "for reading", "-"))
    mem_ratio = ravlok.hwm_kb / idle.hwm_kb
    rows.append(("Peak resident memory, VmHWM (KiB)", "%d" % ravlok.hwm_kb,
                 "%d idle window" % idle.hwm_kb, "%.2fx" % mem_ratio,
                 "<= %.2fx" % MEMORY_TARGET, verdict(mem_ratio <= MEMORY_TARGET)))
    rows.append(("  (same, beside idle window + COM, rich edit, controls)", "",
                 "%d idle shell" % shell.hwm_kb, "%.2fx" % (ravlok.hwm_kb / shell.hwm_kb),
                 "for reading", "-"))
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
    finite = sorted(x for x in restarts if x != float("inf"))
    worst = max(restarts)
    if finite:
        spread = "min %.3f, median %.3f, max %s" % (
            finite[0], statistics.median(finite),
            "none" if worst == float("inf") else "%.3f" % worst)
    else:
        spread = "no restart"
    rows.append(("Restart latency, %d kills (s)" % len(restarts), spread, "-", "-",
                 "each <= %.1f s" % RESTART_TARGET_S, verdict(worst <= RESTART_TARGET_S)))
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
    out.append("restart latencies (s): " + " ".join(
        "none" if x == float("inf") else "%.3f" % x for x in restarts))
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bench = Bench(sys.argv[1], sys.argv[2])
    try:
        footprint = measure_footprint(bench)
        find = measure_find(bench)
        restarts = measure_restarts(bench)
        binary = measure_binary(bench)
    finally:
        bench.stop_all()
    print(table(footprint, find, restarts, binary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
