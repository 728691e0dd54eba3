"""A private desktop for running the real velto binaries: shared by the
end-to-end tests, tools/run-app (`./x run`), the benchmarks and the package
test, which put tools/ on sys.path and import from here. The Windows tests
under Wine use `waiting` too.

  desktop        Desktop: Xvfb (optionally openbox) or weston, the buses below, the app
                 and a WebDriver session on it; everything it starts it stops
  display        Xvfb on a free display
  wayland        weston, headless: a Wayland compositor of a test's own
  session_bus    a private session bus with a mock StatusNotifierWatcher
  sim_bluetooth  the simulated Bluetooth environment (tools/sim-bluetooth)
  webdriver      a W3C WebDriver client (WebKitWebDriver) over plain HTTP
  processes      process ids, ports, bounded tool runs, stopping a child
  waiting        wait_until: polling an observable condition to a deadline
  page           what is read of velto's page: device names, status texts, Listen buttons
  commands       velto-automation's commands document: raw calls for the tests
  provider       a local stand-in for the analytics provider under velto-automation's page
  accessibility  a private accessibility bus (at-spi2-core) and a screen reader's view of it
  images         reading screenshots (PNG): size and pixel colours

Every client call has a timeout (CALL_TIMEOUT unless it says otherwise).
"""

CALL_TIMEOUT = 10  # seconds, for every HTTP and D-Bus call and tool run


class HarnessError(Exception):
    """The desktop could not do what was asked of it."""
