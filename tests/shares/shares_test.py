#!/usr/bin/env python3
"""NOTA with its netmail directory on network shares, with real servers.

Samba's smbd serves a share that the FUSE client smbnetfs mounts, and
OpenSSH's sshd serves directories that sshfs mounts, once with the SFTP
server's hard-link extension and once without it (sshfs's
disable_hardlink: link fails as on a server without it). The servers and
the clients run in a network namespace of their own, where only the
loopback device exists, and in mount and process namespaces of their own:
however the suite ends, the kernel stops every server and client and the
mounts go with the namespace. Within the suite they are stopped and
unmounted in order.

On each share:
  - byte identity: both editions under one fixed clock write the same
    bytes there as into a local directory, and leave nothing else;
  - both semaphore rules: the DOS edition stamps an existing semaphore
    with the message time, the OS/2 edition with the current time;
  - 200 runs at once: 200 distinct names, each run's message complete;
  - runs killed at random moments, by SIGKILL and by SIGTERM: every
    N.msg left is a run's complete message or, after a SIGKILL between
    claiming the name and renaming the message over the claim, empty;
    every run that printed "Done." has its message; SIGTERM leaves nothing;
  - the 36-hour rule: the temporary files the kills left, aged past 36
    hours, go with the next run, while a young one stays.
On the two sshfs shares also: two mounts of one directory as two machines,
exclusive creates of one name from both (exactly one wins each race) and
200 runs split between them. smbnetfs doesn't keep exclusive create
between two mounts; the suite measures how often both win and prints it.

Usage: shares_test.py NOTA TRAILER_TOOL FIXED_CLOCK
Environment: NOTA_SHARES_RUNS (runs at once, default 200),
NOTA_SHARES_KILLS (killed runs a share and signal, default 20),
NOTA_SHARES_RACES (exclusive-create races, default 100), NOTA_SHARES_RANDOM
(the random start, printed).
Needs root, the servers and clients (tools/install_deps.sh installs them)
and /dev/fuse. Under CI (environment CI set) a missing one is a failure;
elsewhere the suite is skipped with a message (exit status 77).
Exit status 0 when every check passed, 1 otherwise."""

import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

# The shared module sits with the fault suites; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "faults"))
import faultlib as fl  # noqa: E402

INSIDE = "NOTA_SHARES_INSIDE"
NAMESPACES = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
              "--mount-proc"]
TOOLS = ["smbd", "smbpasswd", "smbnetfs", "sshd", "ssh-keygen", "sshfs",
         "fusermount", "unshare", "ip", "mount"]
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}
ARGS = ["PK", "Kestro", "Mira Holst", "2:5020/200"]
MOMENT = 1000000000  # the fixed clock: 2001-09-09 01:46:40 UTC
PASSWORD = "nota-share"


def missing():
    """Why the suite can't run here, or None."""
    if os.geteuid() != 0:
        return "the servers and mounts need root"
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not os.access(SFTP_SERVER, os.X_OK):
        return f"{SFTP_SERVER} is not installed"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    probe = subprocess.run(NAMESPACES + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return f"namespaces: {probe.stderr.strip()}"
    return None


# --- servers and mounts -------------------------------------------------------

class Stage:
    """The servers, the mounts, and their undoing in reverse order."""

    def __init__(self, work):
        self.work = work
        self.servers = []
        self.mounts = []

    def log(self, name):
        return open(os.path.join(self.work, "logs", name), "ab")

    def start(self, command, name, env=None):
        # A session of its own: smbd ends by signalling its whole process
        # group.
        server = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                  stdout=self.log(name),
                                  stderr=subprocess.STDOUT, env=env,
                                  start_new_session=True)
        self.servers.append(server)
        return server

    def mount(self, command, mountpoint, env=None):
        os.makedirs(mountpoint, exist_ok=True)
        done = subprocess.run(command, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, env=env,
                              timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} {mountpoint}: "
                               f"{(done.stdout + done.stderr).strip()}")
        self.mounts.append(mountpoint)

    def stop(self):
        for mountpoint in reversed(self.mounts):
            if subprocess.run(["fusermount", "-u", mountpoint],
                              capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", mountpoint],
                               capture_output=True)
        self.mounts = []
        for server in reversed(self.servers):
            server.terminate()
        for server in reversed(self.servers):
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.servers = []


