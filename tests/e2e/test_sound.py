#!/usr/bin/python3
"""What comes out of the speakers while velto runs: the real app in a real
window, the simulated BlueZ with its phones streaming each its own tone,
PipeWire with its Bluetooth module playing them into a null sink, and a
recorder of that sink (tools/desktop/sound.py). Every case checks by ear
that what plays is what the page shows.

Run like test_app.py (VELTO_APP and VELTO_AUTOMATION_APP from CTest);
VELTO_SOUND_SEED fixes the seed of the randomised case.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import test_app  # noqa: E402 (its harness: the desktop, the page, the exits)
from test_app import APP, PAGE_DRAWN_TIMEOUT, POLL_MS, AppTestCase, ListeningEdgeTest  # noqa: E402
from desktop import HarnessError, page  # noqa: E402
from desktop.desktop import Desktop  # noqa: E402
from desktop.sound import SoundServer, add_sound  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402

# How long a tone may take to come or go: far above what it takes (a few
# hundred milliseconds), far below a listening that never plays or never ends.
SOUND_TIMEOUT = 10
# A result holds when the recording has said it this long without a break.
STEADY = 0.3


class SoundTestCase(AppTestCase):
    window_manager = True

    def start(self, binary=test_app.AUTOMATION_APP, automation=True, open_page=True, extra_env=None):
        desktop = super().start(binary, automation, open_page, extra_env)
        self.sound, self.recorder, self.tones = add_sound(desktop)
        return desktop

    def hears(self, names, what, after=None, timeout=SOUND_TIMEOUT, steady=STEADY):
        """Waits until the sink plays exactly the tones of the devices `names`
        (none: silence)."""
        self.recorder.wait_for({self.tones[n] for n in names}, timeout, what, after=after, steady=steady)

    def click(self, name):
        self.driver.click(self.listen_button(name))


class SoundTest(SoundTestCase):
    def test_listen_plays_the_devices_tone_and_stop_silences_it(self):
        self.start()
        self.hears([], 'silence before any Listen')
        clicked = time.monotonic()
        self.click('iPad Air')
        self.hears(['iPad Air'], "the iPad's tone", after=clicked)
        self.assertEqual(page.marked(self.driver), 'iPad Air')
        # Over more than a poll period the page and the sound stay as they are.
        self.hears(['iPad Air'], "the iPad's tone through a status poll", after=time.monotonic(),
                   steady=POLL_MS * 1.5 / 1000)
        self.assertEqual(page.marked(self.driver), 'iPad Air')
        stopped = time.monotonic()
        self.click('iPad Air')
        self.hears([], 'silence after Stop', after=stopped)
        wait_until(lambda: page.marked(self.driver) is None, 5, 'the mark to go')

    def test_listening_to_another_device_plays_only_that_one(self):
        self.start()
        self.click('iPad Air')
        self.hears(['iPad Air'], "the iPad's tone")
        switched = time.monotonic()
        self.click('MacBook Pro')
        self.hears(['MacBook Pro'], "the MacBook's tone alone", after=switched, steady=1.0)
        self.assertEqual(page.marked(self.driver), 'MacBook Pro')

    def test_a_stop_while_the_listen_is_still_connecting_ends_in_silence(self):
        self.start()
        path = self.device_path('iPad Air')
        mock = self.desktop.bluetooth
        root = mock.bus.get_object('org.bluez', '/')
        root.Hold(path, 'ConnectProfile', 1, dbus_interface='org.bluez.Mock')
        self.click('iPad Air')
        wait_until(lambda: root.Held(path, 'ConnectProfile', dbus_interface='org.bluez.Mock'), 10,
                   'the held ConnectProfile')
        self.click('iPad Air')
        wait_until(lambda: page.marked(self.driver) is None, 5, 'the mark to go')
        released = time.monotonic()
        root.Release(path, 'ConnectProfile', dbus_interface='org.bluez.Mock')
        # The late connection may play for a moment; then it is given up.
        self.hears([], 'silence after the late connection', after=released, steady=1.0)
        wait_until(lambda: path not in mock.connected(), 10, 'the device to disconnect')
        self.assertIsNone(page.marked(self.driver))


class SoundFaultTest(SoundTestCase):
    """A phone or an audio server that misbehaves changes what is heard,
    never what velto shows or answers: velto does not talk to the audio
    server. Stop still gives the device up."""

    def phone(self, mode):
        def fault():
            root = self.desktop.bluetooth.bus.get_object('org.bluez', '/')
            root.SetPhone(self.device_path('iPad Air'), mode, dbus_interface='org.bluez.Mock')
        return fault

    def kill(self, server):
        return lambda: os.kill(getattr(self.sound, server).pid, signal.SIGKILL)

    def test_a_misbehaving_phone_or_audio_server_leaves_velto_as_it_was(self):
        # What the sink plays after the fault, over more than a poll period:
        # silence, the iPad's tone (clicks allowed: the audio server skips
        # what comes too fast), or nothing at all (its Bluetooth side or the
        # sink itself gone: the recording stops).
        faults = [
            ('RTP that holds no SBC', self.phone('garbage'), 'silence'),
            ('the phone goes quiet', self.phone('quiet'), 'silence'),
            ('twice real time', self.phone('fast'), 'tone'),
            ('the phone hangs up', self.phone('hang-up'), 'silence'),
            ('WirePlumber killed', self.kill('wireplumber'), 'no recording'),
            ('PipeWire killed', self.kill('pipewire'), 'no recording'),
        ]
        observed = POLL_MS * 1.5 / 1000
        for fault, cause, outcome in faults:
            with self.subTest(fault=fault):
                self.start()
                path = self.device_path('iPad Air')
                self.click('iPad Air')
                self.hears(['iPad Air'], "the iPad's tone")
                caused = time.monotonic()
                cause()
                if outcome == 'silence':
                    self.hears([], f'silence after {fault}', after=caused, steady=observed)
                elif outcome == 'no recording':
                    wait_until(lambda: not self.recorder.since(time.monotonic() - 1), SOUND_TIMEOUT,
                               'the recording to stop')
                # Observation window, not synchronisation: the page's poll runs in it.
                time.sleep(max(0.0, caused + observed - time.monotonic()))
                if outcome == 'tone':
                    wait_until(lambda: self.recorder.since(caused + observed), SOUND_TIMEOUT, 'the recording')
                    windows = [w for w in self.recorder.since(caused + 0.5) if w.end <= caused + observed]
                    playing = [w for w in windows if self.tones['iPad Air'] in w.tones()]
                    self.assertGreater(len(playing), 0.8 * len(windows), self.recorder.summary(caused))
                self.assertEqual(page.marked(self.driver), 'iPad Air')
                self.click('iPad Air')
                wait_until(lambda: page.status(self.driver, 'iPad Air') == 'Not connected', 10, 'the Stop')
                wait_until(lambda: path not in self.desktop.bluetooth.connected(), 10, 'the device to disconnect')
                self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[test_app.AUDIO_SOURCE]])
                self.desktop.close()


class SoundExitTest(SoundTestCase):
    """Every orderly exit and a crash of the page while listening end in
    silence: BlueZ would go on playing the phone after velto is gone."""

    def listening(self, binary=test_app.AUTOMATION_APP, automation=True):
        self.start(binary, automation=automation)
        wait_until(lambda: self.desktop.session.tray_name(self.desktop.app.pid), 10, 'the tray item')
        self.click('iPad Air')
        self.hears(['iPad Air'], "the iPad's tone")

    def test_every_orderly_exit_ends_in_silence(self):
        exits = test_app.ListeningExitTest
        ways = {'quit': exits.quit_in_the_tray, 'window close': exits.close_the_window,
                'SIGTERM': lambda t: os.kill(t.desktop.app.pid, signal.SIGTERM),
                'SIGINT': lambda t: os.kill(t.desktop.app.pid, signal.SIGINT),
                'SIGHUP': lambda t: os.kill(t.desktop.app.pid, signal.SIGHUP),
                'session bus gone': exits.end_the_session_bus, 'display gone': exits.end_the_display}
        for way, leave in ways.items():
            with self.subTest(way=way):
                self.listening()
                left = time.monotonic()
                leave(self)
                self.hears([], f'silence after {way}', after=left)
                self.assertEqual(self.desktop.wait_exit(), 0)
                self.desktop.close()

    def test_a_velto_killed_ends_in_silence_by_its_guard(self):
        self.listening()
        killed = time.monotonic()
        os.kill(self.desktop.app.pid, signal.SIGKILL)
        self.hears([], 'silence after SIGKILL', after=killed)
        self.assertEqual(self.desktop.wait_exit(), -signal.SIGKILL)

    def test_a_drop_from_the_device_ends_in_silence_and_the_mark_goes(self):
        self.listening()
        path = self.device_path('iPad Air')
        dropped = time.monotonic()
        self.assertTrue(self.desktop.bluetooth.drop(path, 'out-of-range'))
        self.hears([], 'silence after the drop', after=dropped)
        # The page's next status poll (every 2 s) clears the mark.
        wait_until(lambda: self.status('iPad Air') == 'Not connected', 5, 'the mark to go')

    def test_a_crash_of_the_page_while_listening_ends_in_silence(self):
        # The shipped binary, driven by keyboard: a WebDriver session would
        # end the app with the web process it drives.
        self.start(APP, automation=False)
        wid = self.desktop.app_window()
        wait_until(lambda: all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, [(20, 20), (780, 580)])),
                   PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        wait_until(lambda: self.desktop.bluetooth.calls('/', 'GetManagedObjects'), 15, 'the page to list the devices')
        path = ListeningEdgeTest.listen_by_keyboard(self, wid)
        [name] = [n for n, p in self.desktop.bluetooth.devices().items() if p == path]
        self.hears([name], f"{name}'s tone")
        web = wait_until(self.desktop.web_processes, 10, 'the web process')
        crashed = time.monotonic()
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        self.hears([], 'silence after the crash', after=crashed)
        self.assertIsNone(self.desktop.app.poll())


class SoundRaceTest(SoundTestCase):
    """Random clicks on the page with BlueZ answering after random delays:
    once things settle, what plays is what the page marks."""

    STEPS = 12
    NAMES = ['Pixel 8 Phone', 'iPad Air', 'MacBook Pro']
    # A settle may take a status poll to clear a mark whose listening failed.
    SETTLE_TIMEOUT = POLL_MS / 1000 + SOUND_TIMEOUT

    def settled(self):
        """Waits until the sound has been what the page marks for a second
        on end, with the same mark before and after; returns the mark."""
        deadline = time.monotonic() + self.SETTLE_TIMEOUT
        while True:
            marked = page.marked(self.driver)
            try:
                self.recorder.wait_for({self.tones[marked]} if marked else set(), 2, f'the sound of {marked}',
                                       after=time.monotonic(), steady=1.0)
                if page.marked(self.driver) == marked:
                    return marked
            except HarnessError as e:
                if time.monotonic() > deadline:
                    names = {p: n for n, p in self.desktop.bluetooth.devices().items()}
                    transports = {names.get(p, p): s for p, s in self.desktop.bluetooth.transports().items()}
                    self.fail(f'the page marks {marked!r}, BlueZ has transports {transports}, but {e}')

    def test_after_random_clicks_and_delays_the_sound_is_the_marked_devices(self):
        seed = int(os.environ.get('VELTO_SOUND_SEED') or random.randrange(1 << 30))
        rng = random.Random(seed)
        print(f'seed {seed}', file=sys.stderr)
        self.start()
        root = self.desktop.bluetooth.bus.get_object('org.bluez', '/')
        for step in range(self.STEPS):
            low = rng.choice([0, 0, 50, 200])
            root.SetDelays(low, low + rng.choice([0, 100, 400]), dbus_interface='org.bluez.Mock')
            clicks = [rng.choice(self.NAMES) for _ in range(rng.choice([1, 1, 2, 3]))]
            with self.subTest(step=step, seed=seed, clicks=clicks):
                for name in clicks:
                    self.click(name)
                self.settled()


class RunSoundTest(unittest.TestCase):
    """`./x run --sound` plays the listened device's tone into the user's
    audio session, here a PipeWire of the test's own standing in for it:
    with a display, velto's window, clicked by keyboard; without one, the
    walk-through."""

    def users_session(self, pulse=False):
        tmp = tempfile.mkdtemp(prefix='velto-run-sound-test.')
        self.addCleanup(shutil.rmtree, tmp, True)
        users = SoundServer(tmp, pulse=pulse)
        self.addCleanup(users.close)
        recorder = users.record(range(500, 2300, 300))  # the simulated devices' tones
        wait_until(lambda: recorder.since(0), 30, "the recorder of the user's session")
        return users, recorder

    @staticmethod
    def without_sessions(env):
        return {k: v for k, v in env.items()
                if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'PIPEWIRE_REMOTE', 'PIPEWIRE_RUNTIME_DIR', 'PULSE_SERVER')}

    def test_with_a_display_listen_plays_the_tone_into_the_users_session_until_the_window_closes(self):
        users, recorder = self.users_session()
        desktop = Desktop(window_manager=True, bluetooth=False)
        self.addCleanup(desktop.close)
        env = self.without_sessions(desktop.env())
        env.update(DISPLAY=desktop.display, XDG_RUNTIME_DIR=users.env()['XDG_RUNTIME_DIR'])
        run = subprocess.Popen([str(test_app.ROOT / 'x'), 'run', '--sound'], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.addCleanup(lambda: run.poll() is None and (os.killpg(run.pid, signal.SIGTERM), run.wait(timeout=30)))

        def window():
            found = desktop.x(['xdotool', 'search', '--onlyvisible', '--name', '^velto$'], check=False).split()
            return found[0] if found else None
        wid = wait_until(window, 120, "velto's window")
        wait_until(lambda: all(max(rgb) < 80 for rgb in desktop.pixels(wid, [(20, 20), (780, 580)])),
                   PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        # A Listen by keyboard, as a user may press it; the list may still be
        # drawing when the keys come, so it tries again.
        def one_tone(since):
            for tone in recorder.tones:
                try:
                    return recorder.wait_for({tone}, 0, f'{tone} Hz', after=since, steady=STEADY)
                except HarnessError:
                    pass
            return None
        for _ in range(3):
            pressed = time.monotonic()
            desktop.x(['xdotool', 'windowactivate', '--sync', wid])
            desktop.x(['xdotool', 'key', '--delay', '100', 'Tab', 'Tab', 'Tab', 'Return'])
            try:
                wait_until(lambda: one_tone(pressed), SOUND_TIMEOUT, "a device's tone in the user's session")
                break
            except HarnessError:
                continue
        else:
            self.fail("no tone in the user's session after three tries: " + recorder.summary(0))
        closed = time.monotonic()
        desktop.x(['wmctrl', '-i', '-c', wid])
        out, _ = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, out[-2000:])
        self.assertIn('played through your PipeWire session', out)
        recorder.wait_for(set(), SOUND_TIMEOUT, 'silence after the window closed', after=closed)

    def test_without_a_display_the_walk_through_plays_the_tone_into_the_users_session(self):
        # A PipeWire session, and a PulseAudio one (PipeWire's PulseAudio
        # server, its own socket hidden from the finder).
        for kind, hide in (('PipeWire', {}), ('PulseAudio', {'PIPEWIRE_REMOTE': 'no-such-pipewire'})):
            with self.subTest(session=kind):
                users, recorder = self.users_session(pulse=bool(hide))
                env = self.without_sessions(os.environ)
                env.update(hide, XDG_RUNTIME_DIR=users.env()['XDG_RUNTIME_DIR'])
                started = time.monotonic()
                run = subprocess.run([str(test_app.ROOT / 'x'), 'run', '--sound'], env=env, capture_output=True,
                                     text=True, timeout=240, stdin=subprocess.DEVNULL)
                ended = time.monotonic()
                self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
                said = re.search(rf'run-app: (.+) plays its (\d+) Hz tone, through your {kind} session', run.stdout)
                self.assertIsNotNone(said, run.stdout[-2000:])
                # The tone came through the user's session while it ran, and went with it.
                recorder.wait_for({int(said.group(2))}, 1, 'the tone in the recording', after=started)
                recorder.wait_for(set(), SOUND_TIMEOUT, 'silence after the run', after=ended)

if __name__ == '__main__':
    unittest.main()
