"""velto's commands, called directly, for tests that need raw calls (error
texts, hostile arguments). Only the test variant velto-automation has the
route: its commands document at COMMANDS_URL, at the app's own origin, which
claims the command transport as the page does and offers it to WebDriver's
scripts as

  window.veltoCommands.invoke(name, argsJson) -> Promise of the reply text
      {"ok": true|false, "value": <JSON>}; rejected with a text when the
      call cannot be made (e.g. a name or arguments that are not texts)

On the app's page itself a WebDriver script, like every script but the
page's own, finds no way to the commands. Opening this document replaces the
page; open_app_page() of the Desktop brings the page back."""

from .waiting import wait_until

COMMANDS_URL = 'velto://localhost/automation/commands'
# What the document offers, for tests that write their own scripts.
INVOKE = 'window.veltoCommands.invoke'

# Runs a call as the page's invoke does (JSON text both ways) and reports how
# it settled, with the value's type, so a rejection with an Error is told
# apart from one with a text.
_CALL = """
  const done = arguments[arguments.length - 1];
  window.veltoCommands.invoke(arguments[0], JSON.stringify(arguments[1])).then(
      text => {
        const reply = JSON.parse(text);
        const value = reply.value;
        done({settled: reply.ok ? 'resolved' : 'rejected', type: typeof value, value});
      },
      e => done({settled: 'rejected', type: typeof e, value: e instanceof Error ? 'Error: ' + e.message : e}));
"""


def open_commands(driver, timeout=30):
    """Navigates the view to the commands document and waits until it holds
    the transport."""
    driver.navigate(COMMANDS_URL)
    wait_until(lambda: driver.execute('return typeof window.veltoCommands') == 'object', timeout,
               'the commands document')


def call(driver, name, args):
    """One call from the open commands document: {'settled': 'resolved' or
    'rejected', 'type': the value's JavaScript type, 'value': the value}."""
    return driver.execute_async(_CALL, name, args)