def wait_for(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not come up")
        time.sleep(0.05)


def listening(port):
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == f"0100007F:{port:04X}" and
                   line.split()[3] == "0A" for line in f.readlines()[1:])


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def start_samba(stage, share):
    base = os.path.join(stage.work, "samba")
    for d in ("private", "lock", "state", "cache", "pid", "ncalrpc"):
        os.makedirs(os.path.join(base, d), exist_ok=True)
    conf = os.path.join(base, "smb.conf")
    write(conf, f"""[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  passdb backend = tdbsam:{base}/private/passdb.tdb
  private dir = {base}/private
  lock directory = {base}/lock
  state directory = {base}/state
  cache directory = {base}/cache
  pid directory = {base}/pid
  ncalrpc dir = {base}/ncalrpc
  log file = {stage.work}/logs/samba.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[netmail]
  path = {share}
  read only = no
  force user = root
""")
    subprocess.run(["smbpasswd", "-c", conf, "-s", "-a", "root"],
                   input=f"{PASSWORD}\n{PASSWORD}\n", capture_output=True,
                   text=True, check=True)
    stage.start(["smbd", "--foreground", "--no-process-group",
                 f"--configfile={conf}", "--debug-stdout", "-d1"], "smbd")
    wait_for(lambda: listening(445), "smbd")


def mount_smbnetfs(stage, mountpoint, name):
    home = os.path.join(stage.work, f"home-{name}")
    os.makedirs(os.path.join(home, ".smb"), exist_ok=True)
    write(os.path.join(home, ".smb", "smbnetfs.conf"),
          f'auth "127.0.0.1" "root" "{PASSWORD}"\n'
          'smb_query_browsers "false"\n', 0o600)
    write(os.path.join(home, ".smb", "smb.conf"),
          "[global]\n  client min protocol = SMB2\n")
    env = dict(ENV, HOME=home)
    stage.mount(["smbnetfs", mountpoint, "-o",
                 f"log_file={stage.work}/logs/smbnetfs-{name}"], mountpoint,
                env=env)
    share = os.path.join(mountpoint, "127.0.0.1", "netmail")
    wait_for(lambda: os.path.isdir(share), f"smbnetfs {name}")
    return share


def start_sshd(stage):
    base = os.path.join(stage.work, "ssh")
    os.makedirs(base, exist_ok=True)
    # sshd's privilege separation wants its empty directory, in this mount
    # namespace's own /run.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"],
                   check=True)
    os.mkdir("/run/sshd", 0o755)
    for key in ("host", "client"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        os.path.join(base, key)], check=True)
    shutil.copy(os.path.join(base, "client.pub"),
                os.path.join(base, "authorized_keys"))
    write(os.path.join(base, "sshd_config"), f"""ListenAddress 127.0.0.1:22
HostKey {base}/host
PidFile {base}/sshd.pid
AuthorizedKeysFile {base}/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 20
Subsystem sftp {SFTP_SERVER}
""")
    write(os.path.join(base, "ssh_config"), f"""Host share
  HostName 127.0.0.1
  Port 22
  User root
  IdentityFile {base}/client
  IdentitiesOnly yes
  UserKnownHostsFile {base}/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
""")
    stage.start(["/usr/sbin/sshd", "-D", "-e", "-f",
                 os.path.join(base, "sshd_config")], "sshd")
    wait_for(lambda: listening(22), "sshd")


