"""Sound for a private desktop: PipeWire and WirePlumber of their own, with
PipeWire's Bluetooth module on the simulated BlueZ, a null sink as the only
output, and a recorder that says which tones reached that sink, when and how
loud.

Nothing here touches a user's own audio session: the servers get a runtime
directory, a configuration and a state directory of their own (so their
socket is not the user's), the test's session bus and the mock's system bus,
and everything started here is stopped by its process id.
"""

import array
import math
import os
import subprocess
import threading
import time
from pathlib import Path

from . import HarnessError
from .processes import stop_process
from .session_bus import SessionBus
from .waiting import TimedOut, wait_until

SINK = 'velto-test-sink'
RATE = 16000  # what the recorder asks for: every simulated tone lies below 8 kHz
WINDOW = 0.02  # seconds: one analysis window
TONE_LEVEL = 0.05  # amplitude (full scale 1) from which a tone counts as heard
SILENCE_RMS = 0.001  # below this a window is silence
START_TIMEOUT = 30
LAG_LIMIT = 10  # seconds the analysis may fall behind the sink before a wait gives up

# PipeWire's own configuration, and this beside it (pipewire.conf.d).
PIPEWIRE_SINK = '''
context.objects = [
    # The only output: it plays nothing, the recorder reads its monitor.
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = %(sink)s node.description = "velto test sink"
               media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] audio.rate = 48000 } }
]
'''

# Fragments loaded after the packaged ones of the same directory and before
# its 90-enable-all.lua, which acts on them.
WIREPLUMBER_MAIN = '''
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
'''
WIREPLUMBER_BLUETOOTH = '''
-- No login seat here: without this the monitor waits for an active one.
bluez_monitor.properties["with-logind"] = false
-- The simulated BlueZ has no profile manager for the hands-free profiles.
bluez_monitor.properties["bluez5.hfphsp-backend"] = "none"
'''


