#!/usr/bin/python3
"""What assistive technology gets of the real velto: the tree and the events
a screen reader sees on a private accessibility bus (AT-SPI), and axe-core's
audit of the page in each of its states, run through WebDriver.

Each test gets its own desktop (tools/desktop): Xvfb, session bus, simulated
Bluetooth and, for AT-SPI, its own accessibility bus and registry. Binaries
come from VELTO_APP and VELTO_AUTOMATION_APP (set by CTest).
"""

import os
import sys
import unittest
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop import CALL_TIMEOUT, page  # noqa: E402
from desktop.desktop import Desktop  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402

APP = Path(os.environ.get('VELTO_APP', 'build/default/velto'))
AUTOMATION_APP = Path(os.environ.get('VELTO_AUTOMATION_APP', 'build/default/velto-automation'))
AXE = ROOT / 'page/node_modules/axe-core/axe.min.js'
# Bounds a wait for the first drawing of the page (a busy machine can take
# seconds to start the sandboxed web process) and for a status poll (2 s).
PAGE_TIMEOUT = 60
POLL_TIMEOUT = 10

PHONE = 'Pixel 8 Phone'
FAILING = 'Galaxy Tablet'  # its audio connection fails: the poll clears its mark
MARKUP = '<i>Dana</i> Phone'
RTL = 'הטלפון של דנה Phone'
LONG = 'Phone ' * 2000  # 12 KB: shown whole, told cut short
DEVICES = [f'{PHONE}|connected', f'{FAILING}|fail-connect', MARKUP, RTL, LONG]
SEARCHING = 'Searching for Bluetooth devices...'
EMPTY = 'No devices found.'