def mount_sshfs(stage, directory, mountpoint, options=()):
    config = os.path.join(stage.work, "ssh", "ssh_config")
    command = ["sshfs", "-F", config, f"share:{directory}", mountpoint]
    for option in options:
        command += ["-o", option]
    stage.mount(command, mountpoint)
    return mountpoint


class Share:
    """A share as a client sees it (`client`, and `second`, another
    machine's mount of the same directory) and as the server holds it
    (`server`)."""

    def __init__(self, name, server, client, second, removes_open_files=True):
        self.name, self.server, self.client, self.second = \
            name, server, client, second
        # SMB removes no file that is open, not even for its own opener: a
        # run stopped by a signal while it writes its temporary file can't
        # take it along there.
        self.removes_open_files = removes_open_files

    def dirs(self, sub):
        """A fresh directory `sub` of the share: on the server, through the
        client, through the second mount."""
        server = os.path.join(self.server, sub)
        os.makedirs(server)
        return (server, os.path.join(self.client, sub),
                os.path.join(self.second, sub) if self.second else None)


# --- runs ----------------------------------------------------------------------

def run(program, args, text, extra_env=None, edition="nota"):
    return subprocess.run([os.path.join(os.path.dirname(program), edition)] +
                          args, input=text, capture_output=True,
                          env=dict(ENV, **(extra_env or {})), timeout=120)