class SoundServer:
    """PipeWire and WirePlumber in `tmp`/sound, on the given system bus (with
    `bluetooth`, the simulated one, it waits for their Bluetooth endpoints;
    with none, they have no system bus, and no Bluetooth); with `pulse`,
    PipeWire's PulseAudio server too."""

    def __init__(self, tmp, system_bus=None, bluetooth=None, pulse=False):
        self.dir = Path(tmp) / 'sound'
        self.procs = []
        self.recorders = []
        self.closers = []
        self.session = None
        runtime = self.dir / 'runtime'
        runtime.mkdir(parents=True, mode=0o700)
        config = self.dir / 'config'
        (config / 'pipewire' / 'pipewire.conf.d').mkdir(parents=True)
        (config / 'pipewire' / 'pipewire.conf.d' / '50-velto-test.conf').write_text(PIPEWIRE_SINK % {'sink': SINK})
        for part, text in (('main', WIREPLUMBER_MAIN), ('bluetooth', WIREPLUMBER_BLUETOOTH)):
            (config / 'wireplumber' / f'{part}.lua.d').mkdir(parents=True)
            (config / 'wireplumber' / f'{part}.lua.d' / '51-velto-test.lua').write_text(text)
        # A session bus of their own: a test may end the app's.
        self.session = SessionBus(self.dir)
        self._env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': str(self.dir),
            'XDG_RUNTIME_DIR': str(runtime),
            'XDG_CONFIG_HOME': str(config),
            'XDG_STATE_HOME': str(self.dir / 'state'),
            'XDG_DATA_HOME': str(self.dir / 'data'),
            'DBUS_SYSTEM_BUS_ADDRESS': system_bus or f'unix:path={self.dir}/no-system-bus',
            'DBUS_SESSION_BUS_ADDRESS': self.session.address,
            'LANG': 'C.UTF-8',
        }
        # Their own logging, for a look at what they did (into sound/*.log).
        self._env.update({k: v for k, v in os.environ.items() if k in ('PIPEWIRE_DEBUG', 'WIREPLUMBER_DEBUG')})
        try:
            self.pipewire = self._start(['pipewire'], 'pipewire.log')
            wait_until(lambda: (runtime / 'pipewire-0').exists() or self._died(self.pipewire), START_TIMEOUT,
                       'PipeWire to listen')
            self._check(self.pipewire, 'PipeWire')
            self.wireplumber = self._start(['wireplumber'], 'wireplumber.log')
            if pulse:
                server = self._start(['pipewire-pulse'], 'pipewire-pulse.log')
                wait_until(lambda: (runtime / 'pulse' / 'native').is_socket() or self._died(server), START_TIMEOUT,
                           "PipeWire's PulseAudio server to listen")
                self._check(server, 'pipewire-pulse')
            if bluetooth:
                # The Bluetooth module is ready once its endpoints are registered.
                wait_until(lambda: bluetooth.media_applications() or self._died(self.wireplumber), START_TIMEOUT,
                           "PipeWire's Bluetooth endpoints")
                self._check(self.wireplumber, 'WirePlumber')
        except BaseException:
            self.close()
            raise

    def env(self):
        """The environment of a client of these servers."""
        return dict(self._env)

    def _start(self, args, log):
        with open(self.dir / log, 'ab') as out:
            proc = subprocess.Popen(args, env=self._env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=out, start_new_session=True)
        self.procs.append(proc)
        return proc

    @staticmethod
    def _died(proc):
        return proc.poll() is not None

    def _check(self, proc, name):
        if proc.poll() is not None:
            raise HarnessError(f'{name} exited with {proc.returncode}: {self.log_tail()}')

    def log_tail(self):
        return ' | '.join(p.read_text(errors='replace')[-1500:] for p in sorted(self.dir.glob('*.log')))

    def record(self, tones):
        """A Recorder of the sink, listening for `tones` (Hz)."""
        recorder = Recorder(self._env, tones)
        self.recorders.append(recorder)
        return recorder

    def close(self):
        for close in self.closers:
            close()
        for recorder in self.recorders:
            recorder.close()
        for proc in reversed(self.procs):
            stop_process(proc)
        if self.session:
            self.session.close()


class Window:
    """What one analysis window held: its end on the monotonic clock, its
    level, the amplitude of each tone listened for, and when its first and
    last sample louder than silence came (None in silence)."""

    def __init__(self, end, rms, amplitudes, first_loud=None, last_loud=None):
        self.end = end
        self.rms = rms
        self.amplitudes = amplitudes
        self.first_loud = first_loud
        self.last_loud = last_loud

    def tones(self):
        return frozenset(f for f, a in self.amplitudes.items() if a >= TONE_LEVEL)

    def other(self):
        """True when most of the window's sound is none of the tones (noise,
        a tone not listened for). A tone whose pitch the audio server's rate
        matching moves a little, or a click where a stream starts, is not."""
        explained = sum(a * a / 2 for a in self.amplitudes.values() if a >= TONE_LEVEL)
        unexplained = self.rms * self.rms - explained
        return unexplained > TONE_LEVEL * TONE_LEVEL / 2 and unexplained > self.rms * self.rms / 2

    def heard(self):
        """The tones heard (an empty set for silence); 'other' joins them for
        sound that is none of them."""
        if self.rms < SILENCE_RMS:
            return frozenset()
        return self.tones() | ({'other'} if self.other() else set())

    def __repr__(self):
        tones = ', '.join(f'{f} Hz {a:.2f}' for f, a in sorted(self.amplitudes.items()) if a >= 0.01)
        return f'<{self.end:.3f}: rms {self.rms:.4f}{"; " + tones if tones else ""}>'


