"""A private desktop for running the real velto binaries: shared by the
end-to-end tests, tools/run-app (`./x run`), the benchmarks and the package
test, which put tools/ on sys.path and import from here.

  harness  Xvfb, openbox, private buses with a mock StatusNotifierWatcher,
           the simulated Bluetooth environment, the app and a WebDriver client
  page     what is read of velto's page: device names, status texts, Listen buttons
"""