def text_of(index, size):
    line = f"run {index}: ".encode() + b"x" * 50 + b"\n"
    return (line * (size // len(line) + 1))[:size]


def subject(index):
    return f"share run {index}"


def run_of(data):
    field = data[72:144].split(b"\0", 1)[0].decode("latin-1")
    prefix = "share run "
    if not field.startswith(prefix) or not field[len(prefix):].isdigit():
        return None
    return int(field[len(prefix):])


def sizes(index):
    return [0, 100, 5000, 16384, 40000][index % 5]


def messages_in(directory):
    return sorted(n for n in os.listdir(directory) if fl.MESSAGE.search(n))


def temporaries_in(directory):
    return sorted(n for n in os.listdir(directory) if fl.TEMPORARY.match(n))


def byte_identity(share, nota, tool, clock, work):
    problems = []
    local = os.path.join(work, f"local-{share.name}")
    server, client, _ = share.dirs("same")
    clock_env = {"LD_PRELOAD": clock, "NOTA_FIXED_CLOCK": str(MOMENT)}
    texts = [b"", b"Hello\r\nthere\n", text_of(0, 65536)]
    for directory in (local, client):
        program = fl.make_program(tool, nota, os.path.join(
            work, f"bin-same-{share.name}-{directory == client}"), directory, "")
        os.makedirs(directory, exist_ok=True)
        for i, text in enumerate(texts):
            for edition in ("nota", "nota-dos"):
                done = run(program, ARGS + [f"same {i}"], text, clock_env,
                           edition)
                if done.returncode != 0 or done.stdout != b"Done.\n" or \
                        done.stderr:
                    problems.append(f"{edition} into {directory}: "
                                    f"{done.returncode} {done.stdout!r} "
                                    f"{done.stderr!r}")
    want = sorted(os.listdir(local))
    if sorted(os.listdir(server)) != want:
        problems.append(f"the share holds {sorted(os.listdir(server))}, the "
                        f"local directory {want}")
    for name in want:
        path = os.path.join(server, name)
        if os.path.exists(path) and \
                fl.read(path) != fl.read(os.path.join(local, name)):
            problems.append(f"{name} differs from the local one")
    fl.report(f"{share.name}: both editions write the same bytes as locally "
           f"({len(want)} messages under one clock)", problems)


def semaphores(share, nota, tool, clock, work):
    problems = []
    server, client, _ = share.dirs("sem")
    netmail = os.path.join(client, "net")
    os.makedirs(netmail)
    semaphore = os.path.join(client, "newmail.now")
    program = fl.make_program(tool, nota, os.path.join(
        work, f"bin-sem-{share.name}"), netmail, semaphore)
    on_server = os.path.join(server, "newmail.now")
    with open(on_server, "wb"):
        pass
    done = run(program, ARGS + ["sem"], b"Hi\n",
               {"LD_PRELOAD": clock, "NOTA_FIXED_CLOCK": str(MOMENT)},
               "nota-dos")
    if done.stdout != b"Done.\n":
        problems.append(f"nota-dos: {done.returncode} {done.stdout!r}")
    stamp = int(os.stat(on_server).st_mtime)
    if stamp != MOMENT:
        problems.append(f"nota-dos stamped the semaphore {stamp}, not the "
                        f"message time {MOMENT}")
    os.utime(on_server, (MOMENT, MOMENT))
    start = int(time.time())
    done = run(program, ARGS + ["sem"], b"Hi\n")
    if done.stdout != b"Done.\n":
        problems.append(f"nota: {done.returncode} {done.stdout!r}")
    stamp = int(os.stat(on_server).st_mtime)
    if stamp < start - 1:
        problems.append(f"nota left the semaphore at {stamp}, before the run "
                        f"at {start}")
    if os.path.getsize(on_server) != 0:
        problems.append("the semaphore is no longer empty")
    fl.report(f"{share.name}: semaphores: nota-dos the message time, nota the "
           "current time", problems)


class Reference:
    """The expected message of run `index`: a run of the same shape into a
    local directory, compared with the date and serial masked."""

    def __init__(self, nota, tool, work):
        self.directory = os.path.join(work, "ref")
        self.program = fl.make_program(tool, nota, os.path.join(
            work, "bin-ref"), self.directory, "")
        self.cache = {}

    def of(self, index, edition):
        key = (index, edition)
        if key not in self.cache:
            if os.path.isdir(self.directory):
                shutil.rmtree(self.directory)
            os.makedirs(self.directory)
            run(self.program, ARGS + [subject(index)],
                text_of(index, sizes(index)), edition=edition)
            self.cache[key] = fl.read(os.path.join(self.directory, "2.msg"))
        return self.cache[key]


def edition_of(index):
    return "nota-dos" if index % 2 else "nota"


def check_messages(directory, reference, indexes, problems, allow_empty=False):
    """Checks every N.msg in `directory` (on the server): each is the
    complete message of one of `indexes`, no run has two. Returns the runs
    found and the number of empty files."""
    found, empty = {}, 0
    for name in messages_in(directory):
        data = fl.read(os.path.join(directory, name))
        if not data and allow_empty:
            empty += 1
            continue
        index = run_of(data)
        if index is None or index not in indexes:
            problems.append(f"{name} ({len(data)} bytes) is no run's message")
            continue
        # Runs in the same seconds count their serials on from the highest
        # the directory's state holds, by at most one a run.
        why = fl.message_problems(data, reference.of(index, edition_of(index)),
                                  fl.expected_text(text_of(index, sizes(index))),
                                  ahead=len(indexes))
        if why:
            problems.append(f"{name} of run {index}: {'; '.join(why)}")
        if index in found:
            problems.append(f"run {index} has two messages: {found[index]} "
                            f"and {name}")
        found[index] = name
    return found, empty


def many_at_once(share, nota, tool, work, runs, reference, two_machines):
    problems = []
    server, client, second = share.dirs("two" if two_machines else "many")
    programs = [fl.make_program(tool, nota, os.path.join(
        work, f"bin-many-{share.name}-{two_machines}-{m}"), where, "")
        for m, where in enumerate([client, second] if two_machines
                                  else [client])]
    inputs = os.path.join(work, f"inputs-{share.name}-{two_machines}")
    os.makedirs(inputs)
    children = []
    began = time.monotonic()
    for index in range(runs):
        path = os.path.join(inputs, str(index))
        with open(path, "wb") as f:
            f.write(text_of(index, sizes(index)))
        program = programs[index % len(programs)]
        with open(path, "rb") as text:
            children.append(subprocess.Popen(
                [os.path.join(os.path.dirname(program), edition_of(index))] +
                ARGS + [subject(index)], stdin=text, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=ENV))
    failed = []
    for index, child in enumerate(children):
        out, err = child.communicate(timeout=300)
        if child.returncode != 0 or out != b"Done.\n" or err:
            failed.append(index)
            problems.append(f"run {index} failed: exit status "
                            f"{child.returncode}, output {out!r}, "
                            f"standard error {err!r}")
    took = time.monotonic() - began
    found, _ = check_messages(server, reference, set(range(runs)), problems)
    # A message missing is either a run's that failed (said above) or one
    # that went missing after its run printed "Done.": say which, and what
    # the numbers show (a gap: a file went; none: a name was given twice).
    lost = sorted(set(range(runs)) - set(found) - set(failed))
    if lost:
        numbers = sorted(int(name.split(".")[0]) for name in messages_in(server)
                         if name.split(".")[0].isdigit())
        gaps = sorted(set(range(numbers[0], numbers[-1] + 1)) - set(numbers)) \
            if numbers else []
        problems.append(f"{len(lost)} runs printed \"Done.\" but their "
                        f"message is missing: runs {lost[:20]}; "
                        f"{len(numbers)} numbered messages, from "
                        f"{numbers[0] if numbers else '-'} to "
                        f"{numbers[-1] if numbers else '-'}, gaps {gaps[:20]}")
    serials = [fl.message_serial(fl.read(os.path.join(server, name)))
               for name in found.values()]
    shared = len(serials) - len(set(serials))
    # Locks on the serials' state hold within one mount (one machine); two
    # machines each keep their own count.
    if shared and not two_machines:
        problems.append(f"{shared} messages share a MSGID serial with another "
                        f"(the runs took {took:.1f} s)")
    left = temporaries_in(server)
    if left:
        problems.append(f"temporary files left: {left[:5]}")
    where = "from two mounts at once, as two machines" if two_machines \
        else "at once"
    fl.report(f"{share.name}: {runs} runs {where}: {len(found)} distinct names, "
              f"each message complete, {len(set(serials))} distinct serials"
              + (f" ({len(failed)} runs failed, {len(lost)} messages went "
                 "missing after \"Done.\")" if failed or lost else ""),
              problems)


def exclusive_races(first, second, races):
    """How often both of two clients create one new name exclusively."""
    both = 0
    for race in range(races):
        name = f"race-{race}"
        barrier = threading.Barrier(2)
        won = []

        def create(directory):
            barrier.wait()
            try:
                os.close(os.open(os.path.join(directory, name),
                                 os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
                won.append(directory)
            except OSError:
                pass

        threads = [threading.Thread(target=create, args=(d,))
                   for d in (first, second)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        both += len(won) == 2
    return both


def two_machines_create(share, races):
    _, client, second = share.dirs("races")
    both = exclusive_races(client, second, races)
    problems = [f"both mounts created one name exclusively in {both} of "
                f"{races} races"] if both else []
    fl.report(f"{share.name}: exclusive create from two mounts: one wins each of "
           f"{races} races", problems)


def killed(share, nota, tool, work, kills, reference, rng, sig):
    """Runs fed through a pipe, ended by `sig` at random moments: while
    they read, or after the input ended, while they flush and name the
    file. Then the 36-hour rule takes what SIGKILL left."""
    problems = []
    label = signal.Signals(sig).name
    server, client, _ = share.dirs(f"kill-{label}")
    program = fl.make_program(tool, nota, os.path.join(
        work, f"bin-kill-{share.name}-{label}"), client, "")
    # How long a run takes from the end of its input to its end.
    finishing = []
    calibration = os.path.join(work, f"calibrate-{share.name}-{label}")
    calibration_client = os.path.join(share.client, f"cal-{label}")
    os.makedirs(os.path.join(share.server, f"cal-{label}"))
    calibrating = fl.make_program(tool, nota, calibration, calibration_client,
                                  "")
    for index in range(3):
        child = subprocess.Popen([calibrating] + ARGS + ["calibration"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=ENV)
        child.stdin.write(text_of(index, 5000))
        started = time.monotonic()
        child.stdin.close()
        child.wait()
        child.stdout.close()
        finishing.append(time.monotonic() - started)
    window = max(finishing) * 3
    statuses = {}
    plans = [(index, rng.randrange(1 << 30)) for index in range(kills)]

    def one(plan):
        index, start = plan
        r = random.Random(start)
        text = text_of(index, sizes(index))
        child = subprocess.Popen(
            [os.path.join(os.path.dirname(program), edition_of(index))] +
            ARGS + [subject(index)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        try:
            child.stdin.write(text[:len(text) // 2])
            child.stdin.flush()
            if r.randrange(4) == 0:
                time.sleep(r.uniform(0, 0.01))
                child.send_signal(sig)
            else:
                child.stdin.write(text[len(text) // 2:])
                child.stdin.close()
                child.stdin = None
                time.sleep(r.uniform(0, window))
                child.send_signal(sig)
        except (BrokenPipeError, ProcessLookupError):
            pass
        if child.stdin is not None:
            try:
                child.stdin.close()
            except BrokenPipeError:
                pass
            child.stdin = None
        out, err = child.communicate(timeout=120)
        statuses[index] = (child.returncode, out, err)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, plans))
    ended = sum(1 for status, _, _ in statuses.values() if status == -sig)
    found, empty = check_messages(server, reference, set(range(kills)),
                                  problems, allow_empty=sig == signal.SIGKILL)
    for index, (status, out, err) in sorted(statuses.items()):
        if status == -sig:
            continue
        if status != 0 or out != b"Done.\n" or err:
            problems.append(f"run {index} ended by itself: {status} {out!r} "
                            f"{err!r}")
        elif index not in found:
            problems.append(f"run {index} printed Done. but has no message")
    left = temporaries_in(server)
    if sig != signal.SIGKILL and left and share.removes_open_files:
        problems.append(f"runs ended by {label} left {left}")
    fl.report(f"{share.name}: {kills} runs, {ended} ended by {label} at random "
           f"moments: {len(found)} complete messages, {empty} empty claims"
           f"{', no partial message' if not problems else ''}", problems)
    print(f"  # {share.name}, {label}: {len(found)} messages, {empty} empty "
          f"N.msg, {len(left)} temporary files left, kill window "
          f"{window * 1000:.1f} ms", flush=True)
    if not left:
        return

    # The 36-hour rule: the kills' leftovers, aged, go with the next run; a
    # young temporary file of a live run stays. They are aged through the
    # mount, whose cached times would otherwise hide the change for a while.
    problems = []
    for name in left:
        fl.age(os.path.join(client, name), 36 * 3600 + 600)
    with open(os.path.join(server, fl.YOUNG_TEMPORARY), "wb") as f:
        f.write(b"a run still writing")
    before = {n: fl.read(os.path.join(server, n)) for n in messages_in(server)}
    done = run(program, ARGS + ["after the kills"], b"")
    if done.returncode != 0 or done.stdout != b"Done.\n":
        problems.append(f"the run after the kills: {done.returncode} "
                        f"{done.stdout!r}")
    still = temporaries_in(server)
    if still != [fl.YOUNG_TEMPORARY]:
        problems.append(f"temporary files after the run: {still}")
    for name, data in before.items():
        path = os.path.join(server, name)
        if not os.path.exists(path) or fl.read(path) != data:
            problems.append(f"{name} changed or went")
    if len(messages_in(server)) != len(before) + 1:
        problems.append("the run after the kills wrote no message")
    fl.report(f"{share.name}: {len(left)} temporary files left by {label}, aged "
           "36 hours, go with the next run; a young one stays", problems)


# --- the suite -------------------------------------------------------------------

def suite(nota, tool, clock):
    runs = int(os.environ.get("NOTA_SHARES_RUNS", "200"))
    kills = int(os.environ.get("NOTA_SHARES_KILLS", "20"))
    races = int(os.environ.get("NOTA_SHARES_RACES", "100"))
    random_start = int(os.environ.get("NOTA_SHARES_RANDOM",
                              str(random.randrange(1 << 31))))
    rng = random.Random(random_start)
    work = fl.work_root("nota-sh-")
    os.makedirs(os.path.join(work, "logs"))
    stage = Stage(work)

    def stop(signum, frame):
        raise SystemExit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stop)
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        served = os.path.join(work, "srv")
        for d in ("smb", "ssh", "nolink"):
            os.makedirs(os.path.join(served, d))
        start_samba(stage, os.path.join(served, "smb"))
        start_sshd(stage)
        m = os.path.join(work, "m")
        shares = [
            Share("smbnetfs", os.path.join(served, "smb"),
                  mount_smbnetfs(stage, os.path.join(m, "smb"), "a"),
                  mount_smbnetfs(stage, os.path.join(m, "smb2"), "b"),
                  removes_open_files=False),
            Share("sshfs", os.path.join(served, "ssh"),
                  mount_sshfs(stage, os.path.join(served, "ssh"),
                              os.path.join(m, "ssh")),
                  mount_sshfs(stage, os.path.join(served, "ssh"),
                              os.path.join(m, "ssh2"))),
            Share("sshfs without hard links", os.path.join(served, "nolink"),
                  mount_sshfs(stage, os.path.join(served, "nolink"),
                              os.path.join(m, "nl"), ["disable_hardlink"]),
                  mount_sshfs(stage, os.path.join(served, "nolink"),
                              os.path.join(m, "nl2"), ["disable_hardlink"])),
        ]
        print(f"shares: random start {random_start} (NOTA_SHARES_RANDOM)", flush=True)
        reference = Reference(nota, tool, work)
        for share in shares:
            byte_identity(share, nota, tool, clock, work)
            semaphores(share, nota, tool, clock, work)
            many_at_once(share, nota, tool, work, runs, reference, False)
            if share.name == "smbnetfs":
                # Measured, not checked: the share can't keep the promise
                # between machines.
                _, client, second = share.dirs("races")
                both = exclusive_races(client, second, races)
                print(f"  # smbnetfs, two mounts: both created one name "
                      f"exclusively in {both} of {races} races", flush=True)
            else:
                two_machines_create(share, races)
                many_at_once(share, nota, tool, work, runs, reference, True)
            for sig in (signal.SIGKILL, signal.SIGTERM):
                killed(share, nota, tool, work, kills, reference, rng, sig)
    except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
        fl.report("the servers and mounts", [str(error)])
    finally:
        stage.stop()
        shutil.rmtree(work, ignore_errors=True)
    fl.summary("shares")
    return 1 if fl.results["failed"] else 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    nota, tool, clock = (os.path.abspath(a) for a in sys.argv[1:])
    if os.environ.get(INSIDE) == "1":
        return suite(nota, tool, clock)
    reason = missing()
    if reason:
        fl.check_skip_or_fail(f"the shares suite: {reason}")
    os.environ[INSIDE] = "1"
    # unshare makes / private in its namespace, which it can't where / is
    # no mount point (a plain chroot): this namespace makes it one first.
    try:
        fl.own_private_mounts()
    except OSError as error:
        fl.check_skip_or_fail(f"the shares suite: its mounts can't be made private: {error}")
    os.execvp(NAMESPACES[0], NAMESPACES + [sys.executable,
                                           os.path.abspath(__file__),
                                           nota, tool, clock])


if __name__ == "__main__":
    sys.exit(main())