def hold_listings(desktop):
    """Holds back BlueZ's answers to the device listing: the page keeps searching."""
    mock = dbus.Interface(desktop.bluetooth.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
    mock.Hold('/', 'GetManagedObjects', -1, timeout=CALL_TIMEOUT)


def reader_view(node, out=None):
    """The page as a reader walks it: each object that says something, in
    order, as (role, name, its pressed and focused states, its text: a
    heading's level, a line's words)."""
    out = [] if out is None else out
    role, attributes = node['role'], node['attributes']
    if role in ('heading', 'push button', 'toggle button', 'list', 'list item', 'status bar') or 'live' in attributes:
        states = [s for s in node['states'] if s in ('pressed', 'focused')]
        detail = attributes.get('level') if role == 'heading' else '' if role == 'list' else node['text']
        out.append((role, node['name'], states, detail))
    for child in node['children']:
        reader_view(child, out)
    return out


# (name as shown, as told, status when not listening) of the devices, in the page's order.
LISTED = [(PHONE, PHONE, 'Connected'), (FAILING, FAILING, 'Not connected'), (MARKUP, MARKUP, 'Not connected'),
          (RTL, RTL, 'Not connected'), (LONG.strip(), LONG[:100].strip() + '…', 'Not connected')]


def listed_view(marked=None, focused=None):
    """What a reader gets of the listed devices, `marked` listening and the
    button of `focused` having the focus."""
    view = [('heading', 'Paired Devices', [], '1'), ('push button', 'Refresh', [], ''), ('list', '', [], '')]
    for shown, told, status in LISTED:
        if told == marked:
            status = 'Listening...'
        button = f'Stop listening to {told}' if told == marked else f'Listen to {told}'
        states = (['focused'] if told == focused else []) + (['pressed'] if told == marked else [])
        view += [('list item', f'{told}, {status}', [], f'{shown} {status} {button}'),
                 ('panel', '', [], status),
                 ('toggle button', button, states, '')]
    return view


class AccessibilityTest(unittest.TestCase):
    """The shipped velto, read and pressed through AT-SPI only."""

    def setUp(self):
        self.desktop = Desktop(devices=DEVICES, accessibility=True)
        self.addCleanup(self.desktop.close)
        # The reader listens before the app starts, as a running screen reader does.
        self.reader = self.desktop.accessibility.reader()
        self.addCleanup(self.reader.close)
        self.desktop.launch(APP, automation=False)

    def view(self):
        tree = self.reader.tree()
        return tree and reader_view(tree)

    def wait_view(self, expected, what, timeout=POLL_TIMEOUT):
        seen = []

        def shows():
            seen[:] = [self.view()]
            return seen[0] == expected
        try:
            wait_until(shows, timeout, what, interval=0.1)
        except AssertionError:
            self.assertEqual(seen[0], expected, what)

    def wait_events(self, found, what):
        """Waits until `found(events)` holds for the events that arrived since
        the last wait (they travel apart from the tree, and may come after
        it changed), and returns them."""
        events = []

        def arrived():
            events.extend(self.reader.events())
            return found(events)
        try:
            wait_until(arrived, POLL_TIMEOUT, what, interval=0.1)
        except AssertionError:
            self.fail(f'{what}: not among the events that arrived: {events}')
        return events

    def press(self, role, name):
        self.assertEqual(self.reader.act(role, name), {'done': True, 'action': 'press'})

    def path(self, role, name, child_role=None):
        """The object path of the `role` named `name` (or of its child of `child_role`)."""
        node = find_node(self.reader.tree(), role, name)
        self.assertIsNotNone(node, f'no {role} {name!r}')
        if child_role:
            node = next(c for c in node['children'] if c['role'] == child_role)
        return node['path']

    def test_a_reader_hears_each_device_its_button_and_every_change_of_the_mark(self):
        self.wait_view(listed_view(), 'the listed devices', PAGE_TIMEOUT)
        phone_button = self.path('toggle button', f'Listen to {PHONE}')
        phone_status = self.path('list item', f'{PHONE}, Connected', 'panel')
        failing_button = self.path('toggle button', f'Listen to {FAILING}')
        failing_status = self.path('list item', f'{FAILING}, Not connected', 'panel')
        self.reader.events()

        # Listen: the button is pressed and names what it does now; its live
        # status line changes in place.
        self.press('toggle button', f'Listen to {PHONE}')
        self.wait_view(listed_view(marked=PHONE, focused=PHONE), 'the listening mark')
        self.wait_events(lambda events: pressed(events, phone_button) == [1] and added(events, phone_status),
                         'pressed, and an addition to its live status line')
        self.assertEqual(self.path('toggle button', f'Stop listening to {PHONE}'), phone_button)
        self.assertEqual(self.path('list item', f'{PHONE}, Listening...', 'panel'), phone_status)

        # Stop: not pressed, the status line back.
        self.press('toggle button', f'Stop listening to {PHONE}')
        self.wait_view(listed_view(focused=PHONE), 'the mark to go')
        self.wait_events(lambda events: pressed(events, phone_button) == [0] and added(events, phone_status),
                         'not pressed, and the status line changed')

        # A listening whose connection fails: the status poll clears the mark.
        self.press('toggle button', f'Listen to {FAILING}')
        self.wait_view(listed_view(focused=FAILING), 'the poll to clear the mark')
        self.wait_events(lambda events: pressed(events, failing_button) == [1, 0]
                         and len(added(events, failing_status)) >= 2,
                         'pressed, then not pressed, and its status line changed twice')

    def test_a_reader_hears_the_list_reload_searching_and_finding_none(self):
        self.wait_view(listed_view(), 'the listed devices', PAGE_TIMEOUT)
        landmark = self.path('landmark', '')
        self.reader.events()

        hold_listings(self.desktop)
        self.assertEqual(self.reader.focus('push button', 'Refresh'), {'done': True})
        self.press('push button', 'Refresh')
        self.wait_view([('heading', 'Paired Devices', [], '1'), ('status bar', '', [], SEARCHING)], 'the search')
        message = self.path('status bar', '')
        self.wait_events(lambda events: message in [e['child']['path'] for e in added(events, landmark)],
                         'the status message added')

        # BlueZ goes away with the listing unanswered: the list is empty.
        self.desktop.bluetooth.control('stop-bluez')
        # Refresh, hidden while it searched, has the focus again.
        self.wait_view([('heading', 'Paired Devices', [], '1'), ('push button', 'Refresh', ['focused'], ''),
                        ('status bar', '', [], EMPTY)], 'the empty list')
        # The live region stayed and its content changed: that is what a reader announces.
        self.assertEqual(self.path('status bar', ''), message)
        self.wait_events(lambda events: added(events, message), 'an addition to the status message')


def find_node(node, role, name):
    if node['role'] == role and node['name'] == name:
        return node
    return next((found for found in (find_node(c, role, name) for c in node['children']) if found), None)


def pressed(events, path):
    """The changes of the pressed state (1 or 0) of the object at `path`, a repeat counted once."""
    changes = [e['detail1'] for e in events if e['type'] == 'object:state-changed:pressed' and e['path'] == path]
    return [c for i, c in enumerate(changes) if i == 0 or changes[i - 1] != c]


def added(events, path):
    """The events of children added to the object at `path`."""
    return [e for e in events if e['type'] == 'object:children-changed:add' and e['path'] == path]


class AxeTest(unittest.TestCase):
    """axe-core's audit of the page, driven through WebDriver: nothing to fix
    (no violation) and nothing left for a person to check (no incomplete
    item) in each state of the device area."""

    def test_no_violation_and_nothing_incomplete_idle_listening_searching_and_empty(self):
        # Not the 12 KB name: its item runs thousands of pixels past the
        # window, and axe leaves the contrast of text it cannot see whole to a person.
        desktop = Desktop(devices=[d for d in DEVICES if d != LONG])
        self.addCleanup(desktop.close)
        desktop.launch(AUTOMATION_APP)
        desktop.open_app_page()
        driver = desktop.driver
        driver.execute(AXE.read_text() + '; return typeof axe.run;')

        everywhere = {'page-has-heading-one', 'color-contrast', 'landmark-one-main', 'aria-allowed-role'}
        listed = everywhere | {'aria-required-children', 'aria-required-parent', 'button-name', 'nested-interactive',
                               'label-content-name-mismatch'}
        self.assertAudit(driver, 'idle', listed)
        driver.click(page.listen_button(driver, PHONE))
        wait_until(lambda: page.status(driver, PHONE) == 'Listening...', POLL_TIMEOUT, 'the mark')
        self.assertAudit(driver, 'listening', listed)

        hold_listings(desktop)
        driver.click(driver.find("//h2//button[@title='Refresh']"))
        wait_until(lambda: SEARCHING in driver.execute('return document.body.innerText'), POLL_TIMEOUT, 'the search')
        self.assertAudit(driver, 'searching', everywhere)

        desktop.bluetooth.control('stop-bluez')  # the held listing fails
        wait_until(lambda: EMPTY in driver.execute('return document.body.innerText'), POLL_TIMEOUT, 'the empty list')
        self.assertAudit(driver, 'empty', everywhere | {'button-name'})

    def assertAudit(self, driver, state, ran):  # noqa: N802 (unittest's naming)
        """No finding in `state`, and the rules `ran` met elements to check and passed."""
        found = driver.execute_async(AXE_RUN)
        with self.subTest(state):
            self.assertNotIn('error', found)
            self.assertEqual({k: found.get(k) for k in ('violations', 'incomplete')}, {'violations': [], 'incomplete': []})
            self.assertLessEqual(ran, set(found['passes']))


# Runs axe on the document once the colour transitions of the last change
# have ended (a button half-way from one colour to the next is no state of
# the page); each finding as its rule with the elements it names.
AXE_RUN = """
  const done = arguments[0];
  const brief = (results) => results.map(r => ({rule: r.id, nodes: r.nodes.map(n => n.target.join(' ') + ': ' +
      (n.failureSummary || n.any.concat(n.all, n.none).map(c => c.message).join('; ')))}));
  const transitions = document.getAnimations().filter(a => a instanceof CSSTransition);
  Promise.all(transitions.map(a => a.finished.catch(() => null)))
    .then(() => axe.run(document, {resultTypes: ['violations', 'incomplete']}))
    .then(r => done({violations: brief(r.violations), incomplete: brief(r.incomplete), passes: r.passes.map(p => p.id)}),
          e => done({error: String(e)}));
"""


if __name__ == '__main__':
    unittest.main()