class Recorder:
    """pw-record on the sink's monitor, analysed as it arrives: for every
    20 ms its level and the amplitudes of the tones listened for (a Goertzel
    filter over a Hann window each)."""

    def __init__(self, env, tones):
        self.tones = sorted(set(int(t) for t in tones))
        self.size = int(RATE * WINDOW)
        self.hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (self.size - 1)) for i in range(self.size)]
        gain = sum(self.hann) / 2
        self.coefficients = {f: 2 * math.cos(2 * math.pi * f / RATE) for f in self.tones}
        self.scale = 1 / (32768 * gain)
        self.windows = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.proc = subprocess.Popen(
            ['pw-record', '--target', SINK, '-P', '{ stream.capture.sink = true }', '--rate', str(RATE),
             '--channels', '1', '--format', 's16', '--latency', '10ms', '-'],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b''
        out = self.proc.stdout
        while True:
            # pw-record writes bare samples to a pipe, a few milliseconds at a
            # time. The sink's own pace is no clock (a Bluetooth stream that
            # catches up drives it faster for a while), the arrival is: the
            # last sample read came now, the ones before at the rate's pace.
            chunk = os.read(out.fileno(), 8192)
            now = time.monotonic()
            if not chunk:
                break
            pending += chunk
            whole = len(pending) // (2 * self.size) * (2 * self.size)
            if not whole:
                continue
            samples = array.array('h', pending[:whole])
            pending = pending[whole:]
            count = len(samples) // self.size
            windows = [self._analyse(samples[i * self.size:(i + 1) * self.size],
                                     now - (len(pending) // 2 + (count - 1 - i) * self.size) / RATE)
                       for i in range(count)]
            with self.changed:
                self.windows += windows
                self.changed.notify_all()

    def _analyse(self, samples, end):
        hann = self.hann
        values = [s * w for s, w in zip(samples, hann)]
        rms = math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768
        amplitudes = {}
        for f, c in self.coefficients.items():
            s1 = s2 = 0.0
            for v in values:
                s1, s2 = v + c * s1 - s2, s1
            power = s1 * s1 + s2 * s2 - c * s1 * s2
            amplitudes[f] = math.sqrt(max(power, 0.0)) * self.scale
        floor = SILENCE_RMS * 32768
        if max(samples) <= floor and -min(samples) <= floor:
            return Window(end, rms, amplitudes)
        first = next(i for i, s in enumerate(samples) if abs(s) > floor)
        last = next(i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > floor)
        start = end - len(samples) / RATE
        return Window(end, rms, amplitudes, start + first / RATE, start + (last + 1) / RATE)

    def running(self):
        return self.proc.poll() is None

    def since(self, start):
        """The windows that ended after `start` (monotonic seconds)."""
        with self.lock:
            return [w for w in self.windows if w.end > start]

    def wait_for(self, heard, timeout, what, after=None, steady=0.2):
        """Waits until the windows of `steady` seconds on end (ending after
        `after`, if given) have heard() == `heard` (a set of tones; empty for
        silence); returns the first window of that run. A lone window that
        hears less of the same tones (a drop-out) neither counts nor breaks
        the run; any other tone, or sound amid silence, breaks it. Raises
        with what was heard meanwhile when the recording has gone `timeout`
        seconds past the start of the wait without it (on a busy machine the
        recording may come late: it is waited for up to LAG_LIMIT more)."""
        heard = frozenset(heard)
        need = max(1, round(steady / WINDOW))
        start = time.monotonic() if after is None else after
        deadline = time.monotonic() + timeout

        def run_found():
            windows = self.since(start)
            run, first, glitch = 0, None, False
            for w in windows:
                h = w.heard()
                if h == heard:
                    run, glitch = run + 1, False
                    first = first or w
                    if run == need:
                        return first
                elif heard and run and not glitch and h <= heard | {'other'}:
                    glitch = True
                else:
                    run, first, glitch = 0, None, False
            return None

        while True:
            found = run_found()
            if found:
                return found
            with self.changed:
                if (self.windows and self.windows[-1].end >= deadline) or not self.running() \
                        or time.monotonic() > deadline + LAG_LIMIT:
                    break
                self.changed.wait(0.5)
        raise TimedOut(f'timed out after {timeout:.1f} s waiting for {what}; heard: {self.summary(start)}')

    def last_sound_before(self, end):
        """When the last sample louder than silence came, among the windows
        that ended by `end` (None if there was none)."""
        return max((w.last_loud for w in self.since(0) if w.end <= end and w.last_loud), default=None)

    def summary(self, start):
        """What was heard since `start`, as runs of equal windows."""
        runs = []
        for w in self.since(start):
            h = w.heard()
            if runs and runs[-1][0] == h:
                runs[-1][2] = w.end
            else:
                runs.append([h, w.end, w.end])
        if not runs:
            return 'nothing recorded' + ('' if self.running() else ' (the recorder ended)')
        return '; '.join(f'{sorted(map(str, h)) or "silence"} {b - start:.2f}-{e - start:.2f} s' for h, b, e in runs)

    def close(self):
        stop_process(self.proc)
        self.thread.join(timeout=5)
        self.proc.stdout.close()


def add_sound(desktop):
    """A SoundServer on `desktop`'s simulated Bluetooth, stopped with the
    desktop, and a Recorder listening for every device's tone. Returns
    (server, recorder, {device name: Hz})."""
    bluetooth = desktop.bluetooth
    server = SoundServer(desktop.tmp, bluetooth.address, bluetooth)
    desktop.closers.append(server.close)
    paths = bluetooth.devices()
    tones = bluetooth.tones()
    by_name = {name: tones[path] for name, path in paths.items() if path in tones}
    recorder = server.record(by_name.values())
    wait_until(lambda: recorder.since(0), START_TIMEOUT, 'the recorder to hear the sink')
    return server, recorder, by_name


def audio_session(environ=None):
    """The user's own audio session, found from the environment as its
    clients find it: (its name, the command line of a player that plays
    48 kHz stereo s16 from stdin into it), or None. PipeWire first (its
    socket, PIPEWIRE_REMOTE or pipewire-0 in PIPEWIRE_RUNTIME_DIR or
    XDG_RUNTIME_DIR), then PulseAudio (PULSE_SERVER, or pulse/native there)."""
    environ = os.environ if environ is None else environ
    runtime = environ.get('XDG_RUNTIME_DIR') or f'/run/user/{os.getuid()}'
    remote = environ.get('PIPEWIRE_REMOTE') or 'pipewire-0'
    socket = Path(remote) if os.path.isabs(remote) else Path(environ.get('PIPEWIRE_RUNTIME_DIR') or runtime) / remote
    if socket.is_socket():
        return 'PipeWire', ['pw-cat', '--playback', '--rate', '48000', '--channels', '2', '--format', 's16',
                            '--media-role', 'Music', '-P', '{ node.description = "velto: simulated phone" }', '-']
    if environ.get('PULSE_SERVER') or (Path(runtime) / 'pulse' / 'native').is_socket():
        return 'PulseAudio', ['pacat', '--playback', '--raw', '--format=s16le', '--rate=48000', '--channels=2',
                              '--client-name=velto', '--stream-name=simulated phone']
    return None


class Relay:
    """Plays what reaches the sink of `server` into another audio session
    with `player` (see audio_session), run in `environ`: one playback stream
    there, which ends with the relay."""

    def __init__(self, server, player, environ=None):
        self.reader = subprocess.Popen(
            ['pw-record', '--target', SINK, '-P', '{ stream.capture.sink = true }', '--rate', '48000',
             '--channels', '2', '--format', 's16', '--latency', '20ms', '-'],
            env=server.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        try:
            self.player = subprocess.Popen(player, env=dict(os.environ if environ is None else environ),
                                           stdin=self.reader.stdout, stdout=subprocess.DEVNULL,
                                           start_new_session=True)
        except OSError:
            stop_process(self.reader)
            raise
        self.reader.stdout.close()  # the player holds it now
        server.closers.append(self.close)

    def close(self):
        stop_process(self.player)
        stop_process(self.reader)
